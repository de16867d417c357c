// Points a loaded library's import of the key-state query at the test's own
// function, so that the shipped binary's queries can be watched. Windows
// only: elsewhere the module asks no operating system, and install()
// answers false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qntest {

struct KeyStateHook {
  // Every virtual-key code asked, in order.
  std::vector<int32_t> asked;
  // The answers, in order; 0 once they run out.
  std::vector<int16_t> answers;
};

// Replaces USER32's GetAsyncKeyState in the import table of the loaded
// library `moduleName` (its file name) with a function that records into
// `hook`. False when there is no such import (or no such platform).
bool installKeyStateHook(const std::string& moduleName, KeyStateHook& hook);
// Puts the original back.
void removeKeyStateHook(const std::string& moduleName);

}  // namespace qntest
