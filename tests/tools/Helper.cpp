// A DLL of the tests' own, which ForeignImport.cpp's module imports from.
#include <cstdint>

extern "C" __declspec(dllexport) int32_t qnHelperVersion();
int32_t qnHelperVersion() { return 2230; }
