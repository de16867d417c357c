// The library's two exports and its module description.
#include <cstdint>

#include "FloatIncrement.h"
#include "FloatIncrementIdentity.h"
#include "FloatIncrementPlatform.h"
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"

namespace floatinc {
namespace {

// The library's identifier buffer, formatted afresh on every description.
char g_identifier[128];

// Pins 6 and 7 share their name; pin 6 is an input.
const QNPinRow kPins[PIN_COUNT] = {
    {"Incr", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},      {"Decr", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},     {"Min", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION},
    {"Max", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION},      {"Wrap", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},     {"Reset", DR_IN, DT_BOOL, IO_UI_COMMUNICATION},
    {"Value Out", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION}, {"Value Out", DR_OUT, DT_FLOAT, IO_UI_COMMUNICATION},
};

}  // namespace

// Every pin is a user-interface pin and nothing else.
bool describePin(int32_t index, QNPinProperties* properties) {
  return qnDescribePin(kPins, PIN_COUNT, index, properties);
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
  properties->flags2 = floatinc::kFlags2;
  properties->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  return qnMakeModule<floatinc::FloatIncrementModule, floatinc::FloatIncrementGuiModule>(index, type, host, host_handle);
}

}  // extern "C"
