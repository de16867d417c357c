/*
 * Loads a shared library on Windows and hands it back as an object that owns the module handle, or
 * returns null with a one-line reason in `error`. Also finds the folder of the running program.
 */
#include "qnhost/DynamicLibrary.h"

#include <windows.h>

namespace qnhost {
namespace {

class WindowsLibrary final : public DynamicLibrary {
 public:
  explicit WindowsLibrary(HMODULE handle) : m_handle(handle) {}
  // Pointers got from symbol() must not be used after this, as the code they point into may be
  // unmapped.
  ~WindowsLibrary() override { FreeLibrary(m_handle); }
  // A copy would free the same handle twice.
  WindowsLibrary(const WindowsLibrary&) = delete;
  WindowsLibrary& operator=(const WindowsLibrary&) = delete;

  void* symbol(const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(m_handle, name));
  }

 private:
  HMODULE m_handle;
};

std::string lastErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // With no system text for the code, the number stands in: 126 gives "error 126".
  std::string result = text != nullptr ? text : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  // System messages end in a line break, which would split the caller's one-line error.
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string& error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = "cannot open '" + path + "': no such file";
    return nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "cannot open '" + path + "': not a regular file";
    return nullptr;
  }
  // No error dialog for a file that is not a library.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Read before the error mode is restored, since a later API call may overwrite the last error.
  const std::string why = handle == nullptr ? lastErrorText() : std::string();
  SetErrorMode(previous);
  if (handle == nullptr) {
    error = "cannot load '" + path + "': " + why;
    return nullptr;
  }
  return std::make_unique<WindowsLibrary>(handle);
}

std::string executableDirectory() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A result of MAX_PATH means the path was cut short.
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string path(buffer, n);
  const std::size_t slash = path.find_last_of("\\/");
  // The separator stays, so a file name can be appended directly: "C:\a\b.exe" gives "C:\a\".
  return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

}  // namespace qnhost
