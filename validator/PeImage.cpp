/*
 * Reads the PE format by hand from a byte vector, without the system's loader, so it works on any
 * platform. The headers are found by file offset and lead to the section table; the export and
 * import tables are given as relative virtual addresses, which can be turned into offsets once the
 * sections are loaded. A file without the signatures gives `isPe` false and no error, while a bad
 * optional header or section table sets `error` and leaves both name lists empty.
 */
#include "PeImage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "refhost/Files.h"

namespace qnval {
namespace {

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

class Image {
 public:
  explicit Image(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

  // Subtracts instead of adding, so a huge offset cannot wrap around. With 100 bytes, offset 98
  // and n 4, it compares 4 with 2 and refuses.
  bool has(std::size_t offset, std::size_t n) const {
    return offset <= m_bytes.size() && n <= m_bytes.size() - offset;
  }
  // Little-endian, like the format. A read past the end gives 0, which callers treat as an absent
  // table or a failed match.
  uint16_t u16(std::size_t at) const { return has(at, 2) ? static_cast<uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8) : 0; }
  uint32_t u32(std::size_t at) const {
    if (!has(at, 4)) return 0;
    return static_cast<uint32_t>(m_bytes[at]) | static_cast<uint32_t>(m_bytes[at + 1]) << 8 |
           static_cast<uint32_t>(m_bytes[at + 2]) << 16 | static_cast<uint32_t>(m_bytes[at + 3]) << 24;
  }
  // File offset of a relative virtual address; 0 when outside every section.
  std::size_t offsetOf(uint32_t rva) const {
    // With a section at address 0x1000 and raw offset 0x400, rva 0x1010 gives 0x410. The first
    // matching section wins, so table order matters if sections overlap.
    for (const Section& s : sections)
      if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize))
        return static_cast<std::size_t>(rva - s.virtualAddress) + s.rawOffset;
    return 0;
  }
  // Stops at the zero byte, the end of the file or 512 characters. An address outside the sections
  // gives an empty string.
  std::string text(uint32_t rva) const {
    std::size_t at = offsetOf(rva);
    std::string out;
    while (at != 0 && at < m_bytes.size() && m_bytes[at] != 0 && out.size() < 512) out += static_cast<char>(m_bytes[at++]);
    return out;
  }

  std::vector<Section> sections;

 private:
  std::vector<unsigned char> m_bytes;
};

}  // namespace

PeTables readPeTables(const std::string& path) {
  std::ifstream in(refhost::nativePath(path), std::ios::binary);
  return readPeTablesIn(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

PeTables readPeTablesIn(std::vector<unsigned char> bytes) {
  PeTables tables;
  Image image(std::move(bytes));
  if (!image.has(0, 0x40) || image.u16(0) != 0x5A4D) return tables;  // "MZ"
  const uint32_t pe = image.u32(0x3C);
  // The 24 bytes are the 4-byte signature and the 20-byte file header; the optional header
  // follows.
  if (!image.has(pe, 24) || image.u32(pe) != 0x00004550u) return tables;  // "PE\0\0"
  tables.isPe = true;
  const uint16_t sectionCount = image.u16(pe + 6);
  const uint16_t optionalSize = image.u16(pe + 20);
  const std::size_t optional = pe + 24;
  const uint16_t magic = image.u16(optional);
  // The 64-bit form (0x20b) has 16 more bytes ahead of the data directories.
  const std::size_t directories = optional + (magic == 0x20b ? 112 : 96);
  if (magic != 0x10b && magic != 0x20b) {
    tables.error = "unknown optional header";
    return tables;
  }
  // Uses the size stated in the file header, since the optional header's length varies.
  const std::size_t sectionTable = optional + optionalSize;
  for (uint16_t k = 0; k < sectionCount; ++k) {
    const std::size_t s = sectionTable + 40u * k;
    if (!image.has(s, 40)) {
      tables.error = "truncated section table";
      return tables;
    }
    // The file stores each size before its address or offset, so the reads are out of order to
    // suit `Section`.
    image.sections.push_back(Section{image.u32(s + 12), image.u32(s + 8), image.u32(s + 20), image.u32(s + 16)});
  }

  const uint32_t exportRva = image.u32(directories);
  if (exportRva != 0) {
    const std::size_t dir = image.offsetOf(exportRva);
    const uint32_t names = image.u32(dir + 24);
    const std::size_t nameTable = image.offsetOf(image.u32(dir + 32));
    // The cap keeps a corrupt count from looping billions of times. Functions exported by ordinal
    // alone have no entry here.
    for (uint32_t k = 0; k < names && k < 65536 && nameTable != 0; ++k)
      tables.exports.push_back(image.text(image.u32(nameTable + 4u * k)));
  }
  // The import directory is the second entry, 8 bytes after the export one.
  const uint32_t importRva = image.u32(directories + 8);
  if (importRva != 0) {
    std::size_t descriptor = image.offsetOf(importRva);
    // The descriptor array carries no count: it ends at a zeroed entry, at the end of the file or
    // at the cap.
    for (int k = 0; k < 4096 && descriptor != 0 && image.has(descriptor, 20); ++k, descriptor += 20) {
      const uint32_t nameRva = image.u32(descriptor + 12);
      if (nameRva == 0 && image.u32(descriptor) == 0 && image.u32(descriptor + 16) == 0) break;
      tables.imports.push_back(image.text(nameRva));
    }
  }
  return tables;
}

// Names are lowercased before comparing, so "KERNEL32.DLL" matches and new entries in the list
// must be lower case. The unsigned char parameter matters because tolower is undefined for
// negative values.
bool isSystemDll(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const known[] = {
      "kernel32.dll", "user32.dll", "msvcrt.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
      "ole32.dll", "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "winmm.dll", "ws2_32.dll",
      "ntdll.dll", "shlwapi.dll", "version.dll", "imm32.dll", "uxtheme.dll", "dwmapi.dll",
      "bcrypt.dll", "crypt32.dll", "psapi.dll", "dsound.dll", "setupapi.dll", "winspool.drv"};
  for (const char* k : known)
    if (lower == k) return true;
  // Windows API sets are many and differ by version, so they are matched by prefix.
  return lower.rfind("api-ms-win-", 0) == 0;
}

}  // namespace qnval
