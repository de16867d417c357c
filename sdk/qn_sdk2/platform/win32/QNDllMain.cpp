// The library's load and unload entry point: accepts every notification.
// (<windef.h> declares all it needs; <windows.h> would cost each module a
// third of a second of compiling for nothing.)
#include <windef.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
