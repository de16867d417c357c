// The requests a module may make of the host's callback, each once: its
// side, whether `index` names a pin (a request for one the object does not
// have is a violation), whether `ptr` may not be null, and whether the
// request carries a pin's value or text (the trace's JSON gives it), whether
// its answer keeps or looks up data by pin or object (a text, an event: the
// counting bench's target for the host's cost leaves those out), and its
// name in the SDK. The host's checks, the trace and the counting bench read
// this table; the answers are the host's (Host::answerAudio, Host::answerGui).
#pragma once

#include <cstdint>

#include "qn_sdk2/QNRecords.h"
#include "refhost/Host.h"

namespace refhost {

enum class Carries : uint8_t { Nothing, Value, Text };

struct Request {
  Side side;
  int32_t opcode;
  bool takesPin;
  bool needsPointer;
  Carries carries;
  bool keepsData;
  const char* name;
};

// Each row's name is its opcode's.
#define QN_REQUEST(side, opcode, takesPin, needsPointer, carries, keepsData) \
  {side, opcode, takesPin, needsPointer, carries, keepsData, #opcode}
inline constexpr Request kRequests[] = {
    QN_REQUEST(Side::Audio, HOST_PIN_PUT, true, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_PIN_QUERY, true, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_SAMPLE_CLOCK, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_PIN_STATUS, true, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_PIN_BUFFER, true, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_PIN_BUFFER_START, true, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_IDLE, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_PIN_COUNT, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Audio, HOST_ADD_EVENT, false, true, Carries::Nothing, true),
    QN_REQUEST(Side::Audio, HOST_PROCESS_CHANGED, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Gui, GUI_HOST_WRITE_PIN_TEXT, true, false, Carries::Text, true),
    QN_REQUEST(Side::Gui, GUI_HOST_READ_PIN_TEXT, true, false, Carries::Text, true),
    QN_REQUEST(Side::Gui, GUI_HOST_OPCODE_8, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Gui, GUI_HOST_READ_PIN_VALUE, true, true, Carries::Value, false),
    QN_REQUEST(Side::Gui, GUI_HOST_WRITE_PIN_VALUE, true, false, Carries::Value, false),
    // (Its text is in units the module asked for, not in the trace.)
    QN_REQUEST(Side::Gui, GUI_HOST_READ_PIN_WIDE_TEXT, true, false, Carries::Nothing, true),
    QN_REQUEST(Side::Gui, GUI_HOST_OPCODE_18, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Gui, GUI_HOST_OPCODE_19, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Gui, GUI_HOST_OPCODE_20, false, false, Carries::Nothing, false),
    QN_REQUEST(Side::Gui, GUI_HOST_OPCODE_22, false, false, Carries::Nothing, false),
};
#undef QN_REQUEST

// The rows by side and opcode, for the look the host takes on every request.
inline constexpr int32_t kOpcodesIndexed = 32;
struct RequestIndex {
  const Request* rows[2][kOpcodesIndexed];
};
constexpr RequestIndex indexRequests() {
  RequestIndex index{};
  for (const Request& r : kRequests) index.rows[r.side == Side::Audio ? 0 : 1][r.opcode] = &r;
  return index;
}
inline constexpr RequestIndex kRequestIndex = indexRequests();

// The row of `opcode` on `side`; null for a request the format does not have.
inline const Request* findRequest(Side side, int32_t opcode) {
  if (static_cast<uint32_t>(opcode) >= static_cast<uint32_t>(kOpcodesIndexed)) return nullptr;
  return kRequestIndex.rows[side == Side::Audio ? 0 : 1][opcode];
}

}  // namespace refhost
