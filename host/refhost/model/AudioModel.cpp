// The reference host's audio model (see refhost/AudioModel.h): sample
// buffers on guarded pages, guard patterns seeded per object, blocks split
// at events, the check for writes outside the block, and the timeline of
// the clock and the events.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "EntryCall.h"
#include "GuardMemory.h"
#include "platform/Pages.h"
#include "refhost/Bits.h"
#include "refhost/Realtime.h"
#include "refhost/Text.h"
#include "refhost/Host.h"

namespace refhost {
namespace {

constexpr std::size_t kStored = kGuardSamples + kBufferLength + kGuardSamples;
constexpr std::size_t kGuardBytes = kGuardSamples * sizeof(float);

// Each pin's pattern is a slice of one table a seed and direction, at an
// offset of its own: patterns differ by pin and position while a module
// with thousands of pins costs one table, not one per pin. The distinct
// offsets (pins this many apart share one), each a multiple of 16 samples:
// a slice keeps the alignment of a buffer's samples, which the compare
// runs fastest on.
constexpr std::size_t kPinOffsets = 1024, kOffsetStep = 16;
constexpr std::size_t kTableLength = kStored + kPinOffsets * kOffsetStep;

// The guard bits the patterns draw from: finite, normal numbers of either
// sign and of magnitudes from 2^-8 to 2^21, different for each seed and
// direction, so no arithmetic on a module's own inputs lands on them by
// chance, and large enough that a read of one shows in any sum with a
// signal.
void makeTableInto(uint64_t seed, int32_t direction, uint32_t* out) {
  uint64_t state = seed ^ (static_cast<uint64_t>(direction) + 1) * 0xA0761D6478BD642Full;
  for (std::size_t k = 0; k < kTableLength; ++k) {
    const uint64_t h = splitmix64(state);
    const auto exponent = static_cast<uint32_t>(127 - 8 + (h >> 40) % 29);
    out[k] = (static_cast<uint32_t>(h) & 0x807FFFFFu) | (exponent << 23);
  }
}

// What each stored position of one buffer holds unwritten: kStored words
// of a table shared by every pin of a seed and direction.
struct Pattern {
  std::shared_ptr<const std::vector<uint32_t>> table;  // null: no pattern
  std::size_t offset = 0;
  const uint32_t* data() const { return table->data() + offset; }
  bool operator==(const Pattern& other) const { return table == other.table && offset == other.offset; }
};

// The pattern of a seed, pin and direction, its table made once: objects
// made one after another with the same seed share them.
Pattern patternOf(uint64_t seed, int32_t pin, int32_t direction) {
  static std::map<std::pair<uint64_t, int32_t>, std::shared_ptr<const std::vector<uint32_t>>> made;
  auto& table = made[{seed, direction}];
  if (!table) {
    if (made.size() > 64) {  // bounded: seeds may change often
      made.clear();
      return patternOf(seed, pin, direction);
    }
    auto bits = std::make_shared<std::vector<uint32_t>>(kTableLength);
    makeTableInto(seed, direction, bits->data());
    table = bits;
  }
  // (An odd step visits every offset before it repeats.)
  const std::size_t offset = (static_cast<std::size_t>(static_cast<uint32_t>(pin)) * 1021u) % kPinOffsets * kOffsetStep;
  return Pattern{table, offset};
}

// A closed object's buffers stay sealed this long (the most recent ones),
// so that a module writing into one after close faults with a name; the
// oldest is then reopened for the next buffer asked for, which spares the
// system calls of a new mapping and, when it held the same pattern, all but
// the samples its module wrote. Process-wide: the spans outlive the objects
// and their hosts.
constexpr std::size_t kClosedBuffersKept = 256;
struct Closed {
  PageSpan span;
  Pattern pattern;      // what it holds outside [0, written)
  int32_t written = 0;  // the block its object last ran
};
std::deque<Closed>& closedBuffers() {
  static std::deque<Closed> spans;
  return spans;
}
// Spans of closed objects that were not sealed (Host::sealClosedBuffers
// off), accessible and ready for the next buffer.
std::vector<Closed>& openSpans() {
  static std::vector<Closed> spans;
  return spans;
}

// Guarded buffers mapped now (closed ones kept sealed among them), the most
// allowed, and the buffers put on the heap for want of a mapping.
// Process-wide, as the spans are; the host is single-threaded.
std::size_t g_guardedMapped = 0;
std::size_t g_guardedLimit = SIZE_MAX;
uint64_t g_unguarded = 0;

// Pages for a new buffer: a sealed span beyond those kept (among the oldest
// few, one that holds `pattern` if there is one), else a new mapping
// (`reused.pattern` stays null).
bool takePages(const Pattern& pattern, PageSpan& span, Closed& reused) {
  std::vector<Closed>& ready = openSpans();
  if (!ready.empty()) {
    auto pick = ready.end() - 1;
    for (auto it = ready.begin(); it != ready.end(); ++it)
      if (it->pattern == pattern) pick = it;
    reused = *pick;
    span = reused.span;
    ready.erase(pick);
    return true;
  }
  std::deque<Closed>& closed = closedBuffers();
  while (closed.size() >= kClosedBuffersKept) {
    auto pick = closed.begin();
    for (auto it = closed.begin(); it != closed.end() && it - closed.begin() < 8; ++it)
      if (it->pattern == pattern) {
        pick = it;
        break;
      }
    Closed oldest = *pick;
    closed.erase(pick);
    unnameSpan(oldest.span);
    if (reopenGuarded(oldest.span)) {
      span = oldest.span;
      reused = oldest;
      return true;
    }
    unmapGuarded(oldest.span);
    --g_guardedMapped;
  }
  if (g_guardedMapped >= g_guardedLimit || !mapGuarded(kStored, span)) return false;
  ++g_guardedMapped;
  return true;
}

}  // namespace

// One pin's samples with their guards: kGuardSamples + kBufferLength +
// kGuardSamples floats, on pages of their own between two inaccessible
// ones (on the heap where the system gives no such pages).
struct AudioObject::Buffer {
  PageSpan span;
  std::unique_ptr<float[]> heap;
  Pattern pattern;  // what each stored position holds unwritten
  int32_t direction = 0;
  // From this sample to the end, and before sample 0, the buffer holds its
  // pattern: the block's samples lie below it.
  int32_t guardedFrom = 0;
  bool retired = false;
  std::vector<float> fed;  // an input's block as fed, for the block checks
  // The guard compare's watch of the pages past the block (platform/Pages.h):
  // read-only from this page on, so that only a page something wrote is
  // compared; kWhole when the buffer is compared whole.
  static constexpr std::size_t kWhole = SIZE_MAX;
  std::size_t watchedFrom = kWhole;

  float* stored() const { return span.first != nullptr ? span.first : heap.get(); }
  float* samples() const { return stored() + kGuardSamples; }
  const uint32_t* expected(int32_t from) const { return pattern.data() + kGuardSamples + from; }
  // Puts the pattern back in samples [from, to).
  void restore(int32_t from, int32_t to) const {
    if (to > from) std::memcpy(samples() + from, expected(from), static_cast<std::size_t>(to - from) * sizeof(float));
  }
  bool intact(int32_t from, int32_t to) const {
    return std::memcmp(samples() + from, expected(from), static_cast<std::size_t>(to - from) * sizeof(float)) == 0;
  }
  void closeGuards() const {
    closeGuard(stored(), kGuardBytes);
    closeGuard(samples() + kBufferLength, kGuardBytes);
  }
  void openGuards() const {
    openGuard(stored(), kGuardBytes);
    openGuard(samples() + kBufferLength, kGuardBytes);
  }
  // The first sample (counted as `samples()` counts) on page `page` of the
  // span, pages counted from the first between its zones.
  int32_t firstOnPage(std::size_t page) const {
    const auto inner = reinterpret_cast<intptr_t>(span.mapping) + static_cast<intptr_t>(span.zone);
    const intptr_t at = inner + static_cast<intptr_t>(page * pageBytes()) - reinterpret_cast<intptr_t>(samples());
    return static_cast<int32_t>(std::clamp<intptr_t>(at / static_cast<intptr_t>(sizeof(float)), -kGuardSamples,
                                                     kBufferLength + kGuardSamples));
  }
  // The pages wholly past a block of `n` samples read-only (and watched)
  // until written. A page a block needs is opened at once; pages past the
  // blocks are closed again only to the longest of the last 16 blocks: a
  // page closed costs a system call, one left open a compare of its bytes
  // after each block (block sizes that keep changing, as a legal driver's
  // do, would cost more in calls than the compare saves). For the same
  // reason a buffer is watched from its object's 16th block on: most
  // objects a validator makes live a few blocks.
  static constexpr int kWindow = 16;
  int blocksInWindow = 0;
  std::size_t windowNeeds = 0;  // the most pages a block of the window needed
  void watchPast(int32_t n) {
    if (span.mapping == nullptr) return;
    const auto inner = reinterpret_cast<uintptr_t>(span.mapping) + span.zone;
    const std::size_t page = (reinterpret_cast<uintptr_t>(samples() + n - 1) - inner) / pageBytes() + 1;
    windowNeeds = std::max(windowNeeds, page);
    const bool windowDone = ++blocksInWindow >= kWindow;
    std::size_t from = watchedFrom;
    if (watchedFrom != kWhole && page > watchedFrom) from = page;
    if (windowDone && (watchedFrom == kWhole || windowNeeds < watchedFrom)) from = windowNeeds;
    if (windowDone) blocksInWindow = 0, windowNeeds = 0;
    if (from == watchedFrom) return;
    watchedFrom = watchPages(span, from) ? from : kWhole;
  }
  void unwatch() {
    unwatchPages(span);
    watchedFrom = kWhole;
    blocksInWindow = 0;
    windowNeeds = 0;
  }
};

uint64_t unguardedBuffers() { return g_unguarded; }
void limitGuardedBuffers(std::size_t count) { g_guardedLimit = count; }
std::string unguardedWarning(uint64_t buffers) {
  return std::to_string(buffers) + (buffers == 1 ? " sample buffer has" : " sample buffers have") +
         " no guard pages (the system would map no more, after " + std::to_string(g_guardedMapped) +
         " guarded ones): writes past their ends go unseen";
}

// ---- Timeline -----------------------------------------------------------

namespace {

// True when `stamp` lies before `now` on the wrapping 32-bit sample clock.
// A stamp the clock has passed: the SDK's reading of the circle, so that
// both sides agree on every stamp, half the circle behind included.
bool before(uint32_t stamp, uint32_t now) { return !qnClockAtOrAfter(stamp, now); }

}  // namespace

uint64_t Timeline::dueTime(uint32_t stamp) const {
  // Late events go now; the clock never runs backwards.
  return before(stamp, m_clock) ? m_now : m_now + (stamp - m_clock);
}

bool Timeline::schedule(AudioObject& object, const QNTimedEvent& event, const ValueWrite& write) {
  if (m_events.size() - m_closedEvents >= kEventsKept) return false;
  m_events.push_back(Pending{dueTime(event.time_stamp), m_scheduled++, &object, event, write});
  std::push_heap(m_events.begin(), m_events.end(), later);
  ++object.m_pendingEvents;
  return true;
}

void Timeline::setClock(uint32_t clock) {
  moveTo(clock);
  // Due times are counted from the clock: measure them again from the new one.
  for (Pending& p : m_events) p.due = dueTime(p.event.time_stamp);
  std::make_heap(m_events.begin(), m_events.end(), later);
}

void Timeline::closed(const AudioObject& object) {
  m_closedEvents += object.m_pendingEvents;
  if (m_closedEvents > m_events.size() / 2) dropClosed();
}

void Timeline::dropClosed() {
  const auto gone = std::remove_if(m_events.begin(), m_events.end(), [](const Pending& p) {
    if (p.object->alive()) return false;
    --p.object->m_pendingEvents;
    return true;
  });
  m_events.erase(gone, m_events.end());
  std::make_heap(m_events.begin(), m_events.end(), later);
  m_closedEvents = 0;
}

void Timeline::dropClosedAtFront() {
  while (!m_events.empty() && !m_events.front().object->alive()) {
    std::pop_heap(m_events.begin(), m_events.end(), later);
    --m_events.back().object->m_pendingEvents;
    m_events.pop_back();
    --m_closedEvents;
  }
}

uint64_t Timeline::nextDue() {
  dropClosedAtFront();
  return m_events.empty() ? UINT64_MAX : m_events.front().due;
}

void Timeline::deliverDue(uint64_t end, bool atEnd) {
  // Events that a delivery schedules within the span come out of the heap
  // in their turn.
  for (dropClosedAtFront();
       !m_events.empty() && (m_events.front().due < end || (atEnd && m_events.front().due == end));
       dropClosedAtFront()) {
    std::pop_heap(m_events.begin(), m_events.end(), later);
    const Pending next = m_events.back();
    m_events.pop_back();
    --next.object->m_pendingEvents;
    moveTo(std::max(m_now, next.due));
    if (next.write.where != nullptr && next.object->alive())
      std::memcpy(next.write.where, next.write.value, next.write.bytes);
    next.object->deliver(next.event);
  }
}

void Timeline::advance(uint32_t samples) {
  const uint64_t end = m_now + samples;
  deliverDue(end, true);
  moveTo(end);
}

void Timeline::moveTo(uint64_t now) {
  m_now = now;
  m_clock = static_cast<uint32_t>(now);
}

std::vector<QNTimedEvent> Timeline::pendingOf(const AudioObject& object) const {
  std::vector<Pending> mine;
  for (const Pending& p : m_events)
    if (p.object == &object) mine.push_back(p);
  std::sort(mine.begin(), mine.end(), [](const Pending& a, const Pending& b) { return later(b, a); });
  std::vector<QNTimedEvent> events;
  for (const Pending& p : mine) events.push_back(p.event);
  return events;
}


// ---- AudioObject --------------------------------------------------------

std::vector<QNTimedEvent> AudioObject::pendingEvents() const { return host().timeline().pendingOf(*this); }

void AudioObject::process() {
  if (!alive()) return;
  Host& h = host();
  Call call;
  call.entry = Entry::Process;
  call.side = Side::Audio;
  call.object = id();
  call.depth = h.m_depth;
  h.record(call);
  ++h.m_depth;
  realtime::enter(realtime::Entry::Process, __builtin_frame_address(0),
                  reinterpret_cast<const void*>(audioRecord()->process));
  const EntryDamage damage = callProcessEntry(audioRecord()->process, audioRecord()->object);
  realtime::leave();
  --h.m_depth;
  if (!damage.clean()) h.noteDamage("process", damage);
}

void AudioObject::deliver(const QNTimedEvent& event) {
  if (!alive()) return;
  Host& h = host();
  Call call;
  call.entry = Entry::Event;
  call.side = Side::Audio;
  call.object = id();
  call.depth = h.m_depth;
  call.event = event;
  h.record(call);
  // The module may keep nothing of it past the call.
  QNTimedEvent copy = event;
  m_enteredSinceCheck = true;
  ++h.m_depth;
  realtime::enter(realtime::Entry::Event, __builtin_frame_address(0),
                  reinterpret_cast<const void*>(audioRecord()->event_handler));
  const EntryDamage damage = callEventEntry(audioRecord()->event_handler, audioRecord()->object, &copy);
  realtime::leave();
  --h.m_depth;
  if (!damage.clean()) h.noteDamage("event_handler", damage);
}

AudioObject::AudioObject(Host& host, int id, void* record, uint64_t guardSeed)
    : Object(host, id, Side::Audio, record), m_guardSeed(guardSeed) {}

float* AudioObject::samples(int32_t pin) {
  if (pin < 0 || pin >= host().pinCount() || !alive()) return nullptr;
  std::unique_ptr<Buffer>& b = m_buffers[pin];
  if (!b) {
    b = std::make_unique<Buffer>();
    const PinInfo* info = host().audioPin(pin);
    b->direction = info != nullptr ? info->direction : 0;
    b->pattern = patternOf(m_guardSeed, pin, b->direction);
    Closed reused;
    if (takePages(b->pattern, b->span, reused)) {
      installFaultHandler();
      const std::string label = "pin " + std::to_string(pin) +
                                // (The line reaches a terminal: the module's bytes as one may show them.)
                                (info != nullptr && info->named ? " \"" + printableText(info->name) + "\"" : std::string()) +
                                " of audio object " + std::to_string(id());
      nameSpan(b->span, b->samples(), kBufferLength, label.c_str());
    } else {
      b->heap.reset(new float[kStored]);
      ++g_unguarded;
    }
    if (reused.pattern == b->pattern) b->restore(0, reused.written);
    else std::memcpy(b->stored(), b->pattern.data(), kStored * sizeof(float));
    // The block the module knows of is its own: a buffer first asked for
    // inside a block, or before any, may be written that far; an input's
    // asked for inside a block holds the block's samples, as if it had been
    // there when the inputs were filled.
    b->guardedFrom = currentBlock();
    if (m_filling != nullptr && *m_filling && b->direction == DR_IN && info != nullptr)
      (*m_filling)(pin, bufferStart, b->samples(), m_block);
    b->closeGuards();
    if (m_made.size() <= static_cast<std::size_t>(pin)) m_made.resize(static_cast<std::size_t>(pin) + 1, nullptr);
    m_made[static_cast<std::size_t>(pin)] = b->samples();
  }
  return b->samples();
}

namespace {

// Whether sample `k` of `s` still holds the block checks' mark.
bool marked(const float* s, int32_t k) {
  uint32_t bits = 0;
  std::memcpy(&bits, s + k, sizeof bits);
  return bits == kUnwrittenBits;
}

// The first of `n` samples that still holds the mark, or -1: in stretches
// without a branch a sample, as nearly every block has none.
int32_t firstMarked(const float* s, int32_t n) {
  constexpr int32_t kStretch = 64;
  for (int32_t from = 0; from < n; from += kStretch) {
    const int32_t to = std::min(n, from + kStretch);
    bool any = false;
    for (int32_t k = from; k < to; ++k) any |= marked(s, k);
    if (!any) continue;
    for (int32_t k = from; k < to; ++k)
      if (marked(s, k)) return k;
  }
  return -1;
}

}  // namespace

void AudioObject::beforeChecked(int32_t n) {
  float mark = 0.0f;
  std::memcpy(&mark, &kUnwrittenBits, sizeof mark);  // (a quiet NaN: copies keep its bits)
  for (auto& [pin, buffer] : m_buffers) {
    Buffer& b = *buffer;
    if (b.direction == DR_OUT) std::fill_n(b.samples(), n, mark);
    else b.fed.assign(b.samples(), b.samples() + n);
  }
}

void AudioObject::afterChecked(int32_t n, uint32_t clock) {
  Host::BlockChecks& checks = host().blockChecks;
  bool unwritten = false, inputWritten = false;
  for (auto& [pin, buffer] : m_buffers) {
    const Buffer& b = *buffer;
    if (host().audioPin(pin) == nullptr) continue;
    const bool output = b.direction == DR_OUT;
    int32_t at = -1;
    if (output) {
      at = firstMarked(b.samples(), n);
    } else {
      // (An input left as it was, the usual case, in one comparison.)
      const auto kept = static_cast<int32_t>(std::min(static_cast<std::size_t>(n), b.fed.size()));
      if (kept > 0 && std::memcmp(b.samples(), b.fed.data(), static_cast<std::size_t>(kept) * sizeof(float)) != 0)
        for (int32_t k = 0; k < kept && at < 0; ++k)
          if (std::memcmp(b.samples() + k, b.fed.data() + k, sizeof(float)) != 0) at = k;
    }
    if (at < 0) continue;
    BlockFault& first = output ? checks.unwritten : checks.inputWritten;
    if (first.pin < 0) first = BlockFault{pin, at, n, clock};
    (output ? unwritten : inputWritten) = true;
  }
  checks.unwrittenBlocks += unwritten ? 1 : 0;
  checks.inputWrittenBlocks += inputWritten ? 1 : 0;
}

int32_t AudioObject::firstUnwritten(int32_t pin, int32_t n) const {
  const auto found = m_buffers.find(pin);
  if (found == m_buffers.end() || found->second->retired) return -1;
  const Buffer& b = *found->second;
  for (int32_t k = 0; k < std::min(n, kBufferLength); ++k)
    if (b.intact(k, k + 1)) return k;
  return -1;
}

int32_t AudioObject::currentBlock() const {
  return m_block > 0 ? m_block : std::clamp<int32_t>(m_announced, 1, kBufferLength);
}

void AudioObject::setGuardSeed(uint64_t seed) {
  m_guardSeed = seed;
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (b.retired) continue;
    b.pattern = patternOf(seed, entry.first, b.direction);
    b.unwatch();  // (watched again at the next block)
    b.openGuards();
    std::memcpy(b.stored(), b.pattern.data(), kGuardBytes);
    b.restore(b.guardedFrom, kBufferLength + kGuardSamples);
    b.closeGuards();
  }
}

void AudioObject::retireBuffers() {
  // What close wrote outside the block counts too; and what is not the
  // pattern now lies below `guardedFrom`, for the span's next use.
  checkGuards();
  std::deque<Closed>& closed = closedBuffers();
  const bool seal = host().sealClosedBuffers;
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    // (The host keeps closed objects: their copies of a block go now.)
    std::vector<float>().swap(b.fed);
    if (b.retired || b.span.mapping == nullptr) continue;
    b.unwatch();
    b.openGuards();
    b.retired = true;
    if (!seal) {
      unnameSpan(b.span);
      openSpans().push_back(Closed{b.span, b.pattern, b.guardedFrom});
      continue;
    }
    sealGuarded(b.span);
    markSpanClosed(b.span);
    closed.push_back(Closed{b.span, b.pattern, b.guardedFrom});
  }
}

AudioObject::~AudioObject() {
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (b.retired) continue;  // the closed spans keep it
    // Handed back open: the allocator may give the memory to anyone.
    b.unwatch();
    b.openGuards();
    if (b.span.mapping != nullptr) {
      unnameSpan(b.span);
      unmapGuarded(b.span);
      --g_guardedMapped;
    }
  }
}

void AudioObject::run(uint64_t samples, int32_t blockSize, const FillInput& fill, const TakeOutput& take,
                      const std::function<void()>& afterBlock) {
  Timeline& time = host().timeline();
  const int32_t block = std::clamp<int32_t>(blockSize, 1, kBufferLength);
  uint64_t left = samples;
  while (left > 0 && alive()) {
    uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(block));
    // Split at the next event due inside the block.
    const uint64_t due = time.nextDue();
    if (due > time.now() && due < time.now() + n) n = due - time.now();
    runBlock(static_cast<int32_t>(n), fill, take);
    left -= n;
    if (afterBlock) afterBlock();
  }
  // What the events after the last block left.
  if (alive() && m_enteredSinceCheck) checkGuards();
  // Whatever is left falls due once the samples have passed.
  if (left > 0) time.advance(static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)));
}

void AudioObject::runBlock(int32_t n, const FillInput& fill, const TakeOutput& take) {
  Host& h = host();
  Timeline& time = h.timeline();
  const uint32_t clock = time.clock();
  // What the calls since the last block (events, opcodes) wrote outside it.
  if (m_enteredSinceCheck) checkGuards();
  m_block = n;
  // Inputs first, so that an event due at the block's first sample sees
  // them; past the block every buffer holds its pattern again.
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    b.restore(n, b.guardedFrom);
    b.guardedFrom = n;
    b.watchPast(n);
    if (fill && b.direction == DR_IN && h.audioPin(entry.first) != nullptr) fill(entry.first, clock, b.samples(), n);
  }
  bufferStart = clock;
  m_filling = &fill;
  time.deliverDue(time.now(), true);
  if (alive() && m_announced != n) dispatch(MOD_BLOCK_SIZE, 0, n);
  const bool checked = h.blockChecks.on;
  if (checked) beforeChecked(n);
  if (alive()) process();
  m_filling = nullptr;
  if (!alive()) return;
  if (checked) afterChecked(n, clock);
  checkGuards();
  if (take) {
    for (auto& entry : m_buffers)
      if (entry.second->direction == DR_OUT && h.audioPin(entry.first) != nullptr)
        take(entry.first, clock, entry.second->samples(), n);
  }
  // Events the block scheduled inside itself, then the clock at the next block.
  const uint64_t end = time.now() + static_cast<uint64_t>(n);
  time.deliverDue(end, false);
  time.moveTo(end);
}

void AudioObject::checkGuards() {
  m_enteredSinceCheck = false;
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (b.retired) continue;
    b.openGuards();
    // The stray sample nearest the block on each side, if any.
    auto note = [&](int32_t at) {
      ++m_strayWriteCount;
      if (m_strayWrites.size() < kStrayWritesKept)
        m_strayWrites.push_back(StrayWrite{entry.first, at, m_block, bufferStart});
    };
    if (!b.intact(-kGuardSamples, 0)) {
      for (int32_t k = -1; k >= -kGuardSamples; --k)
        if (!b.intact(k, k + 1)) {
          note(k);
          break;
        }
      b.restore(-kGuardSamples, 0);
    }
    // Past the block: the pages open compared whole, of those watched the
    // ones written (each put back and closed again).
    const int32_t end = kBufferLength + kGuardSamples;
    bool noted = false;
    auto compare = [&](int32_t from, int32_t to) {
      if (from >= to || b.intact(from, to)) return;
      for (int32_t k = from; k < to && !noted; ++k)
        if (!b.intact(k, k + 1)) {
          note(k);
          noted = true;
        }
      b.restore(from, to);
    };
    if (b.watchedFrom == Buffer::kWhole) {
      compare(b.guardedFrom, end);
    } else {
      compare(b.guardedFrom, std::max(b.guardedFrom, b.firstOnPage(b.watchedFrom)));
      const uint32_t written = writtenPages(b.span);
      for (std::size_t page = b.watchedFrom; page < 32; ++page)
        if ((written >> page & 1u) != 0)
          compare(std::max(b.guardedFrom, b.firstOnPage(page)), std::min(end, b.firstOnPage(page + 1)));
      if (written != 0 && !closeWrittenPages(b.span)) b.watchedFrom = Buffer::kWhole;
    }
    b.closeGuards();
  }
}

}  // namespace refhost
