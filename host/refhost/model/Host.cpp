#include "refhost/Host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "EntryCall.h"
#include "refhost/Requests.h"
#include "refhost/Realtime.h"
#include "refhost/Bits.h"

namespace refhost {
namespace {

// Every live record of every Host, so the one plain-function callback can
// find the object a module speaks for. Single-threaded, like the format.
std::unordered_map<const void*, Object*>& registry() {
  // A function-local static is built on first use, so a Host constructed during static
  // initialisation elsewhere still finds it ready.
  static std::unordered_map<const void*, Object*> records;
  return records;
}

// The record asked for last and its object: a module calls through one
// record many times in a row. Cleared whenever the registry loses an entry.
const void* g_lastRecord = nullptr;
// Does not own the object. It is set and cleared together with g_lastRecord, so a non-null
// g_lastRecord implies a usable object here.
Object* g_lastObject = nullptr;

// A miss leaves the cache as it was, so a stray record does not push out the one in use.
Object* objectOf(const void* record) {
  if (record == g_lastRecord && record != nullptr) return g_lastObject;
  const auto found = registry().find(record);
  if (found == registry().end()) return nullptr;
  g_lastRecord = record;
  g_lastObject = found->second;
  return found->second;
}

// Counted over all Hosts, because a record that is not in the registry leads to no particular
// Host.
int g_strayCalls = 0;

// Bounds the probe in learnPins: a module that never answers 0 is asked for indices 0 to 4095 and
// no further.
constexpr int32_t kMaxPinsLearnt = 4096;


}  // namespace

// An index outside the descriptions counts as not float, so answerGui stores such a write through
// the integer path.
bool isFloatPin(const std::vector<PinInfo>& pins, int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < pins.size() &&
         pins[static_cast<std::size_t>(index)].datatype == DT_FLOAT;
}

// ---- Object -------------------------------------------------------------

intptr_t Object::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  // A closed object answers 0 without the module being entered, which also makes a second close()
  // return false.
  if (!alive()) return 0;
  Host& host = m_host;
  Call call;
  call.entry = Entry::Dispatcher;
  call.side = m_side;
  call.object = m_id;
  call.opcode = opcode;
  call.index = index;
  call.value = value;
  call.ptr = reinterpret_cast<intptr_t>(ptr);
  call.opt = opt;
  call.depth = host.m_depth;
  // A reported change: the value the module will find in the slot.
  if (host.m_tracing && m_side == Side::Gui && opcode == GUI_PIN_VALUE_CHANGED)
    call.slot = static_cast<const GuiObject*>(this)->slot(index);
  // An index, not a reference: calls made while the entry runs append to the trace and may
  // reallocate it. If the trace is full, nothing is stored at this index, hence the size test
  // before the result is filled in.
  const std::size_t at = host.m_trace.size();
  host.record(call);

  // Only an outermost call renews the echo budget; nested dispatches share what is left of it.
  if (host.m_depth == 0) host.m_echoesThisCall = 0;
  if (m_side == Side::Audio) {
    auto* audio = static_cast<AudioObject*>(this);
    audio->m_enteredSinceCheck = true;
    if (opcode == MOD_BLOCK_SIZE) audio->m_announced = value;
  }
  // Raised only around the entry. An outermost call is recorded with depth 0, the requests it
  // causes with 1, an echo dispatched from such a request also with 1, and the requests inside
  // that echo with 2.
  ++host.m_depth;
  EntryDamage damage;
  const intptr_t result = callDispatcherEntry(dispatcherEntry(), m_record, opcode, index, value, ptr, opt, damage);
  --host.m_depth;
  if (!damage.clean()) host.noteDamage(m_side == Side::Audio ? "the audio dispatcher" : "the GUI dispatcher", damage);
  if (host.m_tracing && at < host.m_trace.size()) host.m_trace[at].result = result;
  // Opcode 1 deletes the module's object whatever it answers.
  const int32_t closeOpcode = m_side == Side::Audio ? int32_t{MOD_CLOSE} : int32_t{GUI_CLOSE};
  // Must follow the entry's return: requests the module makes while closing still need their
  // registry entry. The Object itself stays in m_objects without a record until collect() drops
  // it.
  if (opcode == closeOpcode) host.forget(*this);
  return result;
}

// True only if the module answers exactly 1. The object is forgotten whatever the answer, so a
// false result is no reason to try again.
bool Object::close() {
  return dispatch(m_side == Side::Audio ? int32_t{MOD_CLOSE} : int32_t{GUI_CLOSE}) == 1;
}

// A pin that was never written, or an index out of range, reads as all zero bits.
uint32_t GuiObject::slot(int32_t pin) const {
  return pin >= 0 && static_cast<std::size_t>(pin) < m_slots.size() ? m_slots[static_cast<std::size_t>(pin)] : 0u;
}

// A slot is a bare 32-bit pattern with no type stored beside it; the caller has to pick the reader
// that suits the pin.
int32_t GuiObject::slotInt(int32_t pin) const { return bitsAsInt(slot(pin)); }
float GuiObject::slotFloat(int32_t pin) const { return bitsAsFloat(slot(pin)); }
void GuiObject::setSlot(int32_t pin, uint32_t bits) {
  // (Pins are the module's described ones; a wild index is no slot.)
  if (pin < 0 || pin >= (1 << 20)) return;
  // Grows on demand with zeros: writing pin 5 into an empty vector makes six slots. The bound
  // above keeps one wild index from allocating more than 1,048,576 of them.
  if (static_cast<std::size_t>(pin) >= m_slots.size()) m_slots.resize(static_cast<std::size_t>(pin) + 1, 0u);
  m_slots[static_cast<std::size_t>(pin)] = bits;
}
void GuiObject::setInt(int32_t pin, int32_t v) { setSlot(pin, intBits(v)); }
void GuiObject::setFloat(int32_t pin, float v) { setSlot(pin, floatBits(v)); }

// ---- Host ---------------------------------------------------------------

Host::Host(Library& library) : m_library(library) { learnPins(); }

// Closing happens here, while the members still exist, because a module may send requests as it
// closes. forget() does not touch m_objects, so the loop's iterators stay valid.
Host::~Host() {
  for (auto& object : m_objects)
    if (object->alive()) object->close();
}

// Opens a throwaway audio object and asks it for pin 0, 1, 2 and so on until it answers 0.
// m_audioSide collects the indices of the audio-side descriptions: audio, GUI, audio gives {0, 2}.
// If no object can be made, both lists stay empty and m_pinsLearnt is false.
void Host::learnPins() {
  m_pins.clear();
  m_audioSide.clear();
  const std::size_t traced = m_trace.size();
  AudioObject* probe = createAudio();
  m_pinsLearnt = probe != nullptr;
  if (probe != nullptr) {
    for (int32_t i = 0; i < kMaxPinsLearnt; ++i) {
      QNPinProperties properties;
      // Fields the module leaves untouched then read as null or 0 instead of stack leftovers.
      std::memset(&properties, 0, sizeof properties);
      if (probe->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &properties) == 0) break;
      PinInfo pin;
      // Keeps a missing name apart from an empty one; findPin passes over unnamed pins.
      pin.named = properties.name != nullptr;
      if (pin.named) pin.name = properties.name;
      pin.direction = properties.direction;
      pin.datatype = properties.datatype;
      pin.flags = properties.flags;
      pin.moduleVariable = reinterpret_cast<intptr_t>(properties.module_variable);
      if (pin.onAudioSide()) m_audioSide.push_back(i);
      m_pins.push_back(pin);
    }
    probe->close();
    collect();  // (nothing else is open yet)
  }
  // Cuts the probe's own calls off the trace again. The minimum makes sure that resize can only
  // shrink it.
  m_trace.resize(std::min(traced, m_trace.size()));
  noteFloatPins();
}

// Mirrors m_pins one to one, so answerQuickly can check range and type without reading the
// descriptions. It has to be rebuilt whenever m_pins changes, as learnPins and takePins both do.
void Host::noteFloatPins() {
  m_floatPin.assign(m_pins.size(), 0);
  for (std::size_t k = 0; k < m_pins.size(); ++k) m_floatPin[k] = m_pins[k].datatype == DT_FLOAT ? 1 : 0;
}

// Gives an index into the descriptions, not an audio pin number. With duplicate names the first
// one wins; -1 means no match.
int32_t Host::findPin(const std::string& name) const {
  for (std::size_t i = 0; i < m_pins.size(); ++i)
    if (m_pins[i].named && m_pins[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

// A count that was set explicitly overrides the described one and may exceed it, which is where
// repeating pins come in.
int32_t Host::pinCount() const {
  return m_pinCountSet ? m_pinCount : static_cast<int32_t>(m_audioSide.size());
}

// Maps an audio pin number to its description, or to -1. Numbers past the described pins share the
// last description if that one is on the audio side and repeating. With descriptions GUI, audio,
// repeating audio and a count of 5, pin 0 maps to 1, pins 1 to 4 map to 2, and pin 5 gives -1.
int32_t Host::audioPinDescription(int32_t pin) const {
  if (pin < 0 || pin >= pinCount()) return -1;
  if (static_cast<std::size_t>(pin) < m_audioSide.size()) return m_audioSide[static_cast<std::size_t>(pin)];
  if (!m_pins.empty() && m_pins.back().onAudioSide() && (m_pins.back().flags & IO_REPEATING) != 0)
    return static_cast<int32_t>(m_pins.size()) - 1;
  return -1;
}

// The pointer reaches into m_pins, so it must not be kept across learnPins or takePins.
const PinInfo* Host::audioPin(int32_t pin) const {
  const int32_t d = audioPinDescription(pin);
  return d < 0 ? nullptr : &m_pins[static_cast<std::size_t>(d)];
}

// Testing the last pin is enough, since pins past the described ones either all share the
// repeating description or all have none. With two described pins and a count of 5, the result is
// 5 if the last one repeats, otherwise 2.
int32_t Host::boundPinCount() const {
  const int32_t count = pinCount();
  if (count <= 0) return 0;
  if (audioPinDescription(count - 1) >= 0) return count;
  return std::min(count, static_cast<int32_t>(m_audioSide.size()));
}

// The record is registered only after make returns. A request sent through it before that finds no
// object, is counted as stray and gets 0.
AudioObject* Host::createAudio() {
  return adoptAudio(m_library.make(0, QN_OBJECT_AUDIO, &Host::callback, nextHandle()));
}

GuiObject* Host::createGui() {
  return adoptGui(m_library.make(0, QN_OBJECT_GUI, &Host::callback, nextHandle()));
}

int Host::strayCalls() { return g_strayCalls; }

// Destroys closed objects, so pointers to them end here. A closed audio object is kept for as long
// as it still has pending events counted against it.
void Host::collect() {
  auto done = [](const std::unique_ptr<Object>& o) {
    return !o->alive() && (o->side() != Side::Audio || static_cast<const AudioObject&>(*o).m_pendingEvents == 0);
  };
  m_objects.erase(std::remove_if(m_objects.begin(), m_objects.end(), done), m_objects.end());
}

// m_objects takes ownership, while the registry holds a plain pointer. A null record passes
// through as a null object, which callers must expect.
AudioObject* Host::adoptAudio(void* record) {
  if (record == nullptr) return nullptr;
  auto* object = new AudioObject(*this, m_nextId++, record, m_guardSeed);
  m_objects.emplace_back(object);
  registry()[record] = object;
  return object;
}

GuiObject* Host::adoptGui(void* record) {
  if (record == nullptr) return nullptr;
  auto* object = new GuiObject(*this, m_nextId++, Side::Gui, record);
  m_objects.emplace_back(object);
  registry()[record] = object;
  return object;
}

// The record serves as the key for the registry and the cache, so it is nulled only after both
// have let go of it. The Object is not deleted, because dispatch is still running on it.
void Host::forget(Object& object) {
  if (object.side() == Side::Audio) static_cast<AudioObject&>(object).retireBuffers();
  registry().erase(object.m_record);
  // callback consults the cache before the registry, so a stale pair would send a new record at
  // the same address to the old object.
  if (g_lastRecord == object.m_record) g_lastRecord = nullptr, g_lastObject = nullptr;
  object.m_record = nullptr;
  // A closed object's events are never delivered.
  if (object.side() == Side::Audio) m_timeline.closed(static_cast<AudioObject&>(object));
}

namespace {
const std::string kTooManyEvents =
    "more than " + std::to_string(Host::kEventsKept) + " events pending at once: the rest were not scheduled";
}  // namespace

void Host::record(const Call& call) {
  if (!m_tracing) return;
  if (m_trace.size() < kTraceKept) m_trace.push_back(call);
  else ++m_traceDropped;
}

// Installs descriptions that are already known, with no probe, and rebuilds the same derived lists
// as learnPins.
void Host::takePins(const std::vector<PinInfo>& pins) {
  m_pins = pins;
  m_audioSide.clear();
  for (std::size_t k = 0; k < m_pins.size(); ++k)
    if (m_pins[k].onAudioSide()) m_audioSide.push_back(static_cast<int32_t>(k));
  m_pinsLearnt = true;
  noteFloatPins();
}

// Every refused event raises the count, but the message is listed once; it is recognised by
// comparing the text.
void Host::schedule(AudioObject& object, const QNTimedEvent& event, const ValueWrite& write) {
  if (m_timeline.schedule(object, event, write)) return;
  ++m_violations.count;
  std::vector<std::string>& told = m_violations.first;
  if (std::find(told.begin(), told.end(), kTooManyEvents) == told.end()) told.push_back(kTooManyEvents);
}

// The requests a module makes most, well-formed, answered as answerAudio
// and answerGui would and with nothing to record (no violation, no trace,
// no text kept, no event, no echo): the rest go out of line
// (answerUntraced, then the traced way).
inline bool Host::answerQuickly(Object& object, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt,
                         intptr_t& result) {
  if (object.side() == Side::Audio) {
    auto& audio = static_cast<AudioObject&>(object);
    switch (opcode) {
      case HOST_SAMPLE_CLOCK: result = static_cast<intptr_t>(m_timeline.clock()); return true;
      case HOST_PIN_BUFFER_START:
        if (index < 0 || index >= pinCount()) return false;
        result = static_cast<intptr_t>(audio.bufferStart);
        return true;
      case HOST_PIN_BUFFER: {
        // One not made yet is made the traced way, the host's work paused.
        float* samples = audio.samplesMade(index);
        if (samples == nullptr) return false;
        result = reinterpret_cast<intptr_t>(samples);
        return true;
      }
      case HOST_IDLE: case HOST_PROCESS_CHANGED: result = 0; return true;
      case HOST_PIN_COUNT: result = pinCount(); return true;
      case HOST_PIN_PUT: case HOST_PIN_STATUS:
        if (index < 0 || index >= pinCount()) return false;
        result = 0;
        return true;
      case HOST_PIN_QUERY: {
        if (index < 0 || index >= pinCount()) return false;
        const auto found = audio.pinQuery.find(index);
        result = found == audio.pinQuery.end() ? 0 : found->second;
        return true;
      }
      default: return false;
    }
  }
  // The two a module makes most first, ahead of the rarer ones' switch.
  auto& gui = static_cast<GuiObject&>(object);
  const bool pin = static_cast<uint32_t>(index) < m_floatPin.size();  // negative ones too
  if (opcode == GUI_HOST_READ_PIN_VALUE) {
    if (!pin || ptr == nullptr) return false;
    const uint32_t bits = gui.slot(index);
    std::memcpy(ptr, &bits, sizeof bits);
    result = 0;
    return true;
  }
  if (opcode == GUI_HOST_WRITE_PIN_VALUE) {
    if (!pin || m_echo) return false;
    const std::size_t at = static_cast<std::size_t>(index);
    const uint32_t bits = m_floatPin[at] != 0 ? floatBits(opt) : intBits(value);
    // A slot not there yet is made out of line (the GUI side, never watched).
    if (at < gui.m_slots.size()) gui.m_slots[at] = bits;
    else gui.setSlot(index, bits);
    result = 0;
    return true;
  }
  switch (opcode) {
    case GUI_HOST_OPCODE_8: case GUI_HOST_OPCODE_18: case GUI_HOST_OPCODE_19: case GUI_HOST_OPCODE_22:
      result = 0;
      return true;
    case GUI_HOST_OPCODE_20: result = gui.opcode20Answer; return true;
    default: return false;
  }
}

// The rest of the untraced requests, well-formed, beside the fast lane: the
// requests a module makes less often, or that take more than a few
// instructions to answer (so that the fast lane keeps no frame for them).
// What it cannot answer so goes the traced way.
intptr_t Host::answerUntraced(Object* object, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  if (object->side() == Side::Audio) {
    if (opcode == HOST_ADD_EVENT && ptr != nullptr) return object->host().addEvent(static_cast<AudioObject&>(*object), ptr);
  } else if (static_cast<uint32_t>(index) < object->host().m_floatPin.size() &&
             (opcode == GUI_HOST_WRITE_PIN_TEXT || opcode == GUI_HOST_READ_PIN_TEXT ||
              opcode == GUI_HOST_READ_PIN_WIDE_TEXT)) {
    // (A text kept may allocate: the host's, should the module ask from its
    // audio side.)
    realtime::pause();
    const intptr_t result = answerText(static_cast<GuiObject&>(*object), opcode, index, value, ptr);
    realtime::resume();
    return result;
  }
  return answerTraced(object, opcode, index, value, ptr, opt);
}

intptr_t Host::addEvent(AudioObject& object, const void* ptr) {
  QNTimedEvent event;
  std::memcpy(&event, ptr, sizeof event);
  // Scheduling may grow the timeline: the host's allocation, not the module's.
  realtime::pause();
  schedule(object, event);
  realtime::resume();
  return 0;
}

// The GUI's texts, for both lanes: the text stored or read is left in the
// object's map, where the traced lane reads it for the trace.
intptr_t Host::answerText(GuiObject& object, int32_t opcode, int32_t index, int32_t value, void* ptr) {
  switch (opcode) {
    case GUI_HOST_WRITE_PIN_TEXT:
      object.texts[index] = ptr != nullptr ? static_cast<const char*>(ptr) : "";
      return 0;
    case GUI_HOST_READ_PIN_TEXT:
      // Stays readable until the next write of that pin's text.
      return reinterpret_cast<intptr_t>(object.texts[index].c_str());
    case GUI_HOST_READ_PIN_WIDE_TEXT: {
      const std::u16string& text = object.wideTexts[index];
      if (ptr == nullptr) return static_cast<intptr_t>(text.size() + 1);
      if (value <= 0) return 0;
      const std::size_t room = static_cast<std::size_t>(value);
      const std::size_t n = std::min(text.size(), room - 1);
      auto* units = static_cast<char16_t*>(ptr);
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), units);
      units[n] = u'\0';
      return 0;
    }
    default: return 0;
  }
}

// The fast lane: the record asked for last (a module calls through one
// record many times in a row), untraced, no interceptor, a request
// answerQuickly takes. Everything else goes out of line.
intptr_t QN_CDECL Host::callback(void* record, int32_t opcode, int32_t index, int32_t value,
                                 void* ptr, float opt) {
  if (record == g_lastRecord && record != nullptr) {
    Host& host = g_lastObject->host();
    intptr_t result = 0;
    if (host.m_tracing || host.interceptor) return answerTraced(g_lastObject, opcode, index, value, ptr, opt);
    if (host.answerQuickly(*g_lastObject, opcode, index, value, ptr, opt, result)) return result;
    return answerUntraced(g_lastObject, opcode, index, value, ptr, opt);
  }
  return answerLookingUp(record, opcode, index, value, ptr, opt);
}

intptr_t Host::answerLookingUp(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
  Object* object = objectOf(record);
  if (object != nullptr) {
    Host& host = object->host();
    intptr_t result = 0;
    if (!host.m_tracing && !host.interceptor)
      return host.answerQuickly(*object, opcode, index, value, ptr, opt, result)
                 ? result
                 : answerUntraced(object, opcode, index, value, ptr, opt);
  }
  return answerTraced(object, opcode, index, value, ptr, opt);
}

// Out of line, so that the fast lane above pays nothing for this frame.
intptr_t Host::answerTraced(Object* object, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float opt) {
  Call call;
  call.entry = Entry::Callback;
  call.opcode = opcode;
  call.index = index;
  call.value = value;
  call.ptr = reinterpret_cast<intptr_t>(ptr);
  call.opt = opt;
  if (object == nullptr) {
    // No Host to record it in: a module calling through a dead or foreign
    // record. Nothing sensible to answer.
    ++g_strayCalls;
    return 0;
  }
  Host& host = object->host();
  call.side = object->side();
  call.object = object->id();
  call.depth = host.m_depth;
  // The host's own work is not the module's.
  realtime::pause();
  const intptr_t result = host.answer(object, call, ptr);
  realtime::resume();
  return result;
}

namespace {

// Caps the texts kept for violations and, separately, for convention breaks; the counts go on
// rising past it.
constexpr std::size_t kViolationsDescribed = 8;

}  // namespace

// Runs on every module-to-host call: nothing is built unless it is a
// violation still to be described.
void Host::noteViolation(const Object& object, const Call& call, const void* ptr) {
  const bool audio = object.side() == Side::Audio;
  // One kind per call, the first that applies: a request with both a bad pin and a null pointer is
  // reported for the pin alone.
  enum { None, Unknown, NoSuchPin, NullPointer } kind = None;
  const Request* request = findRequest(object.side(), call.opcode);
  // Audio requests number audio pins, GUI requests number descriptions. With three descriptions,
  // two of them on the audio side and no count set, index 2 is valid for the GUI and a violation
  // for audio.
  const int32_t pins = audio ? pinCount() : static_cast<int32_t>(m_pins.size());
  if (request == nullptr)
    kind = Unknown;
  else if (request->takesPin && (call.index < 0 || call.index >= pins))
    kind = NoSuchPin;
  else if (request->needsPointer && ptr == nullptr)
    kind = NullPointer;
  if (kind == None) return;
  ++m_violations.count;
  if (m_violations.first.size() >= kViolationsDescribed) return;
  std::string problem = std::string(audio ? "audio" : "GUI") + " host opcode " + std::to_string(call.opcode);
  if (kind == Unknown) problem += ", which does not exist";
  if (kind == NoSuchPin)
    problem += " for pin " + std::to_string(call.index) +
               (audio ? ", which the audio side does not have" : ", which the module did not describe");
  if (kind == NullPointer) problem += std::string(" with a null ") + (audio ? "event" : "slot");
  m_violations.first.push_back(problem);
}

// Counts each damaged call, but once the list is full it returns before building any text.
void Host::noteDamage(const std::string& entry, const EntryDamage& damage) {
  ++m_conventionBreaks.count;
  if (m_conventionBreaks.first.size() >= kViolationsDescribed) return;
  const std::string problem = describeDamage(entry, damage);
  // Each kind once: an entry breaks it on every call.
  std::vector<std::string>& seen = m_conventionBreaks.first;
  if (std::find(seen.begin(), seen.end(), problem) == seen.end()) seen.push_back(problem);
}

// The violation is noted before the interceptor runs, so it counts even when the interceptor
// supplies the answer. An intercepted request skips answerAudio and answerGui, leaving slots,
// texts and events as they were.
intptr_t Host::answer(Object* object, Call& call, void* ptr) {
  noteViolation(*object, call, ptr);
  const std::size_t at = m_trace.size();
  intptr_t result = 0;
  if (interceptor && interceptor(object, call, result)) {
    call.result = result;
    record(call);
    return result;
  }
  // Recorded before the answer so that calls the answer causes (an echo)
  // follow it in the trace.
  record(call);
  if (object->side() == Side::Audio)
    result = answerAudio(static_cast<AudioObject&>(*object), call, ptr);
  else
    result = answerGui(static_cast<GuiObject&>(*object), call, ptr);
  // The trace holds a copy made before the answer, so what answerAudio or answerGui filled into
  // call has to be copied over. The size test skips a call that was dropped because the trace was
  // full.
  if (m_tracing && at < m_trace.size()) {
    m_trace[at].result = result;
    m_trace[at].slot = call.slot;
    m_trace[at].event = call.event;
    m_trace[at].text = call.text;
  }
  return result;
}

intptr_t Host::answerAudio(AudioObject& object, Call& call, void* ptr) {
  switch (call.opcode) {
    case HOST_PIN_QUERY: {
      // Uses find rather than indexing, so asking about a pin without an entry gives 0 and does
      // not add one.
      const auto found = object.pinQuery.find(call.index);
      return found == object.pinQuery.end() ? 0 : found->second;
    }
    case HOST_SAMPLE_CLOCK:
      return static_cast<intptr_t>(m_timeline.clock());
    case HOST_PIN_BUFFER:
      return reinterpret_cast<intptr_t>(object.samples(call.index));
    case HOST_PIN_BUFFER_START:
      return static_cast<intptr_t>(object.bufferStart);
    case HOST_PIN_COUNT:
      return pinCount();
    case HOST_ADD_EVENT:
      if (ptr != nullptr) {
        // Copied out first, so both the trace and the timeline work from the host's copy of the
        // event.
        std::memcpy(&call.event, ptr, sizeof call.event);
        schedule(object, call.event);
      }
      return 0;
    default:  // HOST_PIN_PUT, HOST_PIN_STATUS, HOST_IDLE, HOST_PROCESS_CHANGED, others
      return 0;
  }
}

intptr_t Host::answerGui(GuiObject& object, Call& call, void* ptr) {
  switch (call.opcode) {
    case GUI_HOST_WRITE_PIN_TEXT:
    case GUI_HOST_READ_PIN_TEXT: {
      const intptr_t result = answerText(object, call.opcode, call.index, call.value, ptr);
      call.text = object.texts[call.index];
      return result;
    }
    case GUI_HOST_READ_PIN_VALUE:
      call.slot = object.slot(call.index);
      if (ptr != nullptr) std::memcpy(ptr, &call.slot, sizeof call.slot);
      return 0;
    case GUI_HOST_WRITE_PIN_VALUE: {
      if (isFloatPin(m_pins, call.index))
        object.setFloat(call.index, call.opt);
      else
        object.setInt(call.index, call.value);
      if (m_echo && m_echoDepth < maxEchoDepth && m_echoesThisCall < maxEchoesPerCall) {
        ++m_echoDepth;
        ++m_echoesThisCall;
        object.changed(call.index);
        --m_echoDepth;
      }
      return 0;
    }
    case GUI_HOST_READ_PIN_WIDE_TEXT:
      return answerText(object, call.opcode, call.index, call.value, ptr);
    case GUI_HOST_OPCODE_20:
      return object.opcode20Answer;
    default:  // 8, 18, 19, 22 and anything else
      return 0;
  }
}

}  // namespace refhost
