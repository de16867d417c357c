// The reference host's audio model (see AudioObject in Host.h): sample
// buffers with guard samples, blocks split at events, and the check for
// writes outside the block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "GuardMemory.h"
#include "qnhost/Host.h"

namespace qnhost {
namespace {

// A quiet NaN with a payload arithmetic does not produce: what a guard
// sample holds. Compared as bits, never as a float.
constexpr uint32_t kGuardBits = 0x7FC0FACEu;
constexpr std::size_t kStored = kGuardSamples + kBufferLength + kGuardSamples;
constexpr std::size_t kGuardBytes = kGuardSamples * sizeof(float);

// As many guard samples as a buffer and its guards hold: fills and checks
// are one copy and one comparison each (a sample at a time costs a block's
// worth of calls under the memory checkers).
const uint32_t* guardSamples() {
  static const std::vector<uint32_t> all(kStored, kGuardBits);
  return all.data();
}

void fillGuard(float* from, std::size_t n) { std::memcpy(from, guardSamples(), n * sizeof(float)); }

bool allGuard(const float* from, std::size_t n) { return std::memcmp(from, guardSamples(), n * sizeof(float)) == 0; }

bool isGuard(const float* at) { return allGuard(at, 1); }

}  // namespace

float* AudioObject::samples(int32_t pin) {
  if (pin < 0 || pin >= host().pinCount()) return nullptr;
  std::unique_ptr<float[]>& stored = m_buffers[pin];
  if (!stored) {
    stored.reset(new float[kStored]);
    fillGuard(stored.get(), kGuardSamples);
    std::fill(stored.get() + kGuardSamples, stored.get() + kGuardSamples + kBufferLength, 0.0f);
    fillGuard(stored.get() + kGuardSamples + kBufferLength, kGuardSamples);
    closeGuard(stored.get(), kGuardBytes);
    closeGuard(stored.get() + kGuardSamples + kBufferLength, kGuardBytes);
  }
  return stored.get() + kGuardSamples;
}

AudioObject::~AudioObject() {
  // Handed back open: the allocator may give the memory to anyone.
  for (auto& entry : m_buffers) {
    openGuard(entry.second.get(), kGuardBytes);
    openGuard(entry.second.get() + kGuardSamples + kBufferLength, kGuardBytes);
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
  // Whatever is left falls due once the samples have passed.
  if (left > 0) h.advance(static_cast<uint32_t>(std::min<uint64_t>(left, UINT32_MAX)));
}

void AudioObject::runBlock(int32_t n, const FillInput& fill, const TakeOutput& take) {
  Host& h = host();
  const uint32_t clock = h.m_clock;
  // Inputs first, so that an event due at the block's first sample sees them.
  if (fill) {
    for (auto& entry : m_buffers) {
      const PinInfo* pin = h.audioPin(entry.first);
      if (pin != nullptr && pin->direction == DR_IN) fill(entry.first, clock, entry.second.get() + kGuardSamples, n);
    }
  }
  bufferStart = clock;
  h.deliverDue(h.m_now, true);
  if (!alive()) return;
  if (audioRecord()->block_size != n) dispatch(MOD_BLOCK_SIZE, 0, n);
  if (!alive()) return;
  // Everything past the block is guard, in every buffer (including one the
  // module asked for while the block was set up).
  for (auto& entry : m_buffers)
    fillGuard(entry.second.get() + kGuardSamples + n, static_cast<std::size_t>(kBufferLength - n));
  process();
  if (!alive()) return;
  checkGuards(n);
  if (take) {
    for (auto& entry : m_buffers) {
      const PinInfo* pin = h.audioPin(entry.first);
      if (pin != nullptr && pin->direction == DR_OUT)
        take(entry.first, clock, entry.second.get() + kGuardSamples, n);
    }
  }
  // Events the block scheduled inside itself, then the clock at the next block.
  const uint64_t end = h.m_now + static_cast<uint64_t>(n);
  h.deliverDue(end, false);
  h.m_now = end;
  h.m_clock = static_cast<uint32_t>(end);
}

void AudioObject::checkGuards(int32_t n) {
  for (auto& entry : m_buffers) {
    float* stored = entry.second.get();
    float* buffer = stored + kGuardSamples;
    openGuard(stored, kGuardBytes);
    openGuard(buffer + kBufferLength, kGuardBytes);
    // The stray sample nearest the block on each side, if any.
    auto note = [&](int32_t at) {
      ++m_strayWriteCount;
      if (m_strayWrites.size() < kStrayWritesKept) m_strayWrites.push_back(StrayWrite{entry.first, at, n, bufferStart});
    };
    if (!allGuard(stored, kGuardSamples)) {
      for (int32_t k = -1; k >= -kGuardSamples; --k)
        if (!isGuard(buffer + k)) {
          note(k);
          break;
        }
    }
    const auto tail = static_cast<std::size_t>(kBufferLength + kGuardSamples - n);
    if (!allGuard(buffer + n, tail)) {
      for (int32_t k = n; k < kBufferLength + kGuardSamples; ++k)
        if (!isGuard(buffer + k)) {
          note(k);
          break;
        }
    }
    fillGuard(stored, kGuardSamples);
    fillGuard(buffer + kBufferLength, kGuardSamples);
    closeGuard(stored, kGuardBytes);
    closeGuard(buffer + kBufferLength, kGuardBytes);
  }
}

}  // namespace qnhost
