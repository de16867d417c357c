// The library's two exports and its module description.
#include <cstdint>

#include "FloatIncrement.h"
#include "Platform.h"
#include "qn_sdk2/QNExports.h"

namespace floatinc {
namespace {

const char kName[] = "TV_FloatIncrement";
const char kVersion[] = "1.0";
const char kIdFormat[] = "velmora %s %s+";
const char kAbout[] =
    "TV_FloatIncrement module v1.0\n"
    "Incr and Decr step the value by one between Min and Max, on their return to false.\n"
    "With Wrap on, a step past one limit continues from the other end.\n"
    "Reset sets the value to Min; a new Min or Max pulls the value inside.\n"
    "Both Value Out pins carry every new value.";

// The library's identifier buffer, formatted afresh on every description.
char g_identifier[128];

struct PinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
};

// Pins 6 and 7 share their name; pin 6 is an input.
const PinRow kPins[PIN_COUNT] = {
    {"Incr", DR_IN, DT_BOOL},      {"Decr", DR_IN, DT_BOOL},     {"Min", DR_IN, DT_FLOAT},
    {"Max", DR_IN, DT_FLOAT},      {"Wrap", DR_IN, DT_BOOL},     {"Reset", DR_IN, DT_BOOL},
    {"Value Out", DR_IN, DT_FLOAT}, {"Value Out", DR_OUT, DT_FLOAT},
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

}  // namespace floatinc

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* properties) {
  if (index != 0) return 0;
  floatinc::formatText(floatinc::g_identifier, sizeof floatinc::g_identifier, floatinc::kIdFormat,
                       floatinc::kName, floatinc::kVersion);
  properties->name = floatinc::kName;
  properties->id = floatinc::g_identifier;
  properties->about = floatinc::kAbout;
  // flags1 is the host's.
  properties->flags2 = 256;
  properties->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  if (index != 0) return nullptr;
  if (type == QN_OBJECT_AUDIO) {
    auto* object = new floatinc::FloatIncrementModule(host, host_handle);
    return object != nullptr ? object->getRecord() : nullptr;
  }
  if (type == QN_OBJECT_GUI) {
    auto* object = new floatinc::FloatIncrementGuiModule(host, host_handle);
    return object != nullptr ? object->getRecord() : nullptr;
  }
  return nullptr;
}

}  // extern "C"
