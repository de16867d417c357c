/*
 * Turns the differences a checked call measured into one sentence for a report, and defines the
 * pointer through which the assembly in the header finds its save area.
 */
#include "EntryCall.h"

#include <cstdio>
#include <utility>
#include <vector>

// The save area of the checked call running now (see EntryCall.h).
#if defined(_WIN32) && defined(__i386__)
extern "C" {
refhost::EntrySave* qn_entry_save = nullptr;
}
#elif defined(QN_ENTRY_CHECKS_X64)
extern "C" {
// The assembly names this symbol literally, so it needs C linkage and exactly this name. Each call
// puts the outer call's pointer back, which leaves it null between calls.
refhost::EntrySave64* qn_entry_save64 = nullptr;
}
#endif

namespace refhost {

std::string describeDamage(const std::string& entry, const EntryDamage& damage) {
  std::vector<std::string> parts;
  // A 32-bit stdcall process entry pops its own 4 argument bytes, so this reads 4.
  if (damage.stackMoved != 0)
    parts.push_back("the stack moved by " + std::to_string(damage.stackMoved) + " bytes" +
                    (sizeof(void*) == 4 ? ": not cdecl?" : ""));
  std::string changed;
  // The bits of both register sets are distinct, so one table serves either platform.
  const std::pair<uint32_t, const char*> names[] = {
      {EntryDamage::kEbx, "EBX"}, {EntryDamage::kEsi, "ESI"}, {EntryDamage::kEdi, "EDI"}, {EntryDamage::kEbp, "EBP"},
      {EntryDamage::kRbx, "RBX"}, {EntryDamage::kRbp, "RBP"}, {EntryDamage::kR12, "R12"}, {EntryDamage::kR13, "R13"},
      {EntryDamage::kR14, "R14"}, {EntryDamage::kR15, "R15"}};
  for (const auto& [bit, name] : names)
    if ((damage.registers & bit) != 0) changed += (changed.empty() ? "" : ", ") + std::string(name);
  if (!changed.empty()) parts.push_back(changed + " changed, which the caller keeps");
  if (damage.directionSet) parts.push_back("the direction flag set, which the caller expects clear");
  if (damage.mxcsrAfter != damage.mxcsrBefore) {
    // Both words are masked with 0xFFC0, so four digits hold them.
    char words[64];
    std::snprintf(words, sizeof words, "MXCSR 0x%04X instead of 0x%04X", damage.mxcsrAfter, damage.mxcsrBefore);
    parts.push_back(std::string(words) + " (its rounding, flush-to-zero and exception-mask bits), which the caller keeps");
  }
  std::string problem = entry + " returns";
  // Undamaged input would leave a bare "process returns"; callers test clean() first.
  for (std::size_t k = 0; k < parts.size(); ++k) problem += (k == 0 ? " with " : "; and ") + parts[k];
  return problem;
}

}  // namespace refhost
