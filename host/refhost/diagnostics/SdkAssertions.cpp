/*
 * Explains an SDK assertion line by looking up the source file and line number it ends with in a
 * fixed table. sdkAssertionMeaning() does the matching on a text of given length, and
 * explainedSdkAssertion() appends its answer to a whole line. A text that is no assertion, or one
 * the table lacks, gives null from the first and comes back unchanged from the second.
 */
#include "refhost/SdkAssertions.h"

#include <cstdio>
#include <cstring>

namespace refhost {
namespace {

// By the file and line the SDK's text names (sdk/qn_sdk2).
const SdkAssertion kSdkAssertions[] = {
    {"QNModule_base", 150, "a pin was used before QNModule_base::open() set the pins up: call it from the module's open()"},
    {"QNModule_base", 80, "a patch-stored input pin must be private (IO_PRIVATE) or on the GUI side (IO_UI_COMMUNICATION)"},
    {"QNModule_base", 276, "an event was delivered at another sample than its time stamp (the host's doing, not the module's)"},
    {"QNModule_base", 99, "the host sent audio opcode 7, which it must not"},
    {"QNModule_base", 119, "the host sent audio opcode 10, which it must not"},
    {"QNModule_base", 340, "an event or call was scheduled before the current sample: use SampleClock() or later"},
    {"QNModule_base", 360, "setProcessFunction was given a virtual member function: the host calls it directly"},
    {"QNPin", 77, "a status was sent for a sample before the current one: use SampleClock() or later"},
    {"QNPin", 125, "a sample was asked of a pin that carries no samples (not DT_FSAMPLE)"},
    {"QNGUI_base", 134, "the GUI object was made without a host callback (makeModule's host argument was null)"},
};

}  // namespace

// The table is static: the pointer stays valid for the whole run and is not the caller's to free.
const SdkAssertion* sdkAssertions(std::size_t& count) {
  count = sizeof kSdkAssertions / sizeof kSdkAssertions[0];
  return kSdkAssertions;
}

const char* sdkAssertionMeaning(const char* line, std::size_t length) {
  static const char kStart[] = "Assertion failed: ";
  if (length < sizeof kStart - 1 || std::memcmp(line, kStart, sizeof kStart - 1) != 0) return nullptr;
  for (const SdkAssertion& a : kSdkAssertions) {
    char tail[96];
    const int n = std::snprintf(tail, sizeof tail, "qn_sdk2\\%s, line %d", a.file, a.line);
    if (n <= 0 || static_cast<std::size_t>(n) > length) continue;
    if (std::memcmp(line + length - static_cast<std::size_t>(n), tail, static_cast<std::size_t>(n)) == 0) return a.meaning;
  }
  return nullptr;
}

std::string explainedSdkAssertion(const std::string& line) {
  const char* meaning = sdkAssertionMeaning(line.data(), line.size());
  return meaning != nullptr ? line + " - " + meaning : line;
}

}  // namespace refhost
