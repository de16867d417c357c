// The one reader of executable files' headers, on the modules this build
// makes (ELF natively, PE on Windows) and on their starts cut short.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "refhost/DynamicLibrary.h"
#include "refhost/ExecutableFile.h"

namespace {

using refhost::ExecutableFile;

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const refhost::ExecutableSection* sectionNamed(const ExecutableFile& f, const std::string& name) {
  for (const refhost::ExecutableSection& s : f.sections)
    if (s.name == name) return &s;
  return nullptr;
}

TEST(ExecutableFileTest, AModuleOfThisBuildIsReadWhole) {
  const std::vector<unsigned char> bytes = fileBytes(refhost::executableDirectory() + "Module.qnm");
  ASSERT_FALSE(bytes.empty());
  const ExecutableFile f = refhost::readExecutable(bytes, bytes.size());
#if defined(_WIN32)
  EXPECT_EQ(f.kind, ExecutableFile::Kind::Pe);
  ASSERT_GT(f.directories.size(), ExecutableFile::kImports);
  // The export table's address lies in a section, and its bytes in the file.
  uint64_t at = 0;
  EXPECT_TRUE(f.offsetOf(f.directories[ExecutableFile::kExports].address, at));
  EXPECT_LT(at, bytes.size());
  // A long name ("/N" in the header) is looked up in the string table.
  EXPECT_NE(sectionNamed(f, ".debug_line"), nullptr);
#else
  EXPECT_EQ(f.kind, ExecutableFile::Kind::Elf);
  EXPECT_GT(f.segments, 0u);
#endif
  EXPECT_EQ(f.wide, sizeof(void*) == 8);
  EXPECT_EQ(f.problem, "");
  const refhost::ExecutableSection* text = sectionNamed(f, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_LE(text->offset + text->size, bytes.size());
}

// Cut short, the headers say so (or the bytes are no library at all), and
// nothing past the bytes given is read (the sanitizer build would stop it).
TEST(ExecutableFileTest, AShortenedFileIsTruncated) {
  const std::vector<unsigned char> whole = fileBytes(refhost::executableDirectory() + "Module.qnm");
  ASSERT_GT(whole.size(), 8192u);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                           std::size_t{400}, std::size_t{4096}, whole.size() / 2}) {
    SCOPED_TRACE(size);
    const std::vector<unsigned char> start(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const ExecutableFile f = refhost::readExecutable(start, start.size());
    EXPECT_TRUE(f.kind == ExecutableFile::Kind::None || !f.problem.empty());
  }
}

}  // namespace
