#include "QNAssert.h"

#include <cstdio>
#include <cstdlib>

// Plain stream writes rather than a printf: no formatting code in a module
// for the one message it may ever print.
void qnAssertFailed(const char* expression, const char* file, int line) noexcept {
  char digits[12];
  int n = 0;
  unsigned value = line < 0 ? 0u : static_cast<unsigned>(line);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 11);
  char number[12];
  for (int k = 0; k < n; ++k) number[k] = digits[n - 1 - k];
  number[n] = '\0';
  std::fputs("Assertion failed: ", stderr);
  std::fputs(expression, stderr);
  std::fputs(", file ", stderr);
  std::fputs(file, stderr);
  std::fputs(", line ", stderr);
  std::fputs(number, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void qnAbort() noexcept { std::abort(); }
