/*
 * Turns recorded calls between the host and a module into text: describeCall gives one readable
 * line, callToJson one JSON object. The readable form splits on the direction of the call and then
 * on side and opcode, while the JSON form writes the common fields first and consults the request
 * table for calls that carry a pin's value or text. Both need the pin descriptions, for names and
 * to tell whether 32 slot bits are a float or an integer. No state is kept here, and a Call is
 * read as it stands: Host::answer records a call first and fills in result, slot, event and text
 * afterwards, so format it only once it has been answered.
 */
#include "refhost/TraceFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "refhost/Requests.h"
#include "refhost/Bits.h"

namespace refhost {
namespace {

// Null for an index outside the table: calls with a wild index are traced too, so each caller has
// to expect it. The pointer goes into the caller's vector and lasts only as long as that is
// unchanged.
const PinInfo* pinAt(const std::vector<PinInfo>& pins, int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= pins.size()) return nullptr;
  return &pins[static_cast<std::size_t>(index)];
}

std::string pinLabel(const std::vector<PinInfo>& pins, int32_t index) {
  std::string label = "pin " + std::to_string(index);
  const PinInfo* pin = pinAt(pins, index);
  if (pin != nullptr && pin->named) label += " \"" + pin->name + "\"";
  return label;
}

std::string hex(intptr_t v) {
  char buffer[32];
  // Going through uintptr_t keeps the pointer's own width: where pointers are 32 bits, -1 prints
  // as 0xffffffff and not as sixteen digits.
  std::snprintf(buffer, sizeof buffer, "0x%llx",
                static_cast<unsigned long long>(static_cast<uintptr_t>(v)));
  return buffer;
}

std::string generic(const Call& call) {
  std::string text = "index " + std::to_string(call.index) + " value " +
                     std::to_string(call.value);
  if (call.ptr != 0) text += " ptr " + hex(call.ptr);
  // Negative zero compares equal to 0.0f, so only signbit lets it show; NaN compares unequal and
  // is shown as well.
  if (call.opt != 0.0f || std::signbit(call.opt)) text += " opt " + formatFloat(call.opt);
  return text;
}

std::string opcodeField(const char* side, int32_t opcode) {
  char buffer[32];
  // Pads to a column: "gui" with 1 gives "gui   1", "audio" with 14 gives "audio14".
  std::snprintf(buffer, sizeof buffer, "%-5s%2d", side, opcode);
  return buffer;
}

// A zero result is left out, so a line without an arrow means 0 here. Requests whose zero is an
// answer in itself, such as the pin count, write their arrow themselves.
std::string withResult(std::string text, intptr_t result) {
  if (result != 0) text += " -> " + std::to_string(result);
  return text;
}

std::string describeIntoModule(const Call& call, const std::vector<PinInfo>& pins) {
  // Process and Event are settled before any opcode is looked at, as their lines have none to
  // show.
  if (call.entry == Entry::Process) return "audio process";
  if (call.entry == Entry::Event) {
    const QNTimedEvent& e = call.event;
    return "audio event at " + std::to_string(e.time_stamp) + " type " +
           std::to_string(e.event_type) + " data " + std::to_string(e.data1) + " " +
           std::to_string(e.data2) + " " + hex(e.data3);
  }
  if (call.side == Side::Audio) {
    std::string head = opcodeField("audio", call.opcode) + " ";
    switch (call.opcode) {
      case MOD_OPEN: return head + "open";
      case MOD_CLOSE: return withResult(head + "close", call.result);
      case MOD_SAMPLE_RATE: return head + "sample rate " + formatFloat(call.opt);
      case MOD_BLOCK_SIZE: return head + "block size " + std::to_string(call.value);
      case MOD_GET_PIN_PROPERTIES:
        return withResult(head + "pin properties " + std::to_string(call.index), call.result);
      case MOD_GET_PROCESS_INFO: return head + "process info -> " + hex(call.result);
      default: return withResult(head + generic(call), call.result);
    }
  }
  std::string head = opcodeField("gui", call.opcode) + " ";
  switch (call.opcode) {
    case GUI_INITIALISE: return head + "initialise " + (call.index == 1 ? "true" : "false");
    case GUI_CLOSE: return withResult(head + "close", call.result);
    // The slot was copied before the module was entered, so this is the value it found there,
    // whatever it wrote during the call.
    case GUI_PIN_VALUE_CHANGED:
      return head + pinLabel(pins, call.index) + " = " +
             formatPinValue(pins, call.index, call.slot);
    default: return withResult(head + generic(call), call.result);
  }
}

std::string describeToHost(const Call& call, const std::vector<PinInfo>& pins) {
  std::string head = opcodeField("host", call.opcode) + " ";
  if (call.side == Side::Audio) {
    switch (call.opcode) {
      case HOST_PIN_PUT: return head + "put " + pinLabel(pins, call.index) + " " + generic(call);
      case HOST_PIN_QUERY: return head + "is set " + pinLabel(pins, call.index) + " -> " + std::to_string(call.result);
      case HOST_SAMPLE_CLOCK: return head + "sample clock -> " + std::to_string(call.result);
      case HOST_PIN_STATUS:
        return head + "status " + pinLabel(pins, call.index) + " " + std::to_string(call.value) +
               " at " + std::to_string(call.ptr);
      case HOST_PIN_BUFFER: return head + "buffer of audio pin " + std::to_string(call.index);
      case HOST_PIN_BUFFER_START:
        return head + "buffer start of audio pin " + std::to_string(call.index) + " -> " +
               std::to_string(call.result);
      case HOST_IDLE: return head + "idle";
      case HOST_PIN_COUNT: return head + "pin count -> " + std::to_string(call.result);
      // Reads the copy answerAudio made of the event, not call.ptr, which may no longer point at
      // it when the trace is printed.
      case HOST_ADD_EVENT:
        return head + "add event at " + std::to_string(call.event.time_stamp) + " type " +
               std::to_string(call.event.event_type);
      case HOST_PROCESS_CHANGED: return head + "process changed";
      default: return withResult(head + generic(call), call.result);
    }
  }
  switch (call.opcode) {
    case GUI_HOST_READ_PIN_VALUE:
      return head + pinLabel(pins, call.index) + " -> " +
             formatPinValue(pins, call.index, call.slot);
    case GUI_HOST_WRITE_PIN_VALUE: {
      // A write leaves call.slot unfilled, so the bits are derived again by the rule of
      // Host::answerGui: a float pin takes opt, the others value. With opt 0.5 and value 7, a
      // float pin shows 0.5 and an integer pin 7.
      const uint32_t bits = isFloatPin(pins, call.index) ? floatBits(call.opt)
                                                         : static_cast<uint32_t>(call.value);
      return head + pinLabel(pins, call.index) + " <- " + formatPinValue(pins, call.index, bits);
    }
    case GUI_HOST_WRITE_PIN_TEXT:
      return head + pinLabel(pins, call.index) + " <- text " + jsonString(call.text);
    case GUI_HOST_READ_PIN_TEXT:
      return head + pinLabel(pins, call.index) + " -> text " + jsonString(call.text);
    case GUI_HOST_READ_PIN_WIDE_TEXT:
      // A null ptr asks for the length, which answerText counts with the terminator: a text of two
      // units shows 3.
      return head + pinLabel(pins, call.index) + " wide text " +
             (call.ptr == 0 ? "length -> " + std::to_string(call.result)
                            : "into " + std::to_string(call.value) + " units");
    case GUI_HOST_OPCODE_22:
      // With no arguments to show, the space that ends head is cut off.
      return call.index == 0 && call.value == 0 && call.ptr == 0 ? head.substr(0, head.size() - 1)
                                                                 : head + generic(call);
    default: return withResult(head + generic(call), call.result);
  }
}

const char* entryName(Entry entry) {
  switch (entry) {
    case Entry::Dispatcher: return "dispatcher";
    case Entry::Process: return "process";
    case Entry::Event: return "event";
    case Entry::Callback: return "callback";
  }
  return "?";
}

std::string jsonFloat(float f) {
  // JSON has no number for NaN or the infinities, so these become strings; a reader must accept
  // both types.
  if (std::isnan(f)) return "\"nan\"";
  if (std::isinf(f)) return f > 0 ? "\"inf\"" : "\"-inf\"";
  return formatFloat(f);
}

}  // namespace

const char* pinTypeName(int32_t datatype) {
  switch (datatype) {
    case DT_INT16: return "int16";
    case DT_BOOL: return "bool";
    case DT_FSAMPLE: return "samples";
    case DT_FLOAT: return "float";
    case DT_INT32: return "int32";
    default: return "other";
  }
}

std::string formatFloat(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Zero is named apart because it lies below the 1e-4 limit yet stays plain. So 0.0001 is written
  // in decimals, 1e15 with an exponent.
  const float magnitude = std::fabs(value);
  // Plain decimals for everyday magnitudes, exponents only beyond them; in
  // both the fewest digits that read back to the same float, whatever the
  // C locale.
  std::string text = shortestFloat(value, !(magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 1e15f)));
  // "3" becomes "3.0", so a float is not mistaken for an integer; text with an exponent already
  // shows it.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The bits 0x3f800000 give 1.0 on a float pin and 1065353216 on any other, including a pin outside
// the table.
std::string formatPinValue(const std::vector<PinInfo>& pins, int32_t pin, uint32_t bits) {
  return isFloatPin(pins, pin) ? formatFloat(bitsAsFloat(bits)) : std::to_string(bitsAsInt(bits));
}

std::string describeCall(const Call& call, const std::vector<PinInfo>& pins) {
  return call.toHost() ? describeToHost(call, pins) : describeIntoModule(call, pins);
}

std::string callToJson(const Call& call, const std::vector<PinInfo>& pins, int line) {
  std::string json = "{";
  if (line > 0) json += "\"line\":" + std::to_string(line) + ",";
  json += "\"to\":\"" + std::string(call.toHost() ? "host" : "module") + "\"";
  json += ",\"side\":\"" + std::string(call.side == Side::Audio ? "audio" : "gui") + "\"";
  json += ",\"entry\":\"" + std::string(entryName(call.entry)) + "\"";
  json += ",\"object\":" + std::to_string(call.object);
  json += ",\"depth\":" + std::to_string(call.depth);
  if (call.entry == Entry::Dispatcher || call.entry == Entry::Callback) {
    json += ",\"opcode\":" + std::to_string(call.opcode);
    json += ",\"index\":" + std::to_string(call.index);
    json += ",\"value\":" + std::to_string(call.value);
    json += ",\"ptr\":" + std::to_string(call.ptr);
    json += ",\"opt\":" + jsonFloat(call.opt);
    json += ",\"result\":" + std::to_string(call.result);
  }
  const bool gui = call.side == Side::Gui;
  // The table holds only requests to the host. A call into the module could share an opcode number
  // with one of them, so it is not looked up.
  const Request* request = call.toHost() ? findRequest(call.side, call.opcode) : nullptr;
  const bool pinCall = (request != nullptr && request->carries != Carries::Nothing) ||
                       (gui && !call.toHost() && call.entry == Entry::Dispatcher && call.opcode == GUI_PIN_VALUE_CHANGED);
  if (pinCall) {
    const PinInfo* pin = pinAt(pins, call.index);
    if (pin != nullptr && pin->named) json += ",\"pin\":" + jsonString(pin->name);
    uint32_t bits = call.slot;
    if (call.toHost() && call.opcode == GUI_HOST_WRITE_PIN_VALUE)
      bits = isFloatPin(pins, call.index) ? floatBits(call.opt) : static_cast<uint32_t>(call.value);
    if (request != nullptr && request->carries == Carries::Text)
      json += ",\"text\":" + jsonString(call.text);
    else
      json += ",\"pin_value\":" + (isFloatPin(pins, call.index) ? jsonFloat(bitsAsFloat(bits))
                                                                : std::to_string(bitsAsInt(bits)));
  }
  // The side is checked along with the opcode, since opcodes have a meaning only within their
  // side.
  if (call.entry == Entry::Event || (call.toHost() && !gui && call.opcode == HOST_ADD_EVENT)) {
    json += ",\"event\":{\"time_stamp\":" + std::to_string(call.event.time_stamp) +
            ",\"type\":" + std::to_string(call.event.event_type) +
            ",\"data1\":" + std::to_string(call.event.data1) +
            ",\"data2\":" + std::to_string(call.event.data2) +
            ",\"data3\":" + std::to_string(call.event.data3) + "}";
  }
  return json + "}";
}

// Here pin counts audio pins, not descriptions. Pins past the described ones share the last,
// repeating description: with two described and four in use, pins 1, 2 and 3 carry the same name,
// and only the number tells them apart.
std::string audioPinName(const Host& host, int32_t pin) {
  const PinInfo* info = host.audioPin(pin);
  return "pin " + std::to_string(pin) + (info != nullptr && info->named ? " \"" + info->name + "\"" : std::string());
}

std::string describeStrayWrite(const Host& host, const StrayWrite& w) {
  return audioPinName(host, w.pin) + " written at sample " + std::to_string(w.at) + " of a block of " +
         std::to_string(w.block) + " (clock " + std::to_string(w.clock) + ")";
}

}  // namespace refhost
