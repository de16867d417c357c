// The reference host's audio model (see AudioObject in Host.h): sample
// buffers on guarded pages, guard patterns seeded per object, blocks split
// at events, and the check for writes outside the block.
#include <algorithm>
#include <cstring>
#include <deque>

#include "GuardMemory.h"
#include "Pages.h"
#include "qnhost/Bits.h"
#include "qnhost/Host.h"

namespace qnhost {
namespace {

constexpr std::size_t kStored = kGuardSamples + kBufferLength + kGuardSamples;
constexpr std::size_t kGuardBytes = kGuardSamples * sizeof(float);

// A closed object's buffers stay sealed this long (the most recent ones),
// so that a module writing into one after close faults with a name.
// Process-wide: the spans outlive the objects and their hosts.
constexpr std::size_t kClosedBuffersKept = 256;
std::deque<PageSpan>& closedBuffers() {
  static std::deque<PageSpan> spans;
  return spans;
}

// The guard bits at each stored position: finite, normal numbers of either
// sign and of magnitudes from 2^-8 to 2^21, different for each seed, pin,
// direction and position, so no arithmetic on a module's own inputs lands
// on them by chance, and large enough that a read of one shows in any sum
// with a signal.
void makePattern(uint64_t seed, int32_t pin, int32_t direction, uint32_t* out) {
  uint64_t state = seed ^ (static_cast<uint64_t>(pin) + 1) * 0xD6E8FEB86659FD93ull ^
                   (static_cast<uint64_t>(direction) + 1) * 0xA0761D6478BD642Full;
  for (std::size_t k = 0; k < kStored; ++k) {
    const uint64_t h = splitmix64(state);
    const auto exponent = static_cast<uint32_t>(127 - 8 + (h >> 40) % 29);
    out[k] = (static_cast<uint32_t>(h) & 0x807FFFFFu) | (exponent << 23);
  }
}

}  // namespace

// One pin's samples with their guards: kGuardSamples + kBufferLength +
// kGuardSamples floats, on pages of their own between two inaccessible
// ones (on the heap where the system gives no such pages).
struct AudioObject::Buffer {
  PageSpan span;
  std::unique_ptr<float[]> heap;
  std::unique_ptr<uint32_t[]> pattern{new uint32_t[kStored]};  // what each stored position holds unwritten
  int32_t direction = 0;
  // From this sample to the end, and before sample 0, the buffer holds its
  // pattern: the block's samples lie below it.
  int32_t guardedFrom = 0;
  bool retired = false;

  float* stored() const { return span.first != nullptr ? span.first : heap.get(); }
  float* samples() const { return stored() + kGuardSamples; }
  const uint32_t* expected(int32_t from) const { return pattern.get() + kGuardSamples + from; }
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
};

AudioObject::AudioObject(Host& host, int id, void* record, uint64_t guardSeed)
    : Object(host, id, Side::Audio, record), m_guardSeed(guardSeed) {}

float* AudioObject::samples(int32_t pin) {
  if (pin < 0 || pin >= host().pinCount() || !alive()) return nullptr;
  std::unique_ptr<Buffer>& b = m_buffers[pin];
  if (!b) {
    b = std::make_unique<Buffer>();
    const PinInfo* info = host().audioPin(pin);
    if (mapGuarded(kStored, b->span)) {
      installFaultHandler();
      const std::string label = "pin " + std::to_string(pin) +
                                (info != nullptr && info->named ? " \"" + info->name + "\"" : std::string()) +
                                " of audio object " + std::to_string(id());
      nameSpan(b->span, b->samples(), kBufferLength, label.c_str());
    } else {
      b->heap.reset(new float[kStored]);
    }
    b->direction = info != nullptr ? info->direction : 0;
    makePattern(m_guardSeed, pin, b->direction, b->pattern.get());
    std::memcpy(b->stored(), b->pattern.get(), kStored * sizeof(float));
    // The block the module knows of is its own: a buffer first asked for
    // inside a block, or before any, may be written that far; an input's
    // asked for inside a block holds the block's samples, as if it had been
    // there when the inputs were filled.
    b->guardedFrom = currentBlock();
    if (m_filling != nullptr && *m_filling && b->direction == DR_IN && info != nullptr)
      (*m_filling)(pin, bufferStart, b->samples(), m_block);
    b->closeGuards();
  }
  return b->samples();
}

int32_t AudioObject::currentBlock() const {
  if (m_block > 0) return m_block;
  const int32_t own = alive() ? audioRecord()->block_size : 0;
  return std::clamp<int32_t>(own, 1, kBufferLength);
}

void AudioObject::setGuardSeed(uint64_t seed) {
  m_guardSeed = seed;
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (b.retired) continue;
    makePattern(seed, entry.first, b.direction, b.pattern.get());
    b.openGuards();
    std::memcpy(b.stored(), b.pattern.get(), kGuardBytes);
    b.restore(b.guardedFrom, kBufferLength + kGuardSamples);
    b.closeGuards();
  }
}

void AudioObject::retireBuffers() {
  std::deque<PageSpan>& closed = closedBuffers();
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (b.retired || b.span.mapping == nullptr) continue;
    b.openGuards();
    sealGuarded(b.span);
    markSpanClosed(b.span);
    b.retired = true;
    closed.push_back(b.span);
    if (closed.size() > kClosedBuffersKept) {
      unnameSpan(closed.front());
      unmapGuarded(closed.front());
      closed.pop_front();
    }
  }
}

AudioObject::~AudioObject() {
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (b.retired) continue;  // the closed spans keep it
    // Handed back open: the allocator may give the memory to anyone.
    b.openGuards();
    if (b.span.mapping != nullptr) {
      unnameSpan(b.span);
      unmapGuarded(b.span);
    }
  }
}

void AudioObject::run(uint64_t samples, int32_t blockSize, const FillInput& fill, const TakeOutput& take) {
  Host& h = host();
  const int32_t block = std::clamp<int32_t>(blockSize, 1, kBufferLength);
  uint64_t left = samples;
  while (left > 0 && alive()) {
    uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(block));
    // Split at the next event due inside the block.
    const uint64_t due = h.nextDue();
    if (due > h.m_now && due < h.m_now + n) n = due - h.m_now;
    runBlock(static_cast<int32_t>(n), fill, take);
    left -= n;
  }
  // What the events after the last block left.
  if (alive()) checkGuards();
  // Whatever is left falls due once the samples have passed.
  if (left > 0) h.advance(static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)));
}

void AudioObject::runBlock(int32_t n, const FillInput& fill, const TakeOutput& take) {
  Host& h = host();
  const uint32_t clock = h.m_clock;
  // What the calls since the last block (events, opcodes) wrote outside it.
  checkGuards();
  m_block = n;
  // Inputs first, so that an event due at the block's first sample sees
  // them; past the block every buffer holds its pattern again.
  for (auto& entry : m_buffers) {
    Buffer& b = *entry.second;
    if (fill && b.direction == DR_IN && h.audioPin(entry.first) != nullptr) fill(entry.first, clock, b.samples(), n);
    b.restore(n, b.guardedFrom);
    b.guardedFrom = n;
  }
  bufferStart = clock;
  m_filling = &fill;
  h.deliverDue(h.m_now, true);
  if (alive() && audioRecord()->block_size != n) dispatch(MOD_BLOCK_SIZE, 0, n);
  if (alive()) process();
  m_filling = nullptr;
  if (!alive()) return;
  checkGuards();
  if (take) {
    for (auto& entry : m_buffers)
      if (entry.second->direction == DR_OUT && h.audioPin(entry.first) != nullptr)
        take(entry.first, clock, entry.second->samples(), n);
  }
  // Events the block scheduled inside itself, then the clock at the next block.
  const uint64_t end = h.m_now + static_cast<uint64_t>(n);
  h.deliverDue(end, false);
  h.m_now = end;
  h.m_clock = static_cast<uint32_t>(end);
}

void AudioObject::checkGuards() {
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
    const int32_t end = kBufferLength + kGuardSamples;
    if (!b.intact(b.guardedFrom, end)) {
      for (int32_t k = b.guardedFrom; k < end; ++k)
        if (!b.intact(k, k + 1)) {
          note(k);
          break;
        }
      b.restore(b.guardedFrom, end);
    }
    b.closeGuards();
  }
}

}  // namespace qnhost
