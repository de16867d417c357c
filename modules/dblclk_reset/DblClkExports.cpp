// The library's two exports and its module description.
#include <cstdint>

#include "DblClkReset.h"
#include "DblClkIdentity.h"
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"

namespace dblclk {
namespace {

// "Mouse Down" is an output like "Animation Position"; the GUI side only
// reads it.
const QNPinRow kPins[PIN_COUNT] = {
    {"Mouse Down", DR_OUT, DT_BOOL, IO_UI_COMMUNICATION},
    {"Reset Value", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION},
    {"Interval (ms)", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION},
    {"Animation Position", DR_OUT, DT_FLOAT, IO_UI_COMMUNICATION},
    {"Reset", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},
    {"Randomize", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},
};

}  // namespace

// Every pin is a user-interface pin and nothing else.
bool describePin(int32_t index, QNPinProperties* properties) {
  return qnDescribePin(kPins, PIN_COUNT, index, properties);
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
  properties->flags1 = dblclk::kFlags1;
  properties->flags2 = dblclk::kFlags2;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  return qnMakeModule<dblclk::Module, dblclk::GuiModule>(index, type, host, host_handle);
}

}  // extern "C"
