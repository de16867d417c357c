// Module files as the tools name them: paths are UTF-8 on every platform,
// and a file is checked before any loader maps it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace refhost {

// A UTF-8 path for the file functions of this platform, and back.
std::filesystem::path nativePath(const std::string& utf8);
std::string utf8Path(const std::filesystem::path& path);

// The full path of a regular file, which is what gets loaded and what
// every report names. False and a one-line reason when it is missing or not
// a regular file (a folder, a FIFO). Never opens the file.
bool resolveFile(const std::string& path, std::string& full, std::string& error);

// Reads the headers of an ELF or PE file and checks that everything they
// place in the file is there, so that a truncated file is refused instead of
// faulting inside the loader. Empty when the file may be handed to the
// loader, else what is wrong with it ("truncated: ...", "not a library ...").
std::string checkImageFile(const std::string& path);

// Both: the full path of a file that may be handed to the loader, or false
// and a one-line reason naming `path` ("cannot open ...", "cannot load
// ...: truncated ...").
bool checkModuleFile(const std::string& path, std::string& full, std::string& error);

// Empty when a tool may write its output `output` (named by its option,
// e.g. "--junit"), else why not: an empty name, a name of a module or a
// script (.qnm, .qns, in any case), or the same file as one of `inputs`,
// however named. Checked before the output is opened, so that a forgotten
// argument never replaces an input.
std::string refusedOutput(const std::string& option, const std::string& output,
                          const std::vector<std::string>& inputs);

}  // namespace refhost
