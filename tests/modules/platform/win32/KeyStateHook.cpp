/*
 * Watches a loaded library's key-state queries by swapping one pointer in its import table for a
 * recording function. Installing finds the slot, remembers the pointer it held and writes the
 * replacement; removing finds the slot again and writes that pointer back. The hook and the saved
 * pointer are shared globals, so one hook is active at a time, and the caller's object must
 * outlive its installation.
 */
#include "KeyStateHook.h"

#include <windows.h>

#include <cstring>

namespace qntest {
namespace {

KeyStateHook* g_hook = nullptr;
void* g_original = nullptr;

SHORT WINAPI recordingKeyState(int virtualKey) {
  if (g_hook == nullptr) return 0;
  // Taken before the push, so the first query reads answers[0]; with one answer, the second query
  // gets 0.
  const std::size_t n = g_hook->asked.size();
  g_hook->asked.push_back(virtualKey);
  return n < g_hook->answers.size() ? g_hook->answers[n] : 0;
}

// The import address table slot of USER32!GetAsyncKeyState in the loaded
// image, found through its import directory; null if it imports no such.
void** keyStateSlot(const std::string& moduleName) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleA(moduleName.c_str()));
  if (base == nullptr) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "USER32.dll") != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    // Both arrays advance in step: an entry in names identifies the function whose address the
    // loader put in the matching slot.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "GetAsyncKeyState") == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void writeSlot(void** slot, void* value) {
  DWORD previous = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous);
  *slot = value;
  // The call needs somewhere to store the old protection even when restoring it.
  VirtualProtect(slot, sizeof *slot, previous, &previous);
}

}  // namespace

bool installKeyStateHook(const std::string& moduleName, KeyStateHook& hook) {
  void** slot = keyStateSlot(moduleName);
  if (slot == nullptr) return false;
  g_hook = &hook;
  // A second install would otherwise save the recorder itself as the original.
  if (g_original == nullptr) g_original = *slot;
  writeSlot(slot, reinterpret_cast<void*>(&recordingKeyState));
  return true;
}

void removeKeyStateHook(const std::string& moduleName) {
  void** slot = keyStateSlot(moduleName);
  if (slot != nullptr && g_original != nullptr) writeSlot(slot, g_original);
  g_hook = nullptr;
}

}  // namespace qntest
