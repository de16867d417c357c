/*
 * Turns path text into filesystem paths and refuses files before they are used. checkModuleFile
 * first has resolveFile make sure of a regular file and give its absolute path, then has
 * checkImageFile look at the headers there, which hands them to checkElf or checkPe. The checks
 * answer with the reason for a refusal, and an empty text means none was found. refusedOutput
 * stands apart and keeps an output option from naming a module, a script or one of the inputs.
 */
#include "refhost/Files.h"

#include <cctype>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace refhost {
namespace {

// Little-endian fields at any offset; false past the end.
class Bytes {
 public:
  explicit Bytes(std::vector<unsigned char> data) : m_data(std::move(data)) {}
  uint64_t size() const { return m_data.size(); }
  // Subtracts instead of adding `at + n`, which could wrap around for offsets taken from a damaged
  // file.
  bool has(uint64_t at, uint64_t n) const { return at <= size() && n <= size() - at; }
  // Has no bounds check of its own: callers ask has() first.
  uint64_t read(uint64_t at, unsigned width) const {
    uint64_t v = 0;
    for (unsigned k = 0; k < width; ++k) v |= static_cast<uint64_t>(m_data[at + k]) << (8 * k);
    return v;
  }

 private:
  std::vector<unsigned char> m_data;
};

std::string checkElf(const Bytes& b, uint64_t fileSize) {
  if (!b.has(0, 64) || (b.read(4, 1) != 1 && b.read(4, 1) != 2)) return "truncated ELF header";
  if (b.read(5, 1) != 1) return "not a little-endian ELF library";
  const bool wide = b.read(4, 1) == 2;
  const uint64_t phoff = wide ? b.read(32, 8) : b.read(28, 4);
  const uint64_t shoff = wide ? b.read(40, 8) : b.read(32, 4);
  // Header fields sit at different offsets in the two classes, since the 64-bit form has 8-byte
  // addresses and offsets where the 32-bit one has 4.
  const uint64_t phentsize = b.read(wide ? 54 : 42, 2);
  const uint64_t phnum = b.read(wide ? 56 : 44, 2);
  const uint64_t shentsize = b.read(wide ? 58 : 46, 2);
  const uint64_t shnum = b.read(wide ? 60 : 48, 2);
  auto within = [&](uint64_t at, uint64_t n) { return at <= fileSize && n <= fileSize - at; };
  // The program headers must lie in the bytes read as well as in the file, because the loop below
  // reads them. Both factors are 16-bit fields, so the product cannot overflow.
  if (phnum == 0 || !within(phoff, phentsize * phnum) || !b.has(phoff, phentsize * phnum))
    return "truncated: its program headers lie past the end of the file";
  // The section headers are not read here, so lying inside the file is enough. A library stripped
  // of them has a count of 0 and passes.
  if (shnum != 0 && !within(shoff, shentsize * shnum))
    return "truncated: its section headers lie past the end of the file";
  for (uint64_t k = 0; k < phnum; ++k) {
    const uint64_t at = phoff + k * phentsize;
    const uint64_t offset = wide ? b.read(at + 8, 8) : b.read(at + 4, 4);
    // The size in the file, not in memory: the zero-filled tail of a segment has no bytes in the
    // file.
    const uint64_t filesz = wide ? b.read(at + 32, 8) : b.read(at + 16, 4);
    if (!within(offset, filesz)) return "truncated: a segment lies past the end of the file";
  }
  return "";
}

std::string checkPe(const Bytes& b, uint64_t fileSize) {
  if (!b.has(0x3C, 4)) return "truncated DOS header";
  const uint64_t pe = b.read(0x3C, 4);
  if (!b.has(pe, 24) || b.read(pe, 4) != 0x00004550u) return "truncated or not a PE library";
  const uint64_t sections = b.read(pe + 6, 2);
  const uint64_t optional = b.read(pe + 20, 2);
  // 24 is the 4-byte signature and the 20-byte file header. With `pe` 128 and an optional header
  // of 224 bytes, the table starts at 376.
  const uint64_t table = pe + 24 + optional;
  if (!b.has(table, 40 * sections)) return "truncated: its section table lies past the end of the file";
  for (uint64_t k = 0; k < sections; ++k) {
    const uint64_t raw = b.read(table + 40 * k + 16, 4);
    const uint64_t at = b.read(table + 40 * k + 20, 4);
    // A section of uninitialized data has a raw size of 0, and its file position then means
    // nothing.
    if (raw != 0 && (at > fileSize || raw > fileSize - at))
      return "truncated: a section lies past the end of the file";
  }
  return "";
}

}  // namespace

// Read as UTF-8 on every system; on Windows a path made from a plain std::string would go through
// the ANSI code page.
std::filesystem::path nativePath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

std::string utf8Path(const std::filesystem::path& path) { return path.u8string(); }

bool resolveFile(const std::string& path, std::string& full, std::string& error) {
  std::error_code ec;
  const std::filesystem::path p = nativePath(path);
  const std::filesystem::file_status status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) {
    // WavReader::open takes the text after the last ": " as the reason, so the reasons here must
    // not contain ": " themselves.
    error = "cannot open '" + path + "': no such file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "cannot open '" + path + "': not a regular file";
    return false;
  }
  const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
  full = utf8Path(ec ? p : absolute.lexically_normal());
  return true;
}

std::string checkImageFile(const std::string& path) {
  std::ifstream in(nativePath(path), std::ios::binary);
  if (!in) return "it cannot be read";
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return "it cannot be read";
  const auto fileSize = static_cast<uint64_t>(end);
  in.seekg(0);
  // The headers this reads lie in the first pages of any library.
  std::vector<unsigned char> head(static_cast<std::size_t>(fileSize < 65536 ? fileSize : 65536));
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (!in) return "it cannot be read";
  const Bytes b(std::move(head));
  std::string problem;
  // The ELF magic, 0x7F and "ELF", as a little-endian number. An empty file fails both has() tests
  // and ends as not a library.
  if (b.has(0, 4) && b.read(0, 4) == 0x464C457Fu) problem = checkElf(b, fileSize);
  else if (b.has(0, 2) && b.read(0, 2) == 0x5A4Du) problem = checkPe(b, fileSize);
  else problem = "not a library (neither an ELF nor a PE file)";
  return problem;
}

bool checkModuleFile(const std::string& path, std::string& full, std::string& error) {
  if (!resolveFile(path, full, error)) return false;
  const std::string problem = checkImageFile(full);
  if (problem.empty()) return true;
  // Names the path as the caller gave it, not the absolute one in `full`.
  error = "cannot load '" + path + "': " + problem;
  return false;
}

std::string refusedOutput(const std::string& option, const std::string& output,
                          const std::vector<std::string>& inputs) {
  if (output.empty()) return option + " takes a file name";
  std::string extension = utf8Path(nativePath(output).extension());
  // Lower case, so that ".QNM" is refused too. tolower needs the unsigned value, as a negative
  // char is undefined there.
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (extension == ".qnm" || extension == ".qns")
    return option + " '" + output + "': will not write over a " + (extension == ".qnm" ? "module" : "script") +
           " (name the output after the option)";
  for (const std::string& input : inputs) {
    std::error_code ec;
    // Compares the files themselves, so another spelling or a link to an input is caught. An
    // output that does not exist yet only sets `ec` and passes.
    if (std::filesystem::equivalent(nativePath(output), nativePath(input), ec))
      return option + " '" + output + "' is the input '" + input + "'";
  }
  return "";
}

}  // namespace refhost
