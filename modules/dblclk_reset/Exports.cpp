// The library's two exports and its module description.
#include <cstdint>

#include "DblClkReset.h"
#include "qn_sdk2/QNExports.h"

namespace dblclk {
namespace {

// Both name and identifier: one string, one address.
const char kName[] = "kb_dblClkReset";
const char kAbout[] =
    "double clicking attached bitmap causes reset\n"
    "CTRL + double click = randomize\n"
    "and single bool to input pins for reset and randomize do the same too";

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
};

// "Mouse Down" is an output like "Animation Position"; the GUI side only
// reads it.
const PinRow kPins[PIN_COUNT] = {
    {"Mouse Down", DR_OUT, DT_BOOL},
    {"Reset Value", DR_IN, DT_FLOAT},
    {"Interval (ms)", DR_IN, DT_FLOAT},
    {"Animation Position", DR_OUT, DT_FLOAT},
    {"Reset", DR_IN, DT_BOOL},
    {"Randomize", DR_IN, DT_BOOL},
};

}  // namespace

// Writes only name, direction, data type and flags: the caller's other
// fields, module_variable included, stay as they were.
bool describePin(int32_t index, QNPinProperties* properties) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(PIN_COUNT)) return false;
  const PinRow& row = kPins[index];
  properties->name = row.name;
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  properties->flags = IO_UI_COMMUNICATION;
  return true;
}

}  // namespace dblclk

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* properties) {
  // Written whatever the index: a refused call still leaves the version.
  properties->sdk_version = QN_SDK_VERSION;
  if (index != 0) return 0;
  properties->name = dblclk::kName;
  properties->id = dblclk::kName;
  properties->about = dblclk::kAbout;
  properties->flags1 = 512;
  properties->flags2 = 256;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  if (index != 0) return nullptr;
  if (type == QN_OBJECT_AUDIO) {
    auto* object = new dblclk::Module(host, host_handle);
    return object != nullptr ? object->getRecord() : nullptr;
  }
  if (type == QN_OBJECT_GUI) {
    auto* object = new dblclk::GuiModule(host, host_handle);
    return object != nullptr ? object->getRecord() : nullptr;
  }
  return nullptr;
}

}  // extern "C"
