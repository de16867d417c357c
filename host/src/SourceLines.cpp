// A reader of DWARF line tables (versions 2 to 5) in ELF and PE files, for
// naming the source line of a finding. Every read is bounded by the file's
// bytes: a damaged file gives no line, never a fault.
#include "qnhost/SourceLines.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "qnhost/Files.h"

namespace qnhost {
namespace {

using Bytes = std::vector<unsigned char>;

// A cursor over [at, end) of a byte array; a read past the end sets `bad`
// and gives 0.
struct Reader {
  // Borrowed, not copied: the byte array must outlive the reader and keep its size while one is in
  // use.
  const Bytes& bytes;
  std::size_t at, end;
  bool bad = false;

  bool more() const { return !bad && at < end; }
  uint64_t fixed(std::size_t n) {
    // Both tests are needed: with `at` beyond `end` the unsigned subtraction wraps to a huge
    // number, and only the second test catches it.
    if (n > end - at || at > end) {
      bad = true;
      at = end;
      return 0;
    }
    uint64_t v = 0;
    // Little-endian whatever the host: bytes 34 12 give 0x1234. The result holds eight bytes.
    for (std::size_t k = 0; k < n; ++k) v |= static_cast<uint64_t>(bytes[at + k]) << (8 * k);
    at += n;
    return v;
  }
  // Seven bits per byte, lowest first, with the top bit meaning "more follows": 80 01 gives 128. A
  // tenth byte that still asks for more marks the reader bad, so the loop is bounded.
  uint64_t uleb() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto b = static_cast<uint8_t>(fixed(1));
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0 || bad) return v;
    }
    bad = true;
    return v;
  }
  int64_t sleb() {
    int64_t v = 0;
    int shift = 0;
    uint8_t b = 0;
    do {
      b = static_cast<uint8_t>(fixed(1));
      if (shift < 64) v |= static_cast<int64_t>(static_cast<uint64_t>(b & 0x7f) << shift);
      shift += 7;
    } while ((b & 0x80) != 0 && !bad);
    // Sign extension from the last byte's bit 0x40: the single byte 7d gives 125, then 125 | -128
    // = -3. At 64 bits or more there is nothing left to extend, and the shift would be undefined.
    if (shift < 64 && (b & 0x40) != 0) v |= -(static_cast<int64_t>(1) << shift);
    return v;
  }
  std::string text() {
    std::string s;
    while (more() && bytes[at] != 0) s += static_cast<char>(bytes[at++]);
    // Steps over the terminating zero. If the range ended without one, this read fails and marks
    // the reader bad, though the characters gathered are still returned.
    fixed(1);
    return s;
  }
  void skip(uint64_t n) {
    if (n > end - at) bad = true, at = end;
    else at += static_cast<std::size_t>(n);
  }
};

// A range of the file's bytes. `found` tells a section that is absent from one that is present but
// empty.
struct Section {
  std::size_t offset = 0, size = 0;
  bool found = false;
};

// The sections are offsets into `bytes`, not pointers, so the whole struct can be moved into the
// cache and stay valid.
struct DebugFile {
  Bytes bytes;
  Section line, lineStr, str;
  uint64_t imageBase = 0;  // added to an offset from the module's base to give a DWARF address
};

void noteSection(DebugFile& f, const std::string& name, std::size_t offset, std::size_t size) {
  // Compared by subtraction, since offset + size could overflow. Past this point a recorded
  // section lies wholly within the file, which the readers built on it rely on.
  if (offset > f.bytes.size() || size > f.bytes.size() - offset) return;
  Section* s = name == ".debug_line" ? &f.line : name == ".debug_line_str" ? &f.lineStr : name == ".debug_str" ? &f.str : nullptr;
  if (s != nullptr) *s = Section{offset, size, true};
}

void readElf(DebugFile& f) {
  Reader r{f.bytes, 0, f.bytes.size()};
  // Byte 4 is the ELF class, 2 for 64-bit; it decides the position and width of the header fields
  // below. load() has already checked that the file is long enough to index here.
  const bool wide = f.bytes[4] == 2;
  r.at = wide ? 0x28 : 0x20;
  const uint64_t sectionsAt = r.fixed(wide ? 8 : 4);
  r.at = wide ? 0x3A : 0x2E;
  const auto entrySize = static_cast<std::size_t>(r.fixed(2));
  const auto count = static_cast<std::size_t>(r.fixed(2));
  const auto namesIndex = static_cast<std::size_t>(r.fixed(2));
  if (r.bad || entrySize < (wide ? 64u : 40u) || namesIndex >= count) return;
  // Reads the k-th section header and returns false if it runs past the file. Building the reader
  // touches no bytes, so the range test may follow it.
  auto header = [&](std::size_t k, uint64_t& nameAt, uint64_t& offset, uint64_t& size) {
    Reader h{f.bytes, static_cast<std::size_t>(sectionsAt + k * entrySize), f.bytes.size()};
    if (sectionsAt > f.bytes.size()) return false;
    nameAt = h.fixed(4);
    h.skip(wide ? 20 : 12);  // type, flags, address
    offset = h.fixed(wide ? 8 : 4);
    size = h.fixed(wide ? 8 : 4);
    return !h.bad;
  };
  uint64_t namesName = 0, namesOffset = 0, namesSize = 0;
  // The table of section names comes first: each header holds only an offset into it, so no
  // section can be recognised without it.
  if (!header(namesIndex, namesName, namesOffset, namesSize)) return;
  for (std::size_t k = 0; k < count; ++k) {
    uint64_t nameAt = 0, offset = 0, size = 0;
    // One unreadable header is passed over, and the remaining sections are still looked at.
    if (!header(k, nameAt, offset, size) || nameAt >= namesSize) continue;
    Reader n{f.bytes, static_cast<std::size_t>(namesOffset + nameAt), f.bytes.size()};
    if (namesOffset + nameAt > f.bytes.size()) continue;
    noteSection(f, n.text(), static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
}

void readPe(DebugFile& f) {
  Reader r{f.bytes, 0x3C, f.bytes.size()};
  // The field at 0x3C of the DOS header holds the file offset of the PE signature.
  const auto pe = static_cast<std::size_t>(r.fixed(4));
  r.at = pe;
  if (r.fixed(4) != 0x00004550u) return;  // "PE\0\0"
  r.skip(2);
  const auto count = static_cast<std::size_t>(r.fixed(2));
  r.skip(4);
  const uint64_t symbols = r.fixed(4), symbolCount = r.fixed(4);
  const auto optionalSize = static_cast<std::size_t>(r.fixed(2));
  r.skip(2);
  const std::size_t optional = r.at;
  const auto magic = r.fixed(2);
  // Magic 0x20B is PE32+, where the image base is 8 bytes at offset 24 of the optional header; in
  // PE32 it is 4 bytes at offset 28.
  r.at = optional + (magic == 0x20B ? 24 : 28);
  f.imageBase = r.fixed(magic == 0x20B ? 8 : 4);
  // The string table directly follows the symbols, 18 bytes each: a symbol table at 1000 with 10
  // entries puts it at 1180, and a section named "/4" has its real name at 1184. ".debug_line"
  // exceeds the eight bytes of a header's name field, so it depends on this.
  const std::size_t strings = static_cast<std::size_t>(symbols + symbolCount * 18);
  for (std::size_t k = 0; k < count && !r.bad; ++k) {
    Reader h{f.bytes, optional + optionalSize + k * 40, f.bytes.size()};
    // Nine bytes, so that a name filling all eight is still terminated.
    char raw[9] = {};
    for (int j = 0; j < 8; ++j) raw[j] = static_cast<char>(h.fixed(1));
    std::string name(raw);
    h.skip(8);  // virtual size, address
    const uint64_t size = h.fixed(4), offset = h.fixed(4);
    if (h.bad) break;
    // A long name is "/N": N bytes into the COFF string table.
    if (!name.empty() && name[0] == '/' && symbols != 0) {
      const auto at = static_cast<std::size_t>(std::strtoull(name.c_str() + 1, nullptr, 10));
      if (strings + at < f.bytes.size()) {
        Reader n{f.bytes, strings + at, f.bytes.size()};
        name = n.text();
      }
    }
    noteSection(f, name, static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
}

// True only if a line table was found; a file without one counts the same as a file that can't be
// opened.
bool load(const std::string& path, DebugFile& f) {
  std::ifstream in(nativePath(path), std::ios::binary);
  if (!in) return false;
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (f.bytes.size() > 64 && std::memcmp(f.bytes.data(), "\x7f" "ELF", 4) == 0) readElf(f);
  else if (f.bytes.size() > 64 && f.bytes[0] == 'M' && f.bytes[1] == 'Z') readPe(f);
  return f.line.found;
}

// A string of a v5 entry, by its form; empty for the forms that are not.
std::string stringOf(const DebugFile& f, Reader& r, uint64_t form, bool offset64) {
  auto from = [&](const Section& s) {
    // The offset is consumed before the section is checked, so the cursor stays in step with the
    // entry even when the string can't be given.
    const uint64_t at = r.fixed(offset64 ? 8 : 4);
    if (!s.found || at >= s.size) return std::string();
    Reader t{f.bytes, s.offset + static_cast<std::size_t>(at), s.offset + s.size};
    return t.text();
  };
  switch (form) {
    case 0x08: return r.text();           // string
    case 0x1f: return from(f.lineStr);    // line_strp
    case 0x0e: return from(f.str);        // strp
    case 0x0b: r.skip(1); return "";      // data1
    case 0x05: r.skip(2); return "";      // data2
    case 0x06: r.skip(4); return "";      // data4
    case 0x07: r.skip(8); return "";      // data8
    case 0x1e: r.skip(16); return "";     // data16
    case 0x0f: r.uleb(); return "";       // udata
    case 0x09: r.skip(r.uleb()); return "";  // block
    // The length of an unknown form is unknown too, so nothing after it could be read correctly;
    // the reader is marked bad and the unit is dropped.
    default: r.bad = true; return "";
  }
}

uint64_t numberOf(Reader& r, uint64_t form) {
  switch (form) {
    case 0x0b: return r.fixed(1);
    case 0x05: return r.fixed(2);
    case 0x06: return r.fixed(4);
    case 0x07: return r.fixed(8);
    case 0x0f: return r.uleb();
    default: r.bad = true; return 0;
  }
}

// The v5 entry lists: paths (and directory indices) by the formats given.
void readEntries(const DebugFile& f, Reader& r, bool offset64, std::vector<std::string>& paths,
                 std::vector<uint64_t>* directories) {
  const auto formats = static_cast<std::size_t>(r.fixed(1));
  std::vector<std::pair<uint64_t, uint64_t>> kinds;
  for (std::size_t k = 0; k < formats && !r.bad; ++k) {
    const uint64_t content = r.uleb();  // (two statements: the order matters)
    kinds.emplace_back(content, r.uleb());
  }
  const uint64_t count = r.uleb();
  for (uint64_t e = 0; e < count && !r.bad; ++e) {
    std::string path;
    uint64_t directory = 0;
    // Fields must be consumed in the order of the formats, wanted or not, or the next entry would
    // start in the wrong place. Without `directories` an index field is just skipped by its form.
    for (const auto& [content, form] : kinds) {
      if (content == 1) path = stringOf(f, r, form, offset64);                      // DW_LNCT_path
      else if (content == 2 && directories != nullptr) directory = numberOf(r, form);  // directory index
      else stringOf(f, r, form, offset64);
    }
    paths.push_back(path);
    if (directories != nullptr) directories->push_back(directory);
  }
}

// Runs the line program of each unit in turn until a row range holds `address`, which must already
// include the image base. `out` is written only on success.
bool findIn(const DebugFile& f, uint64_t address, SourceLine& out) {
  Reader units{f.bytes, f.line.offset, f.line.offset + f.line.size};
  while (units.more()) {
    uint64_t length = units.fixed(4);
    // A length of 0xffffffff announces 64-bit DWARF: the real length follows in 8 bytes, and
    // section offsets in this unit are 8 bytes wide.
    const bool offset64 = length == 0xffffffffu;
    if (offset64) length = units.fixed(8);
    if (units.bad || length > units.end - units.at) return false;
    Reader r{f.bytes, units.at, units.at + static_cast<std::size_t>(length)};
    // Moves to the next unit before this one is parsed, so each `continue` below gives up this
    // unit alone.
    units.skip(length);
    const auto version = static_cast<int>(r.fixed(2));
    if (version < 2 || version > 5) continue;
    uint64_t addressSize = sizeof(uint32_t);
    if (version >= 5) {
      addressSize = r.fixed(1);
      r.skip(1);
    }
    const uint64_t headerLength = r.fixed(offset64 ? 8 : 4);
    // Counted from just after the length field. Jumping here later skips any header content that
    // was not parsed.
    const std::size_t program = r.at + static_cast<std::size_t>(headerLength);
    const auto minInstruction = static_cast<uint32_t>(r.fixed(1));
    if (version >= 4) r.skip(1);  // operations per instruction (VLIW only)
    r.skip(1);                    // default is_stmt
    const auto lineBase = static_cast<int8_t>(r.fixed(1));
    const auto lineRange = static_cast<uint8_t>(r.fixed(1));
    const auto opcodeBase = static_cast<uint8_t>(r.fixed(1));
    std::vector<uint8_t> lengths;
    for (int k = 1; k < opcodeBase; ++k) lengths.push_back(static_cast<uint8_t>(r.fixed(1)));
    std::vector<std::string> directories, files;
    std::vector<uint64_t> fileDirectory;
    if (version >= 5) {
      readEntries(f, r, offset64, directories, nullptr);
      readEntries(f, r, offset64, files, &fileDirectory);
    } else {
      // Before version 5, directory 0 is the compilation directory and is not listed. The empty
      // entry keeps the numbering right and makes name() return the file name alone.
      directories.push_back("");
      for (std::string d = r.text(); !d.empty() && !r.bad; d = r.text()) directories.push_back(d);
      files.push_back("");  // file numbers count from 1
      fileDirectory.push_back(0);
      for (std::string name = r.text(); !name.empty() && !r.bad; name = r.text()) {
        files.push_back(name);
        fileDirectory.push_back(r.uleb());
        // Modification time and file length: unused, but they must be consumed to reach the next
        // name.
        r.uleb(), r.uleb();
      }
    }
    // A zero line range would be a division by zero in the special opcodes.
    if (r.bad || lineRange == 0 || program > r.end) continue;
    r.at = program;

    uint64_t pc = 0, file = 1, line = 1;
    uint64_t lastPc = 0, lastFile = 0, lastLine = 0;
    bool have = false;
    // Directory "src" and file "a.c" give "src/a.c"; an absolute name is returned unchanged, and
    // an index outside the table gives "?".
    auto name = [&](uint64_t index) {
      if (index >= files.size()) return std::string("?");
      const std::string& n = files[index];
      const uint64_t d = index < fileDirectory.size() ? fileDirectory[index] : 0;
      if (n.empty() || n[0] == '/' || d >= directories.size() || directories[d].empty()) return n;
      return directories[d] + "/" + n;
    };
    // A row: the previous one covers [lastPc, pc).
    auto row = [&]() {
      if (have && lastPc <= address && address < pc) {
        out.file = name(lastFile);
        out.line = static_cast<int>(lastLine);
        return true;
      }
      lastPc = pc, lastFile = file, lastLine = line, have = true;
      return false;
    };
    while (r.more()) {
      const auto op = static_cast<uint8_t>(r.fixed(1));
      if (op >= opcodeBase) {
        // A special opcode advances address and line together and emits a row. With opcode base
        // 13, line base -5 and line range 14, opcode 75 gives 62: the address moves by 62 / 14 = 4
        // instructions, the line by -5 + 62 % 14 = 1.
        const int adjusted = op - opcodeBase;
        pc += static_cast<uint64_t>(adjusted / lineRange) * minInstruction;
        line = static_cast<uint64_t>(static_cast<int64_t>(line) + lineBase + adjusted % lineRange);
        if (row()) return true;
        continue;
      }
      switch (op) {
        case 0: {
          const uint64_t n = r.uleb();
          // The length counts the sub-opcode byte as well. Going to `end` afterwards passes over
          // sub-opcodes not handled here.
          const std::size_t end = r.at + static_cast<std::size_t>(n);
          const auto sub = n > 0 ? r.fixed(1) : 0;
          if (sub == 1) {  // end of a sequence
            if (row()) return true;
            // Sequences need not be adjacent, so clearing `have` keeps the gap between two of them
            // from being credited to the last line of the first.
            pc = 0, file = 1, line = 1, have = false;
          } else if (sub == 2) {
            // Sets the address outright; the operand fills the rest of the instruction, so a
            // length of 9 means 8 bytes.
            pc = r.fixed(static_cast<std::size_t>(n - 1 <= 8 ? n - 1 : addressSize));
          }
          if (end > r.end) return false;
          r.at = end;
          break;
        }
        case 1: if (row()) return true; break;
        case 2: pc += r.uleb() * minInstruction; break;
        case 3: line = static_cast<uint64_t>(static_cast<int64_t>(line) + r.sleb()); break;
        case 4: file = r.uleb(); break;
        // The address advance of special opcode 255, without its line change or row: with base 13
        // and range 14, 242 / 14 = 17 instructions.
        case 8: pc += static_cast<uint64_t>((255 - opcodeBase) / lineRange) * minInstruction; break;
        // The one advance that is not scaled by the minimum instruction length.
        case 9: pc += r.fixed(2); break;
        default:
          // Other standard opcodes don't affect the answer. The header gives their operand counts,
          // so even unknown ones can be stepped over.
          for (int k = 0; op - 1 < static_cast<int>(lengths.size()) && k < lengths[static_cast<std::size_t>(op - 1)]; ++k) r.uleb();
      }
    }
  }
  return false;
}

}  // namespace

bool findSourceLine(const std::string& modulePath, uint64_t offset, SourceLine& out) {
  // The files last read, kept: a report asks for several places in one.
  static std::string cachedPath;
  // Holds only files with a line table, for one module path at a time. An empty result is kept as
  // well, so a module without line data is not read again on each call; nor is a file that changes
  // under the same path.
  static std::vector<DebugFile> cached;
  if (cachedPath != modulePath) {
    cached.clear();
    // The module itself is tried first, then a companion file with ".debug" appended, where line
    // tables may be kept apart from a stripped module.
    for (const std::string& path : {modulePath, modulePath + ".debug"}) {
      DebugFile f;
      if (load(path, f)) cached.push_back(std::move(f));
    }
    cachedPath = modulePath;
  }
  // Each file adds its own image base, which stays 0 for ELF.
  for (const DebugFile& f : cached)
    if (findIn(f, f.imageBase + offset, out)) return true;
  return false;
}

}  // namespace qnhost
