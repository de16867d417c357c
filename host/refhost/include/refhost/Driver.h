// Drives a module as a legal host would, with hostile numbers: random pin
// changes with NaNs, infinities, denormals, extremes and every kind of bool
// word; random orders of the opcodes of both dispatch tables; events
// delivered at their own time stamps, and only the call events the module
// scheduled itself. What the format treats as a host's programming error
// (audio opcodes 7 and 10, an event off its time stamp, a call event the
// module did not schedule) is never sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "refhost/Host.h"

namespace refhost {

// Where the driver's choices come from.
class Entropy {
 public:
  virtual ~Entropy() = default;
  virtual uint32_t next() = 0;
  // 0 to n-1 (0 for n == 0).
  uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
};

// A reproducible stream from a seed, the same on every platform.
class SeededEntropy final : public Entropy {
 public:
  explicit SeededEntropy(uint64_t seed) : m_state(seed) {}
  uint32_t next() override;

 private:
  uint64_t m_state;
};

// The bytes of a fuzzer's input, four at a time; zeros once they run out.
class ByteEntropy final : public Entropy {
 public:
  ByteEntropy(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  uint32_t next() override;
  bool exhausted() const { return m_at >= m_size; }

 private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// Bits of a hostile float: NaNs (quiet, signalling, with payloads),
// infinities, signed zeros, denormals, extremes, powers of two around the
// float and int32 limits, or anything at all.
uint32_t hostileFloatBits(Entropy& e);
// A hostile 32-bit word for a bool or integer pin.
uint32_t hostileWord(Entropy& e);

class LegalDriver {
 public:
  // Keeps at most `maxObjects` objects of each kind alive at a time.
  LegalDriver(Host& host, Entropy& entropy, int maxObjects = 3);
  ~LegalDriver();
  LegalDriver(const LegalDriver&) = delete;
  LegalDriver& operator=(const LegalDriver&) = delete;

  // One random legal action.
  void step();
  // Closes every object it made.
  void finish();

  // Answers that broke the format (an unknown opcode answering non-zero, a
  // close answering other than 1), counted as the driver goes.
  int wrongAnswers() const { return m_wrongAnswers; }

 private:
  AudioObject* pickAudio();
  GuiObject* pickGui();
  void guiPinChange();
  void guiOpcode();
  void audioOpcode();
  void processAndAdvance();
  void hostEvent();
  void closeOne();
  int32_t blockSize();

  Host& m_host;
  Entropy& m_e;
  int m_max;
  std::vector<AudioObject*> m_audio;
  std::vector<GuiObject*> m_gui;
  std::vector<unsigned char> m_scratch;  // what every pointer argument points to
  // Hostile samples drawn once, from a seed the entropy gives: a block's
  // changing input is a slice of them at a place the entropy picks, so
  // that filling costs a copy, not a draw a sample.
  std::vector<uint32_t> m_hostileSamples;
  int m_wrongAnswers = 0;
};

}  // namespace refhost
