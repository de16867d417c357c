// The call forms the stack scans take a return address by: each form ends
// exactly at the address, and what only looks like one is not.
#include <gtest/gtest.h>

#include <initializer_list>

#include "diagnostics/CallForm.h"

namespace {

using refhost::CallForm;

// The 8 bytes before a return address, `tail` the last of them.
CallForm endingWith(std::initializer_list<unsigned char> tail) {
  unsigned char before[8] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  std::size_t k = sizeof before - tail.size();
  for (unsigned char b : tail) before[k++] = b;
  return refhost::callEndingAt(before);
}

TEST(CallFormTest, EachFormOfCallEndsAtItsReturnAddress) {
  struct Case {
    const char* what;
    std::initializer_list<unsigned char> bytes;
    CallForm::Kind kind;
  } cases[] = {
      {"call rel32", {0xE8, 0x10, 0x00, 0x00, 0x00}, CallForm::Relative},
      {"call [disp32] / [rip+disp32]", {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}, CallForm::Slot},
      {"call eax", {0xFF, 0xD0}, CallForm::Register},
      {"call r8 (REX.B)", {0x41, 0xFF, 0xD0}, CallForm::Register},
      {"call [eax]", {0xFF, 0x10}, CallForm::Register},
      {"call [esp] (SIB)", {0xFF, 0x14, 0x24}, CallForm::Register},
      {"call [eax+8]", {0xFF, 0x50, 0x08}, CallForm::Register},
      {"call [esp+8] (SIB, disp8)", {0xFF, 0x54, 0x24, 0x08}, CallForm::Register},
      {"call [eax+disp32]", {0xFF, 0x90, 0x00, 0x01, 0x00, 0x00}, CallForm::Register},
      {"call [disp32+eax*4] (SIB, no base)", {0xFF, 0x14, 0x85, 0x00, 0x10, 0x40, 0x00}, CallForm::Register},
      {"nothing but nops", {}, CallForm::None},
      {"jmp eax (FF /4)", {0xFF, 0xE0}, CallForm::None},
      {"push [eax+8] (FF /6)", {0xFF, 0x70, 0x08}, CallForm::None},
      {"call [eax+8] one byte short", {0xFF, 0x50, 0x08, 0x90}, CallForm::None},
  };
  for (const Case& c : cases) EXPECT_EQ(endingWith(c.bytes).kind, c.kind) << c.what;
  EXPECT_EQ(endingWith({0xE8, 0xF0, 0xFF, 0xFF, 0xFF}).displacement, -16);
  EXPECT_EQ(endingWith({0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}).displacement, 0x401000);
}

}  // namespace
