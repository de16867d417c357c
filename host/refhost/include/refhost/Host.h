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

#include "refhost/Library.h"
#include "qn_sdk2/QNRecords.h"

namespace refhost {

enum class Side : uint8_t { Audio, Gui };

// Which way a call went, and through which entry.
enum class Entry : uint8_t {
  Dispatcher,  // host to module: a record's dispatcher
  Process,     // host to module: the record's process field
  Event,       // host to module: the record's event_handler
  Callback,    // module to host: the host callback
};

struct Call {
  Entry entry = Entry::Callback;
  Side side = Side::Audio;
  int object = -1;  // Object::id(), -1 for a record the host does not know
  int depth = 0;    // how many calls into the module were open around it
  int32_t opcode = 0;
  int32_t index = 0;
  int32_t value = 0;
  intptr_t ptr = 0;
  float opt = 0.0f;
  intptr_t result = 0;
  // GUI_HOST_READ_PIN_VALUE: the bits written into the module's slot;
  // GUI_PIN_VALUE_CHANGED: the slot's bits as the change was reported.
  uint32_t slot = 0;
  // HOST_ADD_EVENT: the event as the module handed it; Entry::Event: the
  // event delivered.
  QNTimedEvent event{};
  // Text opcodes: the text passed either way.
  std::string text;

  bool toHost() const { return entry == Entry::Callback; }
};

struct PinInfo {
  std::string name;
  bool named = false;  // the module gave a non-null name
  int32_t direction = 0;
  int32_t datatype = 0;
  int32_t flags = 0;
  intptr_t moduleVariable = 0;

  // Not a GUI-only pin: the audio side binds it.
  bool onAudioSide() const { return qnPinOnAudioSide(flags) != 0; }
  // A pin of samples, with a buffer on the audio side.
  bool samplePin() const { return datatype == DT_FSAMPLE && onAudioSide(); }
};

// True when `index` names a described pin of type DT_FLOAT: its slot holds
// a float's bits and a write passes the value in `opt`.
bool isFloatPin(const std::vector<PinInfo>& pins, int32_t index);

class Host;
struct EntryDamage;  // EntryCall.h

class Object {
 public:
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  int id() const { return m_id; }
  Side side() const { return m_side; }
  // False once opcode 1 has deleted the module's object.
  bool alive() const { return m_record != nullptr; }
  void* record() const { return m_record; }
  Host& host() const { return m_host; }

  // Sends an opcode to the record's dispatcher (traced). Opcode 1 ends the
  // object's life: the record is forgotten once the call returns.
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // Opcode 1; true when the module answered 1.
  bool close();

 protected:
  Object(Host& host, int id, Side side, void* record)
      : m_host(host), m_id(id), m_side(side), m_record(record) {}
  virtual QNCallback dispatcherEntry() const = 0;

 private:
  friend class Host;
  Host& m_host;
  int m_id;
  Side m_side;
  void* m_record;
};

// The reference host's audio model: how it drives an audio object. It is
// this host's choice, not a promise about any other host.
//  - Every audio-side pin that asks (HOST_PIN_BUFFER) gets a buffer of
//    kBufferLength samples, with kGuardSamples guard samples before and
//    after it; the address stays the same for the object's life. Natively
//    and on Windows the buffer lies on pages of its own between two
//    inaccessible zones as large as the buffer, so an access further out
//    faults, and the fault handler names the pin and the sample.
//  - Outside the block (the guards, and the buffer past the block's last
//    sample) every buffer holds its guard pattern: finite numbers drawn
//    from the object's guard seed, different for each pin, direction and
//    sample. A buffer first asked for holds the pattern everywhere, but for
//    an input's asked for inside a block, which holds the block's samples.
//  - A block of n samples (1 to kBufferLength): the input pins' buffers hold
//    the block's samples at 0 .. n-1; while process runs, SampleClock and
//    HOST_PIN_BUFFER_START both answer the clock of the block's first
//    sample. The host announces the block size (opcode 3) before any block
//    whose length differs from the last one it announced (whoever sent
//    it), and reads the output pins' samples 0 .. n-1 afterwards.
//  - Events are delivered with the clock standing at their time stamps: an
//    event due inside a block splits it, so that the part before it is
//    processed, the event delivered, and the rest processed after it. An
//    event due at a block's first sample is delivered once that block's
//    inputs are in place, before process.
//  - The pattern is compared bit for bit after every process call, and
//    before a block when an event or an opcode reached the module since: a
//    write outside the block is recorded, naming the pin and the sample.
//  - Closing an object seals its buffers: a module writing into one later
//    faults, named as a write after close (the latest 256 closed buffers
//    of the process stay sealed).
constexpr int32_t kBufferLength = 8192;
constexpr int32_t kGuardSamples = 16;

// A sample written outside its block: `at` counts from the buffer's first
// sample (negative: before it).
struct StrayWrite {
  int32_t pin;  // audio-side index
  int32_t at;
  int32_t block;  // the block's length
  uint32_t clock;  // the block's first sample
};

class AudioObject final : public Object {
 public:
  ~AudioObject() override;
  QNModStruct* audioRecord() const { return static_cast<QNModStruct*>(record()); }

  void open() { dispatch(MOD_OPEN); }
  // Calls the record's process field with the object's address.
  void process();
  // Hands an event to the record's event_handler now, whatever the clock.
  void deliver(const QNTimedEvent& event);

  // Events the module scheduled and the host has not delivered yet, in the
  // order they will be delivered.
  std::vector<QNTimedEvent> pendingEvents() const;
  // The sample buffer of audio-side pin `pin` (created on first use), its
  // kBufferLength samples; null for an index the object has no pin at.
  float* samples(int32_t pin);
  // Answer to HOST_PIN_BUFFER_START outside a block.
  uint32_t bufferStart = 0;
  // Answers to HOST_PIN_QUERY by pin index (0 for any other).
  std::map<int32_t, intptr_t> pinQuery;

  // Fills an input pin's samples for a block; reads an output pin's.
  using FillInput = std::function<void(int32_t pin, uint32_t clock, float* samples, int32_t n)>;
  using TakeOutput = std::function<void(int32_t pin, uint32_t clock, const float* samples, int32_t n)>;
  // Runs `samples` samples through the module in blocks of `blockSize`
  // (1 to kBufferLength), as the model above says; the clock moves on by
  // `samples`. Pins without a callback keep what they hold.
  // `afterBlock` is called after each block (a driver printing as it goes).
  void run(uint64_t samples, int32_t blockSize, const FillInput& fill = nullptr,
           const TakeOutput& take = nullptr, const std::function<void()>& afterBlock = nullptr);
  // The block size last announced to the module (opcode 3, by the model or
  // anyone else); the record's default until then.
  int32_t announcedBlockSize() const { return m_announced; }
  // The first of samples [0, n) of audio-side pin `pin`'s buffer that still
  // holds what the host put there when it made the buffer (its pattern):
  // never written since. -1 when every one was, or the pin has no buffer.
  int32_t firstUnwritten(int32_t pin, int32_t n) const;
  // Writes outside their block seen so far, the first kStrayWritesKept.
  const std::vector<StrayWrite>& strayWrites() const { return m_strayWrites; }
  int strayWriteCount() const { return m_strayWriteCount; }
  static constexpr std::size_t kStrayWritesKept = 16;
  // The seed of the guard patterns: the host's at first. A new seed puts
  // new patterns into every buffer outside the block at once.
  void setGuardSeed(uint64_t seed);
  uint64_t guardSeed() const { return m_guardSeed; }

 private:
  friend class Host;
  struct Buffer;
  AudioObject(Host& host, int id, void* record, uint64_t guardSeed);
  QNCallback dispatcherEntry() const override { return audioRecord()->dispatcher; }
  void runBlock(int32_t n, const FillInput& fill, const TakeOutput& take);
  // Compares every buffer's pattern outside the block, records what
  // differs and puts the pattern back.
  void checkGuards();
  // The block running or run last; before any, the record's block size.
  int32_t currentBlock() const;
  // At close: every buffer sealed.
  void retireBuffers();
  friend class Object;

  std::map<int32_t, std::unique_ptr<Buffer>> m_buffers;
  std::vector<StrayWrite> m_strayWrites;
  int m_strayWriteCount = 0;
  uint64_t m_guardSeed;
  int32_t m_block = 0;
  const FillInput* m_filling = nullptr;  // the running block's, for a buffer first asked for in it
  // The module was called (an opcode, an event, process) since the guards
  // were last compared.
  bool m_enteredSinceCheck = true;
  int32_t m_announced = QN_DEFAULT_BLOCK_SIZE;
  // Its events in the host's heap. A closed object's stay there, never
  // delivered, until they come up or the host clears them out; the host
  // keeps the object till then.
  std::size_t m_pendingEvents = 0;
};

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

  // Whether closing an audio object seals its buffers (see the audio model
  // above). Off, they are reused at once: for drivers that cycle many
  // objects and look at other things, as a seal costs two system calls a
  // buffer.
  bool sealClosedBuffers = true;

  // The guard seed of the audio objects made from now on (see the audio
  // model above).
  void setGuardSeed(uint64_t seed) { m_guardSeed = seed; }

  // The host's sample clock, as HOST_SAMPLE_CLOCK answers it.
  uint32_t sampleClock() const { return m_clock; }
  void setSampleClock(uint32_t clock);
  // An event of the host's own (a pin status, say) for `object`, delivered
  // when the clock reaches its time stamp, as the module's own are.
  void post(AudioObject& object, const QNTimedEvent& event) { schedule(object, event); }
  // A value the host writes into a pin's variable in the module (its
  // `module_variable`, which lives as long as the object).
  struct ValueWrite {
    void* where = nullptr;
    uint32_t bytes = 0;  // 1 to 4
    unsigned char value[4] = {};
  };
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
  void advance(uint32_t samples);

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
  static constexpr std::size_t kEventsKept = 1000000;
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
  bool answerQuickly(Object& object, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt,
                     intptr_t& result);
  intptr_t answerAudio(AudioObject& object, Call& call, void* ptr);
  intptr_t answerGui(GuiObject& object, Call& call, void* ptr);
  void record(Call call);
  void forget(Object& object);
  void noteViolation(const Object& object, const Call& call, const void* ptr);
  void noteDamage(const std::string& entry, const EntryDamage& damage);

  // An event waiting for its time, on the clock counted without wrapping.
  struct Pending {
    uint64_t due;
    uint64_t order;  // equal times go in the order they were scheduled
    AudioObject* object;
    QNTimedEvent event;
    ValueWrite write;  // none when `where` is null
  };
  static bool later(const Pending& a, const Pending& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }
  uint64_t dueTime(uint32_t stamp) const;
  void schedule(AudioObject& object, const QNTimedEvent& event, const ValueWrite& write);
  void schedule(AudioObject& object, const QNTimedEvent& event) { schedule(object, event, ValueWrite()); }
  // Delivers the events due before `end` (or at it, with `atEnd`), each with
  // the clock at its stamp; the clock is left where the last one was.
  void deliverDue(uint64_t end, bool atEnd);
  // The one place the clock moves: `now` counted without wrapping, the
  // clock modulo 2^32.
  void moveClockTo(uint64_t now);
  // When the next pending event is due; UINT64_MAX when none is.
  uint64_t nextDue();
  // Closed objects' events: taken off the front of the heap as they come
  // up, and all at once when they are half of it, so that a close costs the
  // object's own events only.
  void dropClosedAtFront();
  void dropClosed();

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
  uint32_t m_clock = 0;
  uint64_t m_now = 0;  // m_clock without wrapping
  std::vector<Pending> m_events;  // a heap: the next event first
  std::size_t m_closedEvents = 0;  // of them, closed objects'
  uint64_t m_scheduled = 0;
  Violations m_violations;
  Violations m_conventionBreaks;
  uint64_t m_guardSeed = 0x9A4D5EEDull;
  bool m_tracing = true;
  int m_nextId = 0;
  std::vector<Call> m_trace;
  uint64_t m_traceDropped = 0;
};

}  // namespace refhost
