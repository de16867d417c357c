/*
 * Lists the DLL names a Windows library imports and the names it exports, working on the file's
 * bytes without loading it. The path version only reads the file and hands its bytes on. The
 * parsing of headers and sections is left to refhost::readExecutable, whose result turns relative
 * virtual addresses into file offsets for the two table walks. The system DLL test stands apart
 * and works on a name alone.
 */
#include "PeImage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "refhost/ExecutableFile.h"
#include "refhost/Files.h"

namespace qnval {

PeTables readPeTables(const std::string& path) {
  std::ifstream in(refhost::nativePath(path), std::ios::binary);
  return readPeTablesIn(std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

PeTables readPeTablesIn(std::vector<unsigned char> bytes) {
  PeTables tables;
  const refhost::ExecutableFile image = refhost::readExecutable(bytes, bytes.size());
  // The problem is matched by its text, so this string must stay the same as the one
  // readExecutable gives. Such a file returns with isPe false and no error.
  if (image.kind != refhost::ExecutableFile::Kind::Pe || image.problem == "truncated or not a PE library")
    return tables;
  tables.isPe = true;
  if (!image.problem.empty()) {
    tables.error = image.problem;
    // With sections known, addresses can still be mapped, so the tables are read as far as
    // possible and returned beside the error.
    if (image.sections.empty()) return tables;
  }
  const refhost::FileFields fields(bytes);
  auto u32 = [&fields](uint64_t at) { return static_cast<uint32_t>(fields.read(at, 4)); };
  // A name at a relative virtual address; empty outside every section.
  auto text = [&](uint32_t address) {
    uint64_t at = 0;
    return image.offsetOf(address, at) ? fields.name(at, 512) : std::string();
  };
  auto directory = [&](std::size_t k) {
    return k < image.directories.size() ? image.directories[k].address : 0u;
  };
  uint64_t dir = 0, nameTable = 0;
  // In the export directory, offset 24 holds the number of names and offset 32 the address of an
  // array of 4-byte name addresses.
  if (directory(image.kExports) != 0 && image.offsetOf(directory(image.kExports), dir) &&
      image.offsetOf(u32(dir + 32), nameTable)) {
    const uint32_t names = u32(dir + 24);
    // The count comes from the file, so the cap keeps a corrupt one from running for billions of
    // rounds.
    for (uint32_t k = 0; k < names && k < 65536; ++k) tables.exports.push_back(text(u32(nameTable + 4u * k)));
  }
  uint64_t descriptor = 0;
  if (directory(image.kImports) != 0 && image.offsetOf(directory(image.kImports), descriptor)) {
    // Import descriptors are 20 bytes each and carry no count; the cap and the length test end the
    // walk where the closing entry is absent.
    for (int k = 0; k < 4096 && descriptor + 20 <= bytes.size(); ++k, descriptor += 20) {
      const uint32_t nameRva = u32(descriptor + 12);
      if (nameRva == 0 && u32(descriptor) == 0 && u32(descriptor + 16) == 0) break;
      tables.imports.push_back(text(nameRva));
    }
  }
  return tables;
}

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
  // True only for a prefix: rfind from position 0 can match nowhere else.
  return lower.rfind("api-ms-win-", 0) == 0;
}

}  // namespace qnval
