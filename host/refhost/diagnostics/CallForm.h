// What instruction ends where a return address points, from the bytes
// before it: the x86 call forms, for the stack scans that tell return
// addresses from other words (the win32 watch's, the Linux crash line's).
// Pure: the caller reads the bytes, as its context allows.
#pragma once

#include <cstdint>
#include <cstring>

namespace refhost {

struct CallForm {
  enum Kind {
    None,      // not a call
    Relative,  // E8 rel32: to the return address plus `displacement`
    Slot,      // FF 15 disp32: through the pointer at `displacement` (32-bit), or
               // at the return address plus it (x86-64, RIP-relative)
    Register,  // any other FF /2 form: through a register or memory it names
  };
  Kind kind = None;
  int32_t displacement = 0;
};

// `before` holds the 8 bytes up to the return address, the last one just
// before it.
inline CallForm callEndingAt(const unsigned char (&before)[8]) {
  CallForm form;
  if (before[3] == 0xE8) {
    form.kind = CallForm::Relative;
    std::memcpy(&form.displacement, before + 4, sizeof form.displacement);
    return form;
  }
  if (before[2] == 0xFF && before[3] == 0x15) {
    form.kind = CallForm::Slot;
    std::memcpy(&form.displacement, before + 4, sizeof form.displacement);
    return form;
  }
  // FF /2 with its ModRM byte, then a SIB byte and a displacement as those
  // say: a call of that length ends here.
  for (int length = 2; length <= 7; ++length) {
    const unsigned char* op = before + sizeof before - length;
    if (op[0] != 0xFF || ((op[1] >> 3) & 7) != 2) continue;
    const int mod = op[1] >> 6, rm = op[1] & 7;
    int expected = 2;
    if (mod != 3 && rm == 4) {
      ++expected;  // the SIB byte
      if (mod == 0 && (op[2] & 7) == 5) expected += 4;
    }
    expected += mod == 1 ? 1 : mod == 2 ? 4 : (mod == 0 && rm == 5) ? 4 : 0;
    if (expected == length) {
      form.kind = CallForm::Register;
      return form;
    }
  }
  return form;
}

}  // namespace refhost
