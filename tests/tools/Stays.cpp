// What the forking test module starts on Windows: says at once that it runs
// (so that the module knows it is whole, not still being made), then stays
// six seconds, long enough for a survivor check to see it.
#include <windows.h>

int main() {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "started\n", 8, &wrote, nullptr);
  Sleep(6000);
  return 0;
}
