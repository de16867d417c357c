// What each of the SDK's fixed assertion texts means for a module's author:
// "Assertion failed: m_pins != 0, file sdk\qn_sdk2\QNModule_base, line 150"
// is the SDK's line, kept as it is; the tools say after it what it means
// ("a pin was used before QNModule_base::open() set the pins up: ...").
#pragma once

#include <cstddef>
#include <string>

namespace refhost {

// One of the SDK's assertions: the file (without its folder and extension)
// and line its text names, and what it means.
struct SdkAssertion {
  const char* file;
  int line;
  const char* meaning;
};
// All of them (a test holds each to the assertion in the SDK's source).
const SdkAssertion* sdkAssertions(std::size_t& count);

// The meaning of a whole assertion line (no line end), or null when it is
// not one of the SDK's. Allocates nothing (safe inside a watched call).
const char* sdkAssertionMeaning(const char* line, std::size_t length);
// The line with " - " and its meaning after it, or the line as it is.
std::string explainedSdkAssertion(const std::string& line);

}  // namespace refhost
