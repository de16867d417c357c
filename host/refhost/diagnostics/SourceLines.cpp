// A reader of DWARF line tables (versions 2 to 5) in ELF and PE files, for
// naming the source line of a finding. The files are the module's, which
// may be anything: every read is bounded by the file's bytes, every count
// by the bytes left to hold it, and the work per lookup by the file's size
// (each abbreviation table parsed once, looked up by code). A damaged file
// gives no line, never a fault, a hang or memory beyond its size.
#include "refhost/SourceLines.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "refhost/ExecutableFile.h"
#include "refhost/Files.h"

namespace refhost {
namespace {

using Bytes = std::vector<unsigned char>;

// A cursor over [at, end) of a byte array; a read past the end sets `bad`
// and gives 0.
struct Reader {
  const Bytes& bytes;
  std::size_t at, end;
  bool bad = false;

  bool more() const { return !bad && at < end; }
  uint64_t fixed(std::size_t n) {
    if (n > 8 || at > end || n > end - at) {
      bad = true;
      at = end;
      return 0;
    }
    uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v |= static_cast<uint64_t>(bytes[at + k]) << (8 * k);
    at += n;
    return v;
  }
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
    // The sign extended in unsigned arithmetic: at a shift of 63 the signed
    // form would overflow.
    if (shift < 64 && (b & 0x40) != 0) v = static_cast<int64_t>(static_cast<uint64_t>(v) | (~uint64_t{0} << shift));
    return v;
  }
  std::string text() {
    std::string s;
    while (more() && bytes[at] != 0) s += static_cast<char>(bytes[at++]);
    fixed(1);
    return s;
  }
  void skip(uint64_t n) {
    if (n > end - at) bad = true, at = end;
    else at += static_cast<std::size_t>(n);
  }
};

struct Section {
  std::size_t offset = 0, size = 0;
  bool found = false;
};

struct PeSection {
  uint64_t address, size;  // from the image base
};

// An entry's form in .debug_abbrev.
struct AttributeSpec {
  uint64_t name, form;
  int64_t implicit;
};
struct Abbreviation {
  uint64_t tag = 0;
  bool children = false;
  std::vector<AttributeSpec> specs;
};
using Abbreviations = std::unordered_map<uint64_t, Abbreviation>;  // by code

struct DebugFile {
  Bytes bytes;
  Section line, lineStr, str, info, abbrev, ranges, rnglists;
  uint64_t imageBase = 0;  // added to an offset from the module's base to give a DWARF address
  // PE only: the sections' places in the image and the COFF symbol table.
  std::vector<PeSection> peSections;
  std::size_t symbols = 0, symbolCount = 0;
  // Each abbreviation table read once, by its offset, and the bytes read
  // for them all: tables that overlap could otherwise make the work grow
  // with the square of the section.
  std::map<uint64_t, std::unique_ptr<Abbreviations>> abbreviations;
  std::size_t abbreviationWork = 0;
  // The lines found for each offset, kept: a report asks for the same
  // places again.
  std::map<uint64_t, std::vector<SourceLine>> found;
};

void noteSection(DebugFile& f, const std::string& name, std::size_t offset, std::size_t size) {
  if (offset > f.bytes.size() || size > f.bytes.size() - offset) return;
  const std::pair<const char*, Section DebugFile::*> known[] = {
      {".debug_line", &DebugFile::line},     {".debug_line_str", &DebugFile::lineStr},
      {".debug_str", &DebugFile::str},       {".debug_info", &DebugFile::info},
      {".debug_abbrev", &DebugFile::abbrev}, {".debug_ranges", &DebugFile::ranges},
      {".debug_rnglists", &DebugFile::rnglists}};
  for (const auto& [n, member] : known)
    if (name == n) f.*member = Section{offset, size, true};
}

// The sections the lookups read, by name, and what a PE file's symbols
// need: its sections' places in the image and its COFF symbol table.
void readSections(DebugFile& f) {
  const ExecutableFile file = readExecutable(f.bytes, f.bytes.size());
  for (const ExecutableSection& s : file.sections) {
    noteSection(f, s.name, static_cast<std::size_t>(std::min<uint64_t>(s.offset, f.bytes.size())),
                static_cast<std::size_t>(std::min<uint64_t>(s.size, f.bytes.size())));
    if (file.kind == ExecutableFile::Kind::Pe) f.peSections.push_back(PeSection{s.address, s.memorySize});
  }
  if (file.kind != ExecutableFile::Kind::Pe) return;
  f.imageBase = file.imageBase;
  f.symbols = static_cast<std::size_t>(file.symbols);
  f.symbolCount = static_cast<std::size_t>(file.symbolCount);
}

// Larger than any module's debug information: a file beyond it is not read.
constexpr std::uintmax_t kMostBytes = std::uintmax_t{256} << 20;

bool parse(DebugFile& f) {
  readSections(f);
  return f.line.found || f.symbols != 0;
}

// Only a regular file is read (a link to a device, a FIFO or a folder is
// not: it would never end or never start), and no more than its size.
bool load(const std::string& path, DebugFile& f) {
  std::error_code error;
  const std::filesystem::path native = nativePath(path);
  if (!std::filesystem::is_regular_file(native, error) || error) return false;
  const std::uintmax_t size = std::filesystem::file_size(native, error);
  if (error || size > kMostBytes) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  f.bytes.resize(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(f.bytes.data()), static_cast<std::streamsize>(size));
  f.bytes.resize(static_cast<std::size_t>(in.gcount()));
  return parse(f);
}

// A string of a v5 entry, by its form; empty for the forms that are not.
std::string stringOf(const DebugFile& f, Reader& r, uint64_t form, bool offset64) {
  auto from = [&](const Section& s) {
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
  // Every entry has a path, and every form takes a byte at least: a count
  // beyond the bytes left (or entries of no fields) is damage.
  if (count > 0 && (kinds.empty() || count > r.end - r.at)) {
    r.bad = true;
    return;
  }
  for (uint64_t e = 0; e < count && !r.bad; ++e) {
    std::string path;
    uint64_t directory = 0;
    for (const auto& [content, form] : kinds) {
      if (content == 1) path = stringOf(f, r, form, offset64);                      // DW_LNCT_path
      else if (content == 2 && directories != nullptr) directory = numberOf(r, form);  // directory index
      else stringOf(f, r, form, offset64);
    }
    paths.push_back(path);
    if (directories != nullptr) directories->push_back(directory);
  }
}

// A line table's header: its files, and where its program lies.
struct LineUnit {
  int version = 0;
  uint64_t addressSize = sizeof(uint32_t);
  uint32_t minInstruction = 1;
  int8_t lineBase = 0;
  uint8_t lineRange = 0, opcodeBase = 0;
  std::vector<uint8_t> lengths;
  std::vector<std::string> directories, files;
  std::vector<uint64_t> fileDirectory;
  std::size_t program = 0, end = 0;

  std::string name(uint64_t index) const {
    if (index >= files.size()) return "?";
    const std::string& n = files[index];
    const uint64_t d = index < fileDirectory.size() ? fileDirectory[index] : 0;
    if (n.empty() || n[0] == '/' || d >= directories.size() || directories[d].empty()) return n;
    return directories[d] + "/" + n;
  }
};

// The unit at `at` in .debug_line; `next` is the one after it. False when
// the unit cannot be read (its version unknown, or damaged).
bool readLineUnit(const DebugFile& f, std::size_t at, LineUnit& u, std::size_t& next) {
  next = f.line.offset + f.line.size;
  Reader units{f.bytes, at, next};
  uint64_t length = units.fixed(4);
  const bool offset64 = length == 0xffffffffu;
  if (offset64) length = units.fixed(8);
  if (units.bad || length > units.end - units.at) return false;
  Reader r{f.bytes, units.at, units.at + static_cast<std::size_t>(length)};
  next = r.end;
  u.version = static_cast<int>(r.fixed(2));
  if (u.version < 2 || u.version > 5) return false;
  if (u.version >= 5) {
    u.addressSize = r.fixed(1);
    r.skip(1);
    if (u.addressSize != 4 && u.addressSize != 8) return false;
  }
  const uint64_t headerLength = r.fixed(offset64 ? 8 : 4);
  u.program = r.at + static_cast<std::size_t>(headerLength);
  u.end = r.end;
  u.minInstruction = static_cast<uint32_t>(r.fixed(1));
  if (u.version >= 4) r.skip(1);  // operations per instruction (VLIW only)
  r.skip(1);                      // default is_stmt
  u.lineBase = static_cast<int8_t>(r.fixed(1));
  u.lineRange = static_cast<uint8_t>(r.fixed(1));
  u.opcodeBase = static_cast<uint8_t>(r.fixed(1));
  for (int k = 1; k < u.opcodeBase; ++k) u.lengths.push_back(static_cast<uint8_t>(r.fixed(1)));
  if (u.version >= 5) {
    readEntries(f, r, offset64, u.directories, nullptr);
    readEntries(f, r, offset64, u.files, &u.fileDirectory);
  } else {
    u.directories.push_back("");
    for (std::string d = r.text(); !d.empty() && !r.bad; d = r.text()) u.directories.push_back(d);
    u.files.push_back("");  // file numbers count from 1
    u.fileDirectory.push_back(0);
    for (std::string name = r.text(); !name.empty() && !r.bad; name = r.text()) {
      u.files.push_back(name);
      u.fileDirectory.push_back(r.uleb());
      r.uleb(), r.uleb();
    }
  }
  return !r.bad && u.lineRange != 0 && u.program <= u.end;
}

bool findIn(const DebugFile& f, uint64_t address, SourceLine& out) {
  std::size_t at = f.line.offset;
  while (at < f.line.offset + f.line.size) {
    LineUnit u;
    std::size_t next = 0;
    const bool readable = readLineUnit(f, at, u, next);
    if (next <= at) return false;
    at = next;
    if (!readable) continue;
    Reader r{f.bytes, u.program, u.end};

    uint64_t pc = 0, file = 1, line = 1;
    uint64_t lastPc = 0, lastFile = 0, lastLine = 0;
    bool have = false;
    // A row: the previous one covers [lastPc, pc).
    auto row = [&]() {
      if (have && lastPc <= address && address < pc) {
        out.file = u.name(lastFile);
        out.line = static_cast<int>(lastLine);
        return true;
      }
      lastPc = pc, lastFile = file, lastLine = line, have = true;
      return false;
    };
    while (r.more()) {
      const auto op = static_cast<uint8_t>(r.fixed(1));
      if (op >= u.opcodeBase) {
        const int adjusted = op - u.opcodeBase;
        pc += static_cast<uint64_t>(adjusted / u.lineRange) * u.minInstruction;
        line = static_cast<uint64_t>(static_cast<int64_t>(line) + u.lineBase + adjusted % u.lineRange);
        if (row()) return true;
        continue;
      }
      switch (op) {
        case 0: {
          const uint64_t n = r.uleb();
          if (n > r.end - r.at) return false;
          const std::size_t end = r.at + static_cast<std::size_t>(n);
          const auto sub = n > 0 ? r.fixed(1) : 0;
          if (sub == 1) {  // end of a sequence
            if (row()) return true;
            pc = 0, file = 1, line = 1, have = false;
          } else if (sub == 2) {
            pc = r.fixed(static_cast<std::size_t>(n - 1 <= 8 ? n - 1 : u.addressSize));
          }
          r.at = end;
          break;
        }
        case 1: if (row()) return true; break;
        case 2: pc += r.uleb() * u.minInstruction; break;
        case 3: line = static_cast<uint64_t>(static_cast<int64_t>(line) + r.sleb()); break;
        case 4: file = r.uleb(); break;
        case 8: pc += static_cast<uint64_t>((255 - u.opcodeBase) / u.lineRange) * u.minInstruction; break;
        case 9: pc += r.fixed(2); break;
        default:
          for (int k = 0; op - 1 < static_cast<int>(u.lengths.size()) && k < u.lengths[static_cast<std::size_t>(op - 1)]; ++k) r.uleb();
      }
    }
  }
  return false;
}

// --- Inlined calls, from .debug_info -------------------------------------

// The header of a unit in .debug_info and what its compile-unit entry says.
struct InfoUnit {
  int version = 0;
  bool offset64 = false;
  uint64_t addressSize = 4;
  uint64_t base = 0;            // the unit's low_pc: the base of its ranges
  uint64_t rnglistsBase = 0;
  uint64_t stmtList = ~uint64_t{0};
};


const Abbreviations& readAbbreviations(DebugFile& f, uint64_t offset) {
  auto& kept = f.abbreviations[offset];
  if (kept != nullptr) return *kept;
  kept = std::make_unique<Abbreviations>();
  Abbreviations& all = *kept;
  // No more than four times the section's bytes parsed in all.
  if (!f.abbrev.found || offset >= f.abbrev.size || f.abbreviationWork > 4 * f.abbrev.size) return all;
  Reader r{f.bytes, f.abbrev.offset + static_cast<std::size_t>(offset), f.abbrev.offset + f.abbrev.size};
  const std::size_t from = r.at;
  while (r.more()) {
    const uint64_t code = r.uleb();
    if (code == 0) break;
    Abbreviation a;
    a.tag = r.uleb();
    a.children = r.fixed(1) != 0;
    while (r.more()) {
      const uint64_t name = r.uleb(), form = r.uleb();
      if (name == 0 && form == 0) break;
      a.specs.push_back(AttributeSpec{name, form, form == 0x21 ? r.sleb() : 0});
    }
    all.emplace(code, std::move(a));  // (the first of a code twice holds)
  }
  f.abbreviationWork += r.at - from;
  return all;
}

const Abbreviation* findAbbreviation(const Abbreviations& all, uint64_t code) {
  const auto found = all.find(code);
  return found != all.end() ? &found->second : nullptr;
}

// An attribute's value, read by its form: the number for the constant,
// address, reference and offset classes, 0 for the rest (which are
// skipped).
uint64_t formValue(Reader& r, const InfoUnit& u, uint64_t form, int64_t implicit, int indirections = 0) {
  const std::size_t offsetSize = u.offset64 ? 8 : 4;
  switch (form) {
    case 0x01: return r.fixed(static_cast<std::size_t>(u.addressSize));  // addr
    case 0x03: r.skip(r.fixed(2)); return 0;                            // block2
    case 0x04: r.skip(r.fixed(4)); return 0;                            // block4
    case 0x09: case 0x18: r.skip(r.uleb()); return 0;                   // block, exprloc
    case 0x0a: r.skip(r.fixed(1)); return 0;                            // block1
    case 0x08: r.text(); return 0;                                      // string
    case 0x0b: case 0x0c: case 0x11: case 0x25: case 0x29: return r.fixed(1);
    case 0x05: case 0x12: case 0x26: case 0x2a: return r.fixed(2);
    case 0x27: case 0x2b: return r.fixed(3);
    case 0x06: case 0x13: case 0x1c: case 0x28: case 0x2c: return r.fixed(4);
    case 0x07: case 0x14: case 0x20: case 0x24: return r.fixed(8);
    case 0x1e: r.skip(16); return 0;                                    // data16
    case 0x0d: return static_cast<uint64_t>(r.sleb());                  // sdata
    case 0x0f: case 0x15: case 0x1a: case 0x1b: case 0x22: case 0x23: case 0x1f01: case 0x1f02:
      return r.uleb();
    case 0x10: return r.fixed(u.version <= 2 ? static_cast<std::size_t>(u.addressSize) : offsetSize);  // ref_addr
    case 0x0e: case 0x17: case 0x1d: case 0x1f: case 0x1f20: case 0x1f21: return r.fixed(offsetSize);
    case 0x19: return 1;                                                // flag_present
    case 0x21: return static_cast<uint64_t>(implicit);                  // implicit_const
    case 0x16:                                                          // indirect
      if (indirections < 4) return formValue(r, u, r.uleb(), implicit, indirections + 1);
      [[fallthrough]];
    default: r.bad = true; return 0;
  }
}

// Whether a list of ranges (DW_AT_ranges) holds `address`.
bool rangesHold(const DebugFile& f, const InfoUnit& u, uint64_t form, uint64_t value, uint64_t address) {
  const auto size = static_cast<std::size_t>(u.addressSize);
  if (u.version < 5) {
    if (!f.ranges.found || value >= f.ranges.size) return false;
    Reader r{f.bytes, f.ranges.offset + static_cast<std::size_t>(value), f.ranges.offset + f.ranges.size};
    const uint64_t all = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
    uint64_t base = u.base;
    while (r.more()) {
      const uint64_t start = r.fixed(size), end = r.fixed(size);
      if (start == 0 && end == 0) return false;
      if (start == all) base = end;
      else if (base + start <= address && address < base + end) return true;
    }
    return false;
  }
  if (!f.rnglists.found) return false;
  uint64_t at = value;
  if (form == 0x23) {  // rnglistx: an index into the offsets after the base
    const std::size_t entry = u.offset64 ? 8 : 4;
    if (u.rnglistsBase >= f.rnglists.size || value > (f.rnglists.size - u.rnglistsBase) / entry) return false;
    Reader o{f.bytes, f.rnglists.offset + static_cast<std::size_t>(u.rnglistsBase + value * entry),
             f.rnglists.offset + f.rnglists.size};
    at = u.rnglistsBase + o.fixed(entry);
  }
  if (at >= f.rnglists.size) return false;
  Reader r{f.bytes, f.rnglists.offset + static_cast<std::size_t>(at), f.rnglists.offset + f.rnglists.size};
  uint64_t base = u.base;
  while (r.more()) {
    uint64_t start = 0, end = 0;
    switch (r.fixed(1)) {
      case 0: return false;                                             // end_of_list
      case 4: start = base + r.uleb(); end = base + r.uleb(); break;   // offset_pair
      case 5: base = r.fixed(size); continue;                           // base_address
      case 6: start = r.fixed(size); end = r.fixed(size); break;        // start_end
      case 7: start = r.fixed(size); end = start + r.uleb(); break;     // start_length
      default: return false;  // through .debug_addr, which these builds do not use
    }
    if (start <= address && address < end) return true;
  }
  return false;
}

// A call inlined at `address`: where it was called from, and how deep
// its entry lies in the unit's tree.
struct InlinedCall {
  int depth;
  uint64_t file, line;
};

// The calls inlined at `address`, in one unit's tree, outermost first; the
// unit's line table offset in `u.stmtList`. Reads nothing of a unit whose
// own ranges leave the address out.
std::vector<InlinedCall> inlinedCallsIn(const DebugFile& f, Reader& r, InfoUnit& u, const Abbreviations& abbrevs,
                                        uint64_t address) {
  std::vector<InlinedCall> calls;
  int depth = 0;
  bool first = true;
  while (r.more()) {
    const uint64_t code = r.uleb();
    if (code == 0) {
      --depth;
      continue;
    }
    const Abbreviation* a = findAbbreviation(abbrevs, code);
    if (a == nullptr) break;
    uint64_t low = 0, high = 0, rangesValue = 0, rangesForm = 0, file = 0, line = 0;
    bool haveLow = false, haveHigh = false, highIsOffset = false, haveRanges = false;
    for (const AttributeSpec& spec : a->specs) {
      const uint64_t v = formValue(r, u, spec.form, spec.implicit);
      switch (spec.name) {
        case 0x11: low = v, haveLow = spec.form == 0x01; break;                                  // low_pc
        case 0x12: high = v, haveHigh = true, highIsOffset = spec.form != 0x01; break;           // high_pc
        case 0x55: rangesValue = v, rangesForm = spec.form, haveRanges = true; break;            // ranges
        case 0x58: file = v; break;                                                              // call_file
        case 0x59: line = v; break;                                                              // call_line
        case 0x10: if (first) u.stmtList = v; break;                                             // stmt_list
        case 0x74: if (first) u.rnglistsBase = v; break;                                         // rnglists_base
        default: break;
      }
    }
    if (r.bad) break;
    if (first && haveLow) u.base = low;
    const bool holds = haveRanges ? rangesHold(f, u, rangesForm, rangesValue, address)
                       : haveLow && haveHigh ? low <= address && address < (highIsOffset ? low + high : high)
                                             : false;
    if (first) {
      first = false;
      // The unit says where its code lies: elsewhere, nothing in it holds the address.
      if ((haveRanges || (haveLow && haveHigh)) && !holds) return calls;
    } else if (a->tag == 0x1d && holds) {  // inlined_subroutine
      calls.push_back(InlinedCall{depth, file, line});
    }
    if (a->children) ++depth;
  }
  return calls;
}

// The call sites of what was inlined at `address`, innermost first.
std::vector<SourceLine> inlinedCallSites(DebugFile& f, uint64_t address) {
  std::vector<SourceLine> sites;
  if (!f.info.found || !f.abbrev.found || !f.line.found) return sites;
  std::size_t at = f.info.offset;
  const std::size_t end = f.info.offset + f.info.size;
  while (at < end) {
    Reader h{f.bytes, at, end};
    InfoUnit u;
    uint64_t length = h.fixed(4);
    u.offset64 = length == 0xffffffffu;
    if (u.offset64) length = h.fixed(8);
    if (h.bad || length > h.end - h.at || length == 0) break;
    const std::size_t unitEnd = h.at + static_cast<std::size_t>(length);
    at = unitEnd;
    Reader r{f.bytes, h.at, unitEnd};
    u.version = static_cast<int>(r.fixed(2));
    uint64_t abbrevOffset = 0;
    if (u.version >= 5) {
      const uint64_t type = r.fixed(1);
      u.addressSize = r.fixed(1);
      abbrevOffset = r.fixed(u.offset64 ? 8 : 4);
      if (type != 1 && type != 3) continue;  // compile and partial units hold code
    } else if (u.version >= 2) {
      abbrevOffset = r.fixed(u.offset64 ? 8 : 4);
      u.addressSize = r.fixed(1);
    } else {
      continue;
    }
    if (r.bad || (u.addressSize != 4 && u.addressSize != 8)) continue;
    const Abbreviations& abbrevs = readAbbreviations(f, abbrevOffset);
    std::vector<InlinedCall> calls = inlinedCallsIn(f, r, u, abbrevs, address);
    if (calls.empty()) continue;
    LineUnit lines;
    std::size_t next = 0;
    if (u.stmtList >= f.line.size || !readLineUnit(f, f.line.offset + static_cast<std::size_t>(u.stmtList), lines, next))
      continue;
    std::stable_sort(calls.begin(), calls.end(), [](const InlinedCall& a, const InlinedCall& b) { return a.depth > b.depth; });
    for (const InlinedCall& c : calls) sites.push_back(SourceLine{lines.name(c.file), static_cast<int>(c.line)});
    return sites;
  }
  return sites;
}

std::vector<DebugFile>& filesOf(const std::string& modulePath) {
  // The files last read, kept: a report asks for several places in one.
  static std::string cachedPath;
  static std::vector<DebugFile> cached;
  if (cachedPath != modulePath) {
    cached.clear();
    cachedPath.clear();
    for (const std::string& path : {modulePath, modulePath + ".debug"}) {
      DebugFile f;
      if (load(path, f)) cached.push_back(std::move(f));
    }
    cachedPath = modulePath;
  }
  return cached;
}

std::vector<SourceLine> linesIn(std::vector<DebugFile>& files, uint64_t offset) {
  for (DebugFile& f : files) {
    if (!f.line.found) continue;
    const auto kept = f.found.find(offset);
    if (kept != f.found.end()) {
      if (kept->second.empty()) continue;
      return kept->second;
    }
    std::vector<SourceLine>& chain = f.found[offset];
    SourceLine line;
    if (!findIn(f, f.imageBase + offset, line)) continue;
    chain.push_back(line);
    for (SourceLine& site : inlinedCallSites(f, f.imageBase + offset)) chain.push_back(std::move(site));
    return chain;
  }
  return {};
}

}  // namespace

std::vector<SourceLine> findSourceLines(const std::string& modulePath, uint64_t offset) {
  return linesIn(filesOf(modulePath), offset);
}

std::vector<SourceLine> findSourceLinesIn(std::vector<unsigned char> file, uint64_t offset) {
  std::vector<DebugFile> files(1);
  files[0].bytes = std::move(file);
  if (!parse(files[0])) return {};
  return linesIn(files, offset);
}

// One entry of a COFF symbol table.
struct Symbol {
  std::string name;
  uint64_t offset;  // from the image base
  uint64_t type, storage;
};

// Calls `each` with the defined symbols of the first file that has a table,
// until it answers true.
template <typename Each>
void forEachSymbol(const std::string& modulePath, Each each) {
  for (const DebugFile& f : filesOf(modulePath)) {
    if (f.symbols == 0) continue;
    const std::size_t strings = f.symbols + f.symbolCount * 18;
    for (std::size_t k = 0; k < f.symbolCount; ++k) {
      Reader r{f.bytes, f.symbols + k * 18, strings};
      Symbol symbol;
      if (r.fixed(4) == 0) {  // a long name: its place in the string table
        const auto at = static_cast<std::size_t>(r.fixed(4));
        if (at < f.bytes.size() - strings) {
          Reader n{f.bytes, strings + at, f.bytes.size()};
          symbol.name = n.text();
        }
      } else {
        char raw[9] = {};
        for (int j = 0; j < 8; ++j) raw[j] = static_cast<char>(f.bytes[f.symbols + k * 18 + static_cast<std::size_t>(j)]);
        symbol.name = raw;
        r.skip(4);
      }
      const uint64_t value = r.fixed(4);
      const auto section = static_cast<int16_t>(r.fixed(2));
      symbol.type = r.fixed(2);
      symbol.storage = r.fixed(1);
      const uint64_t aux = r.fixed(1);
      if (r.bad) return;
      if (section > 0 && static_cast<std::size_t>(section) <= f.peSections.size()) {
        symbol.offset = f.peSections[static_cast<std::size_t>(section - 1)].address + value;
        if (each(symbol)) return;
      }
      k += static_cast<std::size_t>(aux);
    }
    return;
  }
}

bool findSymbol(const std::string& modulePath, const std::string& name, uint64_t& offset) {
  bool found = false;
  forEachSymbol(modulePath, [&](const Symbol& s) {
    if (s.storage != 2 || s.name != name) return false;  // external, defined
    offset = s.offset;
    return found = true;
  });
  return found;
}

std::vector<uint64_t> findFunctionStarts(const std::string& modulePath) {
  std::vector<uint64_t> starts;
  forEachSymbol(modulePath, [&](const Symbol& s) {
    if ((s.type & 0x30) == 0x20) starts.push_back(s.offset);  // a function
    return false;
  });
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

}  // namespace refhost
