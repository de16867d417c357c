// A reference host: creates a module library's objects, drives them through
// their records and answers their callback, recording every call in both
// directions. Tests, qnhost, qnval and the benchmarks all load modules
// through it.
//
// Single-threaded, as the format is: nothing here may be called while
// another call into the same Host runs, except from inside the module's own
// callbacks (which is how echoes and nested calls arrive).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "refhost/AudioModel.h"
#include "refhost/Library.h"
#include "refhost/Object.h"
#include "qn_sdk2/QNRecords.h"

namespace refhost {

class GuiObject final : public Object {
 public:
  QNGuiStruct* guiRecord() const { return static_cast<QNGuiStruct*>(record()); }

  // Opcode 0 with index 1 (flag true) or 0.
  void initialise(bool flag) { dispatch(GUI_INITIALISE, flag ? 1 : 0); }
  // Opcode 7 for a pin whose slot already holds the new value.
  void changed(int32_t pin) { dispatch(GUI_PIN_VALUE_CHANGED, pin); }

  // The host's 32-bit value slot of each pin, as the module reads it.
  uint32_t slot(int32_t pin) const;
  void setSlot(int32_t pin, uint32_t bits);
  int32_t slotInt(int32_t pin) const;
  float slotFloat(int32_t pin) const;
  void setInt(int32_t pin, int32_t v);
  void setFloat(int32_t pin, float v);
  // Sets a slot and reports the change (opcode 7).
  void reportInt(int32_t pin, int32_t v) { setInt(pin, v), changed(pin); }
  void reportFloat(int32_t pin, float v) { setFloat(pin, v), changed(pin); }

  // Texts of each pin, for GUI host opcodes 6 and 7, and 17.
  std::map<int32_t, std::string> texts;
  std::map<int32_t, std::u16string> wideTexts;
  // What GUI host opcode 20 (GUI_HOST_OPCODE_20) answers the module.
  intptr_t opcode20Answer = 0;

 private:
  friend class Host;
  using Object::Object;
  QNCallback dispatcherEntry() const override { return guiRecord()->dispatcher; }

  std::vector<uint32_t> m_slots;  // by pin, 0 past the end (a read is one index)
};

class Host {
 public:
  // Learns the module's pin list through a temporary audio-side object.
  explicit Host(Library& library);
  // Closes every object still alive.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Library& library() { return m_library; }
  const Library& library() const { return m_library; }

  // The pin list as audio-side opcode 6 gives it, 0 upwards until refused.
  const std::vector<PinInfo>& pins() const { return m_pins; }
  void learnPins();
  // Takes these as the pin list instead: for a library that stands for a
  // module whose pins it does not describe itself (the benchmarks' floor).
  void takePins(const std::vector<PinInfo>& pins);
  // False when makeModule made no audio object to describe the pins.
  bool pinsLearnt() const { return m_pinsLearnt; }
  // Pin index for a name; -1 if none.
  int32_t findPin(const std::string& name) const;

  // makeModule(0, type 1 or 2, the host callback, a handle); null if the
  // module refused. The Host owns the returned object.
  AudioObject* createAudio();
  GuiObject* createGui();
  // Takes on a record made elsewhere with Host::callback (another factory
  // of the same library, say). The Host owns the returned object.
  AudioObject* adoptAudio(void* record);
  GuiObject* adoptGui(void* record);
  // The host handle the next object is made with.
  intptr_t nextHandle() const { return static_cast<intptr_t>(m_nextId) + 1; }
  // Forgets the objects already closed (their pointers become invalid),
  // but for those with events still in the heap: they go at a later call.
  void collect();

  // Answer to HOST_PIN_COUNT; by default the number of audio-side pins
  // described (GUI-only descriptions have no pin on the audio side).
  void setPinCount(int32_t count) { m_pinCount = count, m_pinCountSet = true; }
  int32_t pinCount() const;
  // The description audio-side pin `pin` (0 .. pinCount()-1) is bound
  // from, as the SDK's open binds them: the audio-side descriptions in
  // order, then the last description again for the rest when it repeats;
  // -1 for a pin left unbound or outside the count.
  int32_t audioPinDescription(int32_t pin) const;
  // That description; null when there is none.
  const PinInfo* audioPin(int32_t pin) const;
  // Audio-side pins bound to a description.
  int32_t boundPinCount() const;

  // Echo: a GUI pin write comes back as opcode 7 for that pin before the
  // write returns, as a real host's user interface does. Nested echoes stop
  // at `maxEchoDepth`, and one call from the host causes at most
  // `maxEchoesPerCall` echoes, however many writes each echo makes.
  void setEcho(bool on) { m_echo = on; }
  bool echo() const { return m_echo; }
  int maxEchoDepth = 4;
  int maxEchoesPerCall = 64;

  // Requests outside the format (an opcode the side does not have, a pin
  // index the module did not describe, a null where the opcode takes a
  // slot or a record), counted whether or not tracing is on; the first few
  // are described.
  struct Violations {
    int count = 0;
    std::vector<std::string> first;
  };
  const Violations& violations() const { return m_violations; }
  // Returns from process, event_handler and the dispatchers that left the
  // stack pointer, a register the caller keeps, the direction flag or MXCSR
  // different (32-bit Windows, where cdecl,
  // stdcall and thiscall meet, and x86-64 Linux; elsewhere none are seen).
  // The host puts them back and goes on. Each kind is described once;
  // `count` counts them all.
  const Violations& conventionBreaks() const { return m_conventionBreaks; }
  // True where the checks above are made.
  static constexpr bool kChecksConvention =
#if (defined(_WIN32) && defined(__i386__)) || (defined(__x86_64__) && defined(__linux__))
      true;
#else
      false;
#endif

  // Sees every module-to-host call first; returning true answers it with
  // `result` instead of the default handling. For tests of hostile hosts.
  std::function<bool(Object* object, const Call& call, intptr_t& result)> interceptor;

  // Whether closing an audio object seals its buffers (see the audio model,
  // AudioModel.h). Off, they are reused at once: for drivers that cycle many
  // objects and look at other things, as a seal costs two system calls a
  // buffer.
  bool sealClosedBuffers = true;

  // The block checks, off unless a driver turns them on (qnval's samples
  // group): before each process call every output's samples 0 .. n-1 hold
  // kUnwrittenBits and every input's block is kept aside; after it, an
  // output sample still holding them was not written, and an input
  // sample that differs from what was fed was written by the module. The
  // first of each, over every object, and how many blocks had one.
  struct BlockChecks {
    bool on = false;
    BlockFault unwritten, inputWritten;
    uint64_t unwrittenBlocks = 0, inputWrittenBlocks = 0;
  };
  BlockChecks blockChecks;

  // The guard seed of the audio objects made from now on (see the audio
  // model, AudioModel.h).
  void setGuardSeed(uint64_t seed) { m_guardSeed = seed; }

  // The host's sample clock, as HOST_SAMPLE_CLOCK answers it.
  uint32_t sampleClock() const { return m_timeline.clock(); }
  void setSampleClock(uint32_t clock) { m_timeline.setClock(clock); }
  // The clock and the pending events (see the audio model), which the
  // audio objects' blocks move on.
  Timeline& timeline() { return m_timeline; }
  // An event of the host's own (a pin status, say) for `object`, delivered
  // when the clock reaches its time stamp, as the module's own are.
  void post(AudioObject& object, const QNTimedEvent& event) { schedule(object, event); }
  using ValueWrite = Timeline::ValueWrite;
  // The same, with `write` made just before the event is delivered, at its
  // sample: the reference host's timed value change (the value, then the
  // pin's status event that announces it). Dropped with the event when the
  // object closes first.
  void post(AudioObject& object, const QNTimedEvent& event, const ValueWrite& write) {
    schedule(object, event, write);
  }
  // Moves the clock on by `samples`, delivering every event due on the way
  // with the clock standing at its time stamp. Events scheduled in the past
  // are delivered first, at the current clock.
  void advance(uint32_t samples) { m_timeline.advance(samples); }

  // The calls since the trace was last cleared, the first kTraceKept of
  // them: a module calling the host in a loop inside one call must not
  // take the memory with it. `traceDropped` counts the rest.
  std::vector<Call>& trace() { return m_trace; }
  uint64_t traceDropped() const { return m_traceDropped; }
  void clearTrace() { m_trace.clear(), m_traceDropped = 0; }
  static constexpr std::size_t kTraceKept = 100000;
  // Events pending at most: one that would be more is not scheduled, and
  // counts as a request outside the format (an event that schedules two of
  // itself doubles without end).
  static constexpr std::size_t kEventsKept = Timeline::kEventsKept;
  void setTracing(bool on) { m_tracing = on; }
  // Module-to-host calls through a record no Host knows (counted for all).
  static int strayCalls();

  // The callback every object receives; finds its Host through the record.
  static intptr_t QN_CDECL callback(void* record, int32_t opcode, int32_t index, int32_t value,
                                    void* ptr, float opt);

 private:
  friend class Object;
  friend class AudioObject;

  intptr_t answer(Object* object, Call& call, void* ptr);
  // The callback's traced path: every call the fast lane does not answer.
  __attribute__((noinline)) static intptr_t answerTraced(Object* object, int32_t opcode, int32_t index,
                                                         int32_t value, void* ptr, float opt);
  // The callback for a record other than the one asked for last: the
  // registry's lookup, then the fast lane or the traced path.
  __attribute__((noinline)) static intptr_t answerLookingUp(void* record, int32_t opcode, int32_t index,
                                                            int32_t value, void* ptr, float opt);
  // Inlined into the callback, so that the fast lane keeps its arguments in
  // their registers and needs no frame.
  __attribute__((always_inline)) inline bool answerQuickly(Object& object, int32_t opcode, int32_t index,
                                                           int32_t value, void* ptr, float opt, intptr_t& result);
  // The untraced requests the fast lane leaves, each answered as the traced
  // lane would; anything else goes the traced way.
  __attribute__((noinline)) static intptr_t answerUntraced(Object* object, int32_t opcode, int32_t index,
                                                           int32_t value, void* ptr, float opt);
  __attribute__((noinline)) intptr_t addEvent(AudioObject& object, const void* ptr);
  // The GUI's texts, for both lanes.
  __attribute__((noinline)) static intptr_t answerText(GuiObject& object, int32_t opcode, int32_t index, int32_t value,
                                                       void* ptr);
  intptr_t answerAudio(AudioObject& object, Call& call, void* ptr);
  intptr_t answerGui(GuiObject& object, Call& call, void* ptr);
  void record(const Call& call);
  void forget(Object& object);
  void noteViolation(const Object& object, const Call& call, const void* ptr);
  void noteDamage(const std::string& entry, const EntryDamage& damage);

  void schedule(AudioObject& object, const QNTimedEvent& event, const ValueWrite& write);
  void schedule(AudioObject& object, const QNTimedEvent& event) { schedule(object, event, ValueWrite()); }

  Library& m_library;
  std::vector<PinInfo> m_pins;
  // Per pin, 1 for a float pin: the fast lane's one look at the pins.
  std::vector<uint8_t> m_floatPin;
  void noteFloatPins();
  std::vector<int32_t> m_audioSide;  // descriptions that exist on the audio side
  bool m_pinsLearnt = false;
  std::vector<std::unique_ptr<Object>> m_objects;
  int32_t m_pinCount = 0;
  bool m_pinCountSet = false;
  bool m_echo = false;
  int m_echoDepth = 0;
  int m_echoesThisCall = 0;
  int m_depth = 0;
  Timeline m_timeline;
  Violations m_violations;
  Violations m_conventionBreaks;
  uint64_t m_guardSeed = 0x9A4D5EEDull;
  bool m_tracing = true;
  int m_nextId = 0;
  std::vector<Call> m_trace;
  uint64_t m_traceDropped = 0;
};

}  // namespace refhost
