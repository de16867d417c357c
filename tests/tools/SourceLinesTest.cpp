// The debug-information reader on files a module may bring: a small ELF
// made here, with a line table that names a line, then damaged one way at
// a time. Each must give no line (or the line) quickly, within its size.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "refhost/SourceLines.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes& b, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b.push_back(k < 8 ? static_cast<unsigned char>(v >> (8 * k)) : 0);
}
void uleb(Bytes& b, uint64_t v) {
  do {
    unsigned char byte = v & 0x7f;
    v >>= 7;
    b.push_back(v != 0 ? byte | 0x80 : byte);
  } while (v != 0);
}
// (Byte by byte: GCC 12 warns of its own inlined copies otherwise.)
void append(Bytes& b, const Bytes& more) {
  for (unsigned char c : more) b.push_back(c);
}
void text(Bytes& b, const std::string& s) {
  for (char c : s) b.push_back(static_cast<unsigned char>(c));
  b.push_back(0);
}

// A 64-bit ELF file holding the sections given, and a section name table.
Bytes elfWith(const std::vector<std::pair<std::string, Bytes>>& sections) {
  Bytes file(64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), file.begin());
  Bytes names(1, 0);
  std::vector<uint64_t> nameAt, offset, size;
  for (const auto& [name, data] : sections) {
    nameAt.push_back(names.size());
    text(names, name);
    offset.push_back(file.size());
    size.push_back(data.size());
    append(file, data);
  }
  const uint64_t namesName = names.size();
  text(names, ".shstrtab");
  const uint64_t namesAt = file.size();
  append(file, names);
  const uint64_t headersAt = file.size();
  auto header = [&](uint64_t name, uint64_t at, uint64_t n) {
    put(file, name, 4);
    put(file, 1, 4);   // type
    put(file, 0, 16);  // flags, address
    put(file, at, 8);
    put(file, n, 8);
    put(file, 0, 24);  // link, info, alignment, entry size
  };
  header(0, 0, 0);
  for (std::size_t k = 0; k < sections.size(); ++k) header(nameAt[k], offset[k], size[k]);
  header(namesName, namesAt, names.size());
  const uint64_t count = sections.size() + 2;
  for (int k = 0; k < 8; ++k) file[0x28 + k] = static_cast<unsigned char>(headersAt >> (8 * k));
  file[0x3A] = 64;
  file[0x3C] = static_cast<unsigned char>(count);
  file[0x3E] = static_cast<unsigned char>(count - 1);
  return file;
}

// A unit's length in front of its body.
Bytes unit(const Bytes& body) {
  Bytes b;
  put(b, body.size(), 4);
  append(b, body);
  return b;
}

// The standard opcodes' argument counts, opcode base 13.
void lineHeaderTail(Bytes& h) {
  h.push_back(1);     // minimum instruction length
  h.push_back(1);     // operations per instruction
  h.push_back(1);     // default is_stmt
  h.push_back(0xfb);  // line base -5
  h.push_back(14);    // line range
  h.push_back(13);    // opcode base
  for (unsigned char n : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) h.push_back(n);
}

// 0x1000 to 0x1010 is line 7 of a.cpp; `addressBytes` the set-address
// operand's size.
Bytes lineProgram(int addressBytes = 8) {
  Bytes p = {0};
  uleb(p, static_cast<uint64_t>(addressBytes) + 1);
  p.push_back(2);
  put(p, 0x1000, addressBytes > 8 ? 8 : addressBytes);
  for (int k = 8; k < addressBytes; ++k) p.push_back(0);
  p.push_back(3), p.push_back(6);     // advance_line 6
  p.push_back(1);                     // copy
  p.push_back(2), p.push_back(0x10);  // advance_pc 16
  p.push_back(0), p.push_back(1), p.push_back(1);  // end_sequence
  return p;
}

Bytes lineTableV4(const Bytes& program = lineProgram()) {
  Bytes header;
  lineHeaderTail(header);
  header.push_back(0);  // no directories
  text(header, "a.cpp");
  header.push_back(0), header.push_back(0), header.push_back(0);
  header.push_back(0);  // no more files
  Bytes body;
  put(body, 4, 2);
  put(body, header.size(), 4);
  append(body, header);
  append(body, program);
  return unit(body);
}

// A version 5 table: `addressSize`, and `directories` directory entries
// whose paths are strings (that are not there) or, without `paths`, that
// have no format at all, before a file "a.cpp".
Bytes lineTableV5(int addressSize, uint64_t directories, bool paths = false) {
  Bytes header;
  lineHeaderTail(header);
  header.push_back(paths ? 1 : 0);  // directory entry formats
  if (paths) uleb(header, 1), uleb(header, 0x08);
  uleb(header, directories);
  header.push_back(1);  // file entry formats: path as a string
  uleb(header, 1), uleb(header, 0x08);
  uleb(header, 2);
  text(header, "a.cpp");
  text(header, "a.cpp");
  Bytes body;
  put(body, 5, 2);
  body.push_back(static_cast<unsigned char>(addressSize));
  body.push_back(0);
  put(body, header.size(), 4);
  append(body, header);
  const Bytes program = lineProgram(addressSize);
  append(body, program);
  return unit(body);
}

std::string lineOf(Bytes file, uint64_t offset = 0x1008) {
  const std::vector<refhost::SourceLine> lines = refhost::findSourceLinesIn(std::move(file), offset);
  return lines.empty() ? "" : lines[0].file + ":" + std::to_string(lines[0].line);
}

TEST(SourceLines, AWellFormedTableNamesItsLine) {
  EXPECT_EQ(lineOf(elfWith({{".debug_line", lineTableV4()}})), "a.cpp:7");
  EXPECT_EQ(lineOf(elfWith({{".debug_line", lineTableV4()}}), 0x1010), "");
  EXPECT_EQ(lineOf(elfWith({{".debug_line", lineTableV5(8, 0)}})), "a.cpp:7");
}

// Each damage once: no line, no fault, no memory beyond the file's size.
TEST(SourceLines, DamagedTablesGiveNoLine) {
  const struct {
    const char* what;
    Bytes line;
  } cases[] = {
      // 2^56 entries of no field: each would take no byte of the file.
      {"entries of no format", lineTableV5(8, uint64_t{1} << 56)},
      // More entries than the bytes left could hold.
      {"a count past the bytes", lineTableV5(8, 1000, true)},
      // An address of 16 bytes, read as one number, would shift by 64.
      {"an address size of 16", lineTableV5(16, 0)},
      {"an address size of 3", lineTableV5(3, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(lineOf(elfWith({{".debug_line", c.line}})), "") << c.what;
}

// Numbers at the edges of their encodings (a signed one of 63 bits and
// its sign, the largest unsigned advance) are read without overflow, which
// the sanitizer build would report.
TEST(SourceLines, NumbersAtTheirEdgesAreReadSafely) {
  Bytes program = {3, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40};  // advance_line -2^63
  program.push_back(2);  // advance_pc by 2^64 - 1
  for (int k = 0; k < 9; ++k) program.push_back(0xff);
  program.push_back(0x01);
  program.push_back(1);                                // copy
  program.push_back(0), program.push_back(1), program.push_back(1);  // end_sequence
  const Bytes tail = lineProgram();
  append(program, tail);
  EXPECT_EQ(lineOf(elfWith({{".debug_line", lineTableV4(program)}})), "a.cpp:7");
}

// Many units over one large abbreviation table whose codes are not 1, 2,
// 3 ...: read once, the lookup is linear in the file; read again for each
// unit and searched one by one, it took minutes.
TEST(SourceLines, OneAbbreviationTableServesEveryUnit) {
  constexpr int kCodes = 20000, kUnits = 20000;
  Bytes abbrev;
  for (int code = 2; code <= kCodes + 1; ++code) {
    uleb(abbrev, code == kCodes + 1 ? 1 : static_cast<uint64_t>(code));
    uleb(abbrev, 0x11), abbrev.push_back(0);  // compile_unit, no children
    uleb(abbrev, 0x10), uleb(abbrev, 0x06);   // stmt_list, data4
    abbrev.push_back(0), abbrev.push_back(0);
  }
  abbrev.push_back(0);
  Bytes info;
  for (int k = 0; k < kUnits; ++k) {
    Bytes body;
    put(body, 4, 2);  // version
    put(body, 0, 4);  // abbreviations at 0
    body.push_back(8);
    uleb(body, 1);
    put(body, 0, 4);
    body.push_back(0);
    const Bytes u = unit(body);
    append(info, u);
  }
  const Bytes file = elfWith({{".debug_line", lineTableV4()}, {".debug_abbrev", abbrev}, {".debug_info", info}});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lineOf(file), "a.cpp:7");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << file.size() << " bytes";
}

#if !defined(_WIN32)
// MODULE.debug may be a link to a device that never ends, or a FIFO that
// never starts: neither is read.
TEST(SourceLines, OnlyRegularFilesAreRead) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qn-lines-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string module = (folder / "m.qnm").string();
  std::ofstream(module, std::ios::binary) << "not a module";
  for (const char* kind : {"device", "fifo"}) {
    std::filesystem::remove(module + ".debug");
    if (std::string(kind) == "device") std::filesystem::create_symlink("/dev/zero", module + ".debug");
    else ASSERT_EQ(mkfifo((module + ".debug").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(refhost::findSourceLines(module, 0x1008).empty()) << kind;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << kind;
    // (Another path: the reader keeps the files it read last.)
    refhost::findSourceLines(module + ".other", 0);
  }
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
