// The reference host's audio model: how it drives an audio object through
// blocks and events, where its samples live, and its time (AudioModel.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "refhost/Object.h"

namespace refhost {

class AudioObject;

// How this host drives an audio object (buffers and their guard patterns,
// blocks, the clock, events split at their stamps, the guard compare,
// sealing at close) is said once, for authors and for this code, in
// docs/audio-model.md: the reference host's own
// choice, not a promise about any other host. The code that makes it is
// here and in AudioModel.cpp.
constexpr int32_t kBufferLength = 8192;
constexpr int32_t kGuardSamples = 16;
// What the block checks (Host::blockChecks) put in an output's block before
// process: a quiet NaN whose payload no arithmetic makes (from finite
// numbers it makes none; from NaNs it carries theirs), so that a sample
// still holding it was not written. The finite guard pattern would do
// most of the time, but a module passing a signal through lands on one of
// its values about once in a thousand runs.
constexpr uint32_t kUnwrittenBits = 0x7FD1A5EDu;

// What the block checks found first (see Host::blockChecks): the pin, the
// sample in the block, the block's length and its first sample's clock.
struct BlockFault {
  int32_t pin = -1;  // audio-side index; -1: none found
  int32_t at = 0;
  int32_t block = 0;
  uint32_t clock = 0;
};

// Sample buffers made on the heap, without guard pages, because the system
// would map no more (Linux allows some 65 530 mappings a process, three a
// guarded buffer: about 21 800 buffers alive at once): writes past their
// ends go unseen. Process-wide, since it started.
uint64_t unguardedBuffers();
// At most `count` guarded buffers mapped at once, as if the system allowed
// no more (for tests); SIZE_MAX: the system's limit alone.
void limitGuardedBuffers(std::size_t count);
// The tools' warning of `buffers` such buffers.
std::string unguardedWarning(uint64_t buffers);

// A sample written outside its block: `at` counts from the buffer's first
// sample (negative: before it).
struct StrayWrite {
  int32_t pin;  // audio-side index
  int32_t at;
  int32_t block;  // the block's length
  uint32_t clock;  // the block's first sample
};

// The model's time: the host's sample clock and the events waiting for it,
// each delivered with the clock standing at its time stamp. A Host owns
// one; single-threaded, as the Host.
class Timeline {
 public:
  // A value the host writes into a pin's variable in the module (its
  // `module_variable`, which lives as long as the object) just before an
  // event is delivered.
  struct ValueWrite {
    void* where = nullptr;
    uint32_t bytes = 0;  // 1 to 4
    unsigned char value[4] = {};
  };
  // Events pending at most: one that would be more is not scheduled (an
  // event that schedules two of itself doubles without end).
  static constexpr std::size_t kEventsKept = 1000000;

  // The clock modulo 2^32, as HOST_SAMPLE_CLOCK answers it, and counted
  // without wrapping.
  uint32_t clock() const { return m_clock; }
  uint64_t now() const { return m_now; }
  // The clock set to `clock`; the pending events' due times are measured
  // again from it.
  void setClock(uint32_t clock);
  // False, with nothing scheduled, when kEventsKept are pending.
  bool schedule(AudioObject& object, const QNTimedEvent& event, const ValueWrite& write);
  // When the next pending event is due; UINT64_MAX when none is.
  uint64_t nextDue();
  // Delivers the events due before `end` (or at it, with `atEnd`), each with
  // the clock at its stamp; the clock is left where the last one was.
  void deliverDue(uint64_t end, bool atEnd);
  // The one place the clock moves: `now` counted without wrapping.
  void moveTo(uint64_t now);
  // Moves the clock on by `samples`, delivering every event due on the way.
  // Events scheduled in the past are delivered first, at the current clock.
  void advance(uint32_t samples);
  // `object` was closed: its events are never delivered.
  void closed(const AudioObject& object);
  // `object`'s pending events, in the order they will be delivered.
  std::vector<QNTimedEvent> pendingOf(const AudioObject& object) const;

 private:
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
  // Closed objects' events: taken off the front of the heap as they come
  // up, and all at once when they are half of it, so that a close costs the
  // object's own events only.
  void dropClosedAtFront();
  void dropClosed();

  uint32_t m_clock = 0;
  uint64_t m_now = 0;  // m_clock without wrapping
  std::vector<Pending> m_events;  // a heap: the next event first
  std::size_t m_closedEvents = 0;  // of them, closed objects'
  uint64_t m_scheduled = 0;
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
  // (1 to kBufferLength), as the audio model says; the clock moves on by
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
  // samples(pin) if its buffer is made, else null: makes nothing (the
  // callback's fast lane, which may not allocate on the audio thread).
  float* samplesMade(int32_t pin) const {
    return static_cast<std::size_t>(static_cast<uint32_t>(pin)) < m_made.size() && alive()
               ? m_made[static_cast<std::size_t>(pin)]
               : nullptr;
  }
  // The block checks around one process call (Host::blockChecks).
  void beforeChecked(int32_t n);
  void afterChecked(int32_t n, uint32_t clock);
  // Compares every buffer's pattern outside the block, records what
  // differs and puts the pattern back.
  void checkGuards();
  // The block running or run last; before any, the record's block size.
  int32_t currentBlock() const;
  // At close: every buffer sealed.
  void retireBuffers();
  friend class Object;
  friend class Timeline;

  std::map<int32_t, std::unique_ptr<Buffer>> m_buffers;
  // Each made buffer's samples by pin (null where none is made): a buffer
  // lives, and stays where it is, as long as its object.
  std::vector<float*> m_made;
  std::vector<StrayWrite> m_strayWrites;
  int m_strayWriteCount = 0;
  uint64_t m_guardSeed;
  int32_t m_block = 0;
  const FillInput* m_filling = nullptr;  // the running block's, for a buffer first asked for in it
  // The module was called (an opcode, an event, process) since the guards
  // were last compared.
  bool m_enteredSinceCheck = true;
  int32_t m_announced = QN_DEFAULT_BLOCK_SIZE;
  // Its events in the timeline's heap. A closed object's stay there, never
  // delivered, until they come up or the timeline clears them out; the
  // host keeps the object till then.
  std::size_t m_pendingEvents = 0;
};

}  // namespace refhost
