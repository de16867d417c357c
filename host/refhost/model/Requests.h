// The requests a module may make of the host's callback, each once: its
// side, whether `index` names a pin (a request for one the object does not
// have is a violation), whether `ptr` may not be null, and whether the
// request carries a pin's value or text (the trace's JSON gives it). The
// host's checks and the trace read this table; the answers are the host's
// (Host::answerAudio, Host::answerGui).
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
};

constexpr Request kRequests[] = {
    {Side::Audio, HOST_PIN_PUT, true, false, Carries::Nothing},
    {Side::Audio, HOST_PIN_QUERY, true, false, Carries::Nothing},
    {Side::Audio, HOST_SAMPLE_CLOCK, false, false, Carries::Nothing},
    {Side::Audio, HOST_PIN_STATUS, true, false, Carries::Nothing},
    {Side::Audio, HOST_PIN_BUFFER, true, false, Carries::Nothing},
    {Side::Audio, HOST_PIN_BUFFER_START, true, false, Carries::Nothing},
    {Side::Audio, HOST_IDLE, false, false, Carries::Nothing},
    {Side::Audio, HOST_PIN_COUNT, false, false, Carries::Nothing},
    {Side::Audio, HOST_ADD_EVENT, false, true, Carries::Nothing},
    {Side::Audio, HOST_PROCESS_CHANGED, false, false, Carries::Nothing},
    {Side::Gui, GUI_HOST_WRITE_PIN_TEXT, true, false, Carries::Text},
    {Side::Gui, GUI_HOST_READ_PIN_TEXT, true, false, Carries::Text},
    {Side::Gui, GUI_HOST_OPCODE_8, false, false, Carries::Nothing},
    {Side::Gui, GUI_HOST_READ_PIN_VALUE, true, true, Carries::Value},
    {Side::Gui, GUI_HOST_WRITE_PIN_VALUE, true, false, Carries::Value},
    // (Its text is in units the module asked for, not in the trace.)
    {Side::Gui, GUI_HOST_READ_PIN_WIDE_TEXT, true, false, Carries::Nothing},
    {Side::Gui, GUI_HOST_OPCODE_18, false, false, Carries::Nothing},
    {Side::Gui, GUI_HOST_OPCODE_19, false, false, Carries::Nothing},
    {Side::Gui, GUI_HOST_OPCODE_20, false, false, Carries::Nothing},
    {Side::Gui, GUI_HOST_OPCODE_22, false, false, Carries::Nothing},
};

// The row of `opcode` on `side`; null for a request the format does not have.
inline const Request* findRequest(Side side, int32_t opcode) {
  for (const Request& r : kRequests)
    if (r.side == side && r.opcode == opcode) return &r;
  return nullptr;
}

}  // namespace refhost
