/*
 * Reads the headers of an ELF or PE file from bytes in memory and reduces both formats to one
 * section list. readExecutable picks the parser by the leading magic number, and readElf or readPe
 * fills in the result. The bytes may be just the beginning of the file, so two limits apply
 * throughout: what lies inside the bytes given, and what lies inside the whole file. Damage is
 * reported as text in `problem` beside whatever could still be read. offsetOf then maps an address
 * to a file offset through the sections.
 */
#include "refhost/ExecutableFile.h"

namespace refhost {
namespace {

void readElf(const FileFields& b, uint64_t fileSize, ExecutableFile& f) {
  // Byte 4 is the class: 1 for 32-bit files, 2 for 64-bit ones. The 64 bytes asked for are the
  // larger, 64-bit header, so the header reads below stay inside the bytes for either class.
  if (!b.has(0, 64) || (b.read(4, 1) != 1 && b.read(4, 1) != 2)) {
    f.problem = "truncated ELF header";
    return;
  }
  if (b.read(5, 1) != 1) {
    f.problem = "not a little-endian ELF library";
    return;
  }
  const bool wide = f.wide = b.read(4, 1) == 2;
  const uint64_t phoff = wide ? b.read(32, 8) : b.read(28, 4);
  const uint64_t shoff = wide ? b.read(40, 8) : b.read(32, 4);
  const uint64_t phentsize = b.read(wide ? 54 : 42, 2);
  const uint64_t phnum = b.read(wide ? 56 : 44, 2);
  const uint64_t shentsize = b.read(wide ? 58 : 46, 2);
  const uint64_t shnum = b.read(wide ? 60 : 48, 2);
  const uint64_t namesIndex = b.read(wide ? 62 : 50, 2);
  // Subtracting instead of adding keeps a huge offset or size from wrapping around. In a file of
  // 1000 bytes, at = 900 with n = 200 fails, since 200 is more than the 100 left.
  auto within = [&](uint64_t at, uint64_t n) { return at <= fileSize && n <= fileSize - at; };
  // The first problem is kept; the sections are read whatever it is (a
  // debug file's segments may lie past its end, their contents left out).
  auto problem = [&](const char* text) {
    if (f.problem.empty()) f.problem = text;
  };
  f.segments = phnum;
  // (Each count is 16 bits and each entry's size too: the products fit.)
  if (phnum != 0 && (!within(phoff, phentsize * phnum) || !b.has(phoff, phentsize * phnum)))
    problem("truncated: its program headers lie past the end of the file");
  // Measured against the file alone: a section table that is in the file but beyond the bytes
  // given is no problem, and the sections are then left out. The program headers above must be in
  // the bytes too.
  if (shnum != 0 && !within(shoff, shentsize * shnum))
    problem("truncated: its section headers lie past the end of the file");
  // The condition repeats the bounds test because problem() only records the fault and does not
  // stop the parse.
  for (uint64_t k = 0; k < phnum && b.has(phoff, phentsize * phnum); ++k) {
    const uint64_t at = phoff + k * phentsize;
    const uint64_t offset = wide ? b.read(at + 8, 8) : b.read(at + 4, 4);
    const uint64_t filesz = wide ? b.read(at + 32, 8) : b.read(at + 16, 4);
    if (!within(offset, filesz)) problem("truncated: a segment lies past the end of the file");
  }
  // The sections, where their table and the table of their names lie in
  // the bytes given.
  if (shentsize < (wide ? 64u : 40u) || namesIndex >= shnum || !b.has(shoff, shentsize * shnum)) return;
  // `nameAt` is an offset into the section of names, not into the file, so that section's own
  // header has to be read before a name can be looked up.
  auto header = [&](uint64_t k, ExecutableSection& s, uint64_t& nameAt) {
    const uint64_t at = shoff + k * shentsize;
    nameAt = b.read(at, 4);
    s.address = wide ? b.read(at + 16, 8) : b.read(at + 12, 4);
    s.offset = wide ? b.read(at + 24, 8) : b.read(at + 16, 4);
    s.size = wide ? b.read(at + 32, 8) : b.read(at + 20, 4);
    s.memorySize = s.size;
  };
  ExecutableSection names;
  uint64_t ignored = 0;
  header(namesIndex, names, ignored);
  for (uint64_t k = 0; k < shnum; ++k) {
    ExecutableSection s;
    uint64_t nameAt = 0;
    header(k, s, nameAt);
    // A name that cannot be reached stays empty, but the section is still added, so positions in
    // the list match the indexes in the file's table.
    if (nameAt < names.size && b.has(names.offset, names.size)) s.name = b.name(names.offset + nameAt, 256);
    f.sections.push_back(std::move(s));
  }
}

void readPe(const FileFields& b, uint64_t fileSize, ExecutableFile& f) {
  if (!b.has(0x3C, 4)) {
    f.problem = "truncated DOS header";
    return;
  }
  const uint64_t pe = b.read(0x3C, 4);
  // The 24 bytes are the 4-byte signature and the 20-byte COFF header, which covers the fields
  // read up to the optional header.
  if (!b.has(pe, 24) || b.read(pe, 4) != 0x00004550u) {  // "PE\0\0"
    f.problem = "truncated or not a PE library";
    return;
  }
  const uint64_t count = b.read(pe + 6, 2);
  const uint64_t symbols = b.read(pe + 12, 4), symbolCount = b.read(pe + 16, 4);
  const uint64_t optionalSize = b.read(pe + 20, 2);
  const uint64_t optional = pe + 24;
  const uint64_t magic = b.read(optional, 2);
  if (magic != 0x10B && magic != 0x20B) {
    f.problem = "unknown optional header";
    return;
  }
  f.wide = magic == 0x20B;
  f.imageBase = f.wide ? b.read(optional + 24, 8) : b.read(optional + 28, 4);
  const uint64_t directories = optional + (f.wide ? 112 : 96);
  const uint64_t directoryCount = b.read(optional + (f.wide ? 108 : 92), 4);
  // Three limits hold: the declared count, 16 entries, and the optional header's own size. With a
  // 32-bit header of 224 bytes, entry 15 ends at 96 + 120 + 8 = 224 and is still taken.
  for (uint64_t k = 0; k < directoryCount && k < 16 && directories + 8 * k + 8 <= optional + optionalSize; ++k)
    f.directories.push_back(ExecutableFile::Directory{static_cast<uint32_t>(b.read(directories + 8 * k, 4)),
                                                      static_cast<uint32_t>(b.read(directories + 8 * k + 4, 4))});
  // (Both fields are 32 bits: the sum cannot wrap in 64.)
  const uint64_t strings = symbols + symbolCount * 18;
  // A symbol record is 18 bytes and the string table follows the last one. The symbol fields are
  // set only when that table's first 4 bytes can be read, and the long section names below depend
  // on this.
  if (symbols != 0 && b.has(strings, 4)) {
    f.symbols = symbols;
    f.symbolCount = symbolCount;
  }
  // The section table is found by the declared size of the optional header, not by its magic
  // number.
  const uint64_t table = optional + optionalSize;
  if (!b.has(table, 40 * count)) {
    f.problem = "truncated: its section table lies past the end of the file";
    return;
  }
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t at = table + 40 * k;
    ExecutableSection s;
    s.name = b.name(at, 8);
    s.memorySize = b.read(at + 8, 4);
    // Relative to the image base, which is not added here.
    s.address = b.read(at + 12, 4);
    s.size = b.read(at + 16, 4);
    s.offset = b.read(at + 20, 4);
    // A section without file data is exempt, as its offset then points at nothing. A failure is
    // noted and the loop goes on.
    if (s.size != 0 && (s.offset > fileSize || s.size > fileSize - s.offset) && f.problem.empty())
      f.problem = "truncated: a section lies past the end of the file";
    // A long name is "/N": N bytes into the COFF string table.
    if (!s.name.empty() && s.name[0] == '/' && f.symbols != 0) {
      // "/12" gives n = 1, then 12, and the name is read 12 bytes into the table. Offsets count
      // from the table's start, including its 4-byte length.
      uint64_t n = 0;
      for (std::size_t j = 1; j < s.name.size() && s.name[j] >= '0' && s.name[j] <= '9' && n < (1u << 30); ++j)
        n = n * 10 + static_cast<uint64_t>(s.name[j] - '0');
      if (b.has(strings + n, 1)) s.name = b.name(strings + n, 256);
    }
    f.sections.push_back(std::move(s));
  }
}

}  // namespace

// The first section that holds the address wins. With a section at address 0x1000 and file offset
// 0x400, address 0x1010 gives 0x410. `offset` is left untouched when false is returned.
bool ExecutableFile::offsetOf(uint64_t address, uint64_t& offset) const {
  for (const ExecutableSection& s : sections) {
    const uint64_t extent = s.memorySize > s.size ? s.memorySize : s.size;
    if (address >= s.address && address - s.address < extent) {
      offset = address - s.address + s.offset;
      return true;
    }
  }
  return false;
}

// `fileSize` is the size of the whole file, even when `bytes` holds less of it. With neither magic
// number, `kind` keeps its default.
ExecutableFile readExecutable(const std::vector<unsigned char>& bytes, uint64_t fileSize) {
  const FileFields b(bytes);
  ExecutableFile f;
  if (b.has(0, 4) && b.read(0, 4) == 0x464C457Fu) {  // "\x7f" "ELF"
    f.kind = ExecutableFile::Kind::Elf;
    readElf(b, fileSize, f);
  } else if (b.has(0, 2) && b.read(0, 2) == 0x5A4Du) {  // "MZ"
    f.kind = ExecutableFile::Kind::Pe;
    readPe(b, fileSize, f);
  }
  return f;
}

}  // namespace refhost
