// The headers of an executable file, ELF or PE, from its bytes: the one
// reader of them, for the loader's check of a module's file, qnval's import
// and export tables and the debug-information reader. Every read is bounded
// by the bytes given (a module's file is outside input); nothing is
// trusted that the bytes do not hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace refhost {

// Little-endian fields at any offset of a file's bytes; 0 past their end.
// Holds the bytes by reference: they outlive it.
class FileFields {
 public:
  explicit FileFields(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
  uint64_t size() const { return m_bytes.size(); }
  bool has(uint64_t at, uint64_t n) const { return at <= size() && n <= size() - at; }
  uint64_t read(uint64_t at, unsigned width) const {
    if (!has(at, width)) return 0;
    uint64_t v = 0;
    for (unsigned k = 0; k < width; ++k) v |= static_cast<uint64_t>(m_bytes[at + k]) << (8 * k);
    return v;
  }
  // A zero-terminated name at `at`, at most `most` bytes.
  std::string name(uint64_t at, std::size_t most) const {
    std::string out;
    while (has(at, 1) && m_bytes[at] != 0 && out.size() < most) out += static_cast<char>(m_bytes[at++]);
    return out;
  }

 private:
  const std::vector<unsigned char>& m_bytes;
};

struct ExecutableSection {
  std::string name;  // as the file names it (a PE section's long name looked up)
  uint64_t offset = 0, size = 0;  // its bytes in the file
  // Where it is loaded: a PE section's relative virtual address and size
  // in memory; an ELF section's address.
  uint64_t address = 0, memorySize = 0;
};

struct ExecutableFile {
  enum class Kind { None, Elf, Pe };
  Kind kind = Kind::None;
  bool wide = false;  // 64-bit
  // The first thing wrong with the headers ("truncated: ..."), or empty;
  // what could be read of them is read all the same.
  std::string problem;
  uint64_t segments = 0;  // ELF only: its program headers
  // The sections whose headers lie in the bytes given (none where only the
  // first bytes of the file were read and the table lies past them).
  std::vector<ExecutableSection> sections;

  // PE only: the preferred image base, the COFF symbol table (its file
  // offset and count; 0 when there is none in the bytes) and the data
  // directories (relative virtual address and size each).
  uint64_t imageBase = 0;
  uint64_t symbols = 0, symbolCount = 0;
  struct Directory {
    uint32_t address = 0, size = 0;
  };
  std::vector<Directory> directories;
  static constexpr std::size_t kExports = 0, kImports = 1;

  // The file offset of a PE relative virtual address; false when no
  // section's bytes hold it.
  bool offsetOf(uint64_t address, uint64_t& offset) const;
};

// Reads the headers in `bytes`, the first bytes of a file of `fileSize`
// (all of it, or its start: the headers' places are checked against the
// whole file's size).
ExecutableFile readExecutable(const std::vector<unsigned char>& bytes, uint64_t fileSize);

}  // namespace refhost
