/*
 * Reads and writes mono WAV files without holding a whole signal in memory. WavReader::open walks
 * the chunks up to the first data chunk and notes where the samples lie, and at() then loads a
 * stretch whenever the sample asked for is outside the one it holds. readWav is a loop over that
 * reader. WavWriter::open writes a header with sizes of 0, write() appends and counts samples, and
 * finish() goes back to fill in the sizes, so it must come last.
 */
#include "refhost/Wav.h"

#include <cstring>
#include <filesystem>

#include "refhost/Files.h"

namespace refhost {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// A float file's header: RIFF, a format chunk with its extension size (0),
// the fact chunk with the sample count that formats other than PCM carry,
// then the data chunk's header.
constexpr std::size_t kHeaderBytes = 58;
// 12 bytes of RIFF header and 26 of format chunk put "fact" at 38, its count 8 bytes further on;
// "data" follows at 50, with its size at 54.
constexpr std::size_t kFactCountAt = 46;
constexpr std::size_t kDataSizeAt = 54;
// RIFF sizes are 32 bits: what one file can hold.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const unsigned char* p) {
  // Widened before shifting, since a byte of 0x80 or more shifted by 24 would overflow a signed
  // int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

void header(unsigned char (&h)[kHeaderBytes], uint32_t rate) {
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8-byte chunk header. Until finish() runs, the file describes
  // itself as holding no samples.
  put32(h + 4, kHeaderBytes - 8);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 18);
  put16(h + 20, kFormatFloat);
  put16(h + 22, 1);  // mono
  put32(h + 24, rate);
  // Bytes per second: one channel of 4-byte samples, so 48000 gives 192000.
  put32(h + 28, rate * 4);
  put16(h + 32, 4);
  put16(h + 34, 32);
  put16(h + 36, 0);  // no extension
  std::memcpy(h + 38, "fact", 4);
  put32(h + 42, 4);
  put32(h + kFactCountAt, 0);
  std::memcpy(h + 50, "data", 4);
  put32(h + kDataSizeAt, 0);
}

}  // namespace

bool WavReader::open(const std::string& path, std::string& error) {
  auto fail = [&](const std::string& why) {
    error = "cannot read WAV '" + path + "': " + why;
    m_in.close();
    return false;
  };
  std::string full;
  // Keeps only the reason from resolveFile's message, as fail() adds its own beginning. It
  // searches from the end because the path may contain ": " too.
  if (!resolveFile(path, full, error)) return fail(error.substr(error.rfind(": ") + 2));
  std::error_code failed;
  const uint64_t fileSize = std::filesystem::file_size(nativePath(full), failed);
  if (failed) return fail("cannot tell its size");
  m_in.open(nativePath(full), std::ios::binary);
  unsigned char riff[12];
  if (!m_in || !m_in.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return fail("not a RIFF WAVE file");
  uint16_t format = 0, channels = 0, bits = 0;
  bool haveFormat = false;
  uint64_t at = 12;
  while (at + 8 <= fileSize) {
    unsigned char chunk[8];
    m_in.seekg(static_cast<std::streamoff>(at));
    if (!m_in.read(reinterpret_cast<char*>(chunk), 8)) return fail("read error");
    const uint32_t size = u32(chunk + 4);
    const uint64_t body = at + 8;
    // The loop condition keeps `body` within the file, so the subtraction cannot wrap.
    if (size > fileSize - body) return fail("truncated chunk '" + std::string(chunk, chunk + 4) + "'");
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) return fail("short format chunk");
      unsigned char f[40] = {};
      // Reads no more than `f` holds; the zeros stay where a chunk is shorter than 40 bytes.
      if (!m_in.read(reinterpret_cast<char*>(f), size < 40 ? size : 40)) return fail("read error");
      format = u16(f);
      channels = u16(f + 2);
      m_rate = u32(f + 4);
      bits = u16(f + 14);
      // The extensible form names its real format in the first two bytes of its GUID.
      if (format == kFormatExtensible && size >= 40) format = u16(f + 24);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return fail("data before the format chunk");
      if (channels != 1) return fail(std::to_string(channels) + " channels; only mono files are read");
      if (m_rate == 0) return fail("sample rate 0");
      if (format == kFormatFloat && bits == 32) {
        m_float = true;
        // Rounds down, so bytes left over at the end that make no whole sample are ignored.
        m_count = size / 4;
      } else if (format == kFormatPcm && bits == 16) {
        m_float = false;
        m_count = size / 2;
      } else {
        return fail("format " + std::to_string(format) + " with " + std::to_string(bits) +
                    "-bit samples; only 32-bit float and 16-bit PCM are read");
      }
      m_dataAt = body;
      // Samples kept from a file opened before must not answer for this one.
      m_stretch.clear();
      return true;
    }
    // A chunk of 5 bytes at 12 ends at 25, so the next begins at 26.
    at = body + size + (size & 1u);  // chunks are padded to an even length
  }
  return fail(haveFormat ? "no data chunk" : "no format chunk");
}

float WavReader::at(uint64_t k) {
  if (k >= m_count) return 0.0f;
  // The first test keeps the subtraction from wrapping. An empty stretch has size 0 and so always
  // loads.
  if (k < m_stretchFrom || k - m_stretchFrom >= m_stretch.size()) {
    constexpr uint64_t kStretch = 65536;
    // The stretch begins at `k` itself, so reading forward loads once every 65536 samples, while
    // stepping back before its start loads again.
    const uint64_t n = m_count - k < kStretch ? m_count - k : kStretch;
    const unsigned width = m_float ? 4 : 2;
    std::vector<unsigned char> raw(static_cast<std::size_t>(n * width));
    // A read that failed earlier leaves the stream in a state where seekg would fail too.
    m_in.clear();
    m_in.seekg(static_cast<std::streamoff>(m_dataAt + k * width));
    if (!m_in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()))) {
      m_stretch.clear();
      return 0.0f;
    }
    m_stretch.resize(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < m_stretch.size(); ++j) {
      if (m_float) {
        const uint32_t bitsOf = u32(raw.data() + 4 * j);
        std::memcpy(&m_stretch[j], &bitsOf, 4);
      } else {
        // Through int16_t to recover the sign: 0x8000 becomes -1.0 and 0x7FFF just under 1.
        m_stretch[j] = static_cast<float>(static_cast<int16_t>(u16(raw.data() + 2 * j))) / 32768.0f;
      }
    }
    m_stretchFrom = k;
  }
  return m_stretch[static_cast<std::size_t>(k - m_stretchFrom)];
}

bool readWav(const std::string& path, WavData& out, std::string& error) {
  WavReader reader;
  if (!reader.open(path, error)) return false;
  out.sampleRate = reader.sampleRate();
  out.samples.resize(static_cast<std::size_t>(reader.size()));
  for (uint64_t k = 0; k < reader.size(); ++k) out.samples[static_cast<std::size_t>(k)] = reader.at(k);
  return true;
}

bool WavWriter::open(const std::string& path, uint32_t sampleRate) {
  m_out.open(nativePath(path), std::ios::binary | std::ios::trunc);
  if (!m_out) return false;
  unsigned char h[kHeaderBytes];
  header(h, sampleRate);
  m_out.write(reinterpret_cast<const char*>(h), sizeof h);
  m_samples = 0;
  m_failed = !m_out;
  return !m_failed;
}

void WavWriter::write(const float* samples, std::size_t n) {
  if (!m_out.is_open() || n == 0) return;
  // A block that would pass the 32-bit limit is dropped whole and not counted, so the sizes still
  // match the file. The caller learns of it from finish().
  if ((m_samples + n) * 4 > kMaxDataBytes) {
    m_failed = true;
    return;
  }
  // The floats go out as they lie in memory, which matches the format on a little-endian machine.
  m_out.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(n * sizeof(float)));
  m_samples += n;
}

bool WavWriter::finish() {
  // A second call, such as the destructor's, changes nothing and gives the earlier result.
  if (!m_out.is_open()) return !m_failed;
  const auto dataBytes = static_cast<uint32_t>(m_samples * 4);
  // Only the sizes and the count change; open wrote the rest.
  const auto put = [this](std::streamoff at, uint32_t v) {
    unsigned char bytes[4];
    put32(bytes, v);
    m_out.seekp(at);
    m_out.write(reinterpret_cast<const char*>(bytes), 4);
  };
  // For 100 samples the data size is 400 and the RIFF size 450, in a file of 458 bytes.
  put(4, static_cast<uint32_t>(kHeaderBytes - 8) + dataBytes);
  put(kFactCountAt, static_cast<uint32_t>(m_samples));
  put(kDataSizeAt, dataBytes);
  m_out.close();
  // Checked after closing, so a failure of the last flush counts; stream errors stay set, so those
  // from write() show here as well.
  m_failed = m_failed || m_out.fail();
  return !m_failed;
}

}  // namespace refhost
