// Mono WAV files, as the tools read input signals and write output pins:
// 32-bit float and 16-bit PCM samples, little-endian RIFF. A small reader
// and writer of their own, because no maintained library serves both the
// native and the 32-bit Windows builds here.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace refhost {

struct WavData {
  uint32_t sampleRate = 0;
  std::vector<float> samples;  // PCM scaled to -1 .. 1
};

// Reads a mono file of 32-bit float or 16-bit PCM samples. False and a
// one-line reason naming the file otherwise (other layouts included).
bool readWav(const std::string& path, WavData& out, std::string& error);

// The same file read as it is played: the header checked at open, the
// samples a stretch at a time, so that a file of any length takes a fixed
// amount of memory.
class WavReader {
 public:
  // False and a one-line reason naming the file, as readWav's.
  bool open(const std::string& path, std::string& error);
  uint32_t sampleRate() const { return m_rate; }
  uint64_t size() const { return m_count; }
  // Sample k; 0 past the end, and where the file can no longer be read.
  float at(uint64_t k);

 private:
  std::ifstream m_in;
  uint32_t m_rate = 0;
  uint64_t m_dataAt = 0, m_count = 0;
  bool m_float = false;
  std::vector<float> m_stretch;
  uint64_t m_stretchFrom = 0;
};

// Writes 32-bit float samples as they come, so that a long run keeps no
// samples in memory; the header's sizes are filled in by finish().
class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() { finish(); }

  bool open(const std::string& path, uint32_t sampleRate);
  void write(const float* samples, std::size_t n);
  // Completes the header; false when anything could not be written.
  bool finish();
  bool isOpen() const { return m_out.is_open(); }

 private:
  std::ofstream m_out;
  uint64_t m_samples = 0;
  bool m_failed = false;
};

}  // namespace refhost
