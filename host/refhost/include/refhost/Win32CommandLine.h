// Windows only: starting this program again, the other half of
// utf8Arguments (DynamicLibrary.h). Made in platform/win32/.
#pragma once

#include <string>
#include <vector>

namespace refhost {

// This program's own file (`self`) and the command line that starts it
// again with `args` (UTF-8), each argument quoted as the C runtime splits
// it back; false when the program's file cannot be named.
bool selfCommandLine(const std::vector<std::string>& args, std::wstring& self, std::wstring& commandLine);

}  // namespace refhost
