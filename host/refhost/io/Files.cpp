/*
 * Turns the UTF-8 paths a tool is given into native ones and decides whether a file may be used.
 * checkModuleFile first resolves the path and then has checkImageFile read the headers, so a
 * missing or truncated module gets a one-line reason before any load. refusedOutput guards the
 * other direction, keeping an output from replacing a module, a script or an input.
 */
#include "refhost/Files.h"

#include <cctype>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "refhost/ExecutableFile.h"

namespace refhost {

std::filesystem::path nativePath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

std::string utf8Path(const std::filesystem::path& path) { return path.u8string(); }

bool resolveFile(const std::string& path, std::string& full, std::string& error) {
  std::error_code ec;
  const std::filesystem::path p = nativePath(path);
  // Follows symbolic links, so a link to a regular file passes while a directory or a device does
  // not.
  const std::filesystem::file_status status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = "cannot open '" + path + "': no such file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "cannot open '" + path + "': not a regular file";
    return false;
  }
  const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
  // When no absolute path can be made, the path is kept as given; that is not treated as a
  // failure.
  full = utf8Path(ec ? p : absolute.lexically_normal());
  return true;
}

// Returns the reason the file is no loadable library, or an empty string when none was found.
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
  // Asks for exactly the bytes expected, so a file that shrinks meanwhile fails the stream. An
  // empty file passes here and is then reported as not a library.
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  if (!in) return "it cannot be read";
  // The full size goes along so that a segment beyond the first 65536 bytes is not mistaken for a
  // truncated one.
  const ExecutableFile f = readExecutable(head, fileSize);
  if (f.kind == ExecutableFile::Kind::None) return "not a library (neither an ELF nor a PE file)";
  // (A library without program headers cannot be loaded: none was written.)
  if (f.kind == ExecutableFile::Kind::Elf && f.problem.empty() && f.segments == 0)
    return "truncated: its program headers lie past the end of the file";
  return f.problem;
}

// Messages name the path as the user gave it, while the file is read through the resolved one.
// `full` is already set when the header check fails.
bool checkModuleFile(const std::string& path, std::string& full, std::string& error) {
  if (!resolveFile(path, full, error)) return false;
  const std::string problem = checkImageFile(full);
  if (problem.empty()) return true;
  error = "cannot load '" + path + "': " + problem;
  return false;
}

std::string refusedOutput(const std::string& option, const std::string& output,
                          const std::vector<std::string>& inputs) {
  if (output.empty()) return option + " takes a file name";
  std::string extension = utf8Path(nativePath(output).extension());
  // Lower case makes "OUT.QNM" match too; the cast is needed because tolower is undefined for
  // negative values.
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (extension == ".qnm" || extension == ".qns")
    return option + " '" + output + "': will not write over a " + (extension == ".qnm" ? "module" : "script") +
           " (name the output after the option)";
  for (const std::string& input : inputs) {
    std::error_code ec;
    // Compares the files themselves, so another spelling of the path or a link is caught. An
    // output that does not exist yet matches nothing, and `ec` keeps that from throwing.
    if (std::filesystem::equivalent(nativePath(output), nativePath(input), ec))
      return option + " '" + output + "' is the input '" + input + "'";
  }
  return "";
}

}  // namespace refhost
