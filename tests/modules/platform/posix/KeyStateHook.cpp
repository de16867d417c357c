/*
 * Stubs for platforms without USER32: nothing is patched or recorded.
 */
#include "KeyStateHook.h"

namespace qntest {

bool installKeyStateHook(const std::string&, KeyStateHook&) { return false; }
void removeKeyStateHook(const std::string&) {}

}  // namespace qntest
