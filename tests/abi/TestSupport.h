// Shared fixture of the ABI tests: the SDK test module, loaded through the
// reference host, in each of its two builds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestPluginProtocol.h"
#include "refhost/Host.h"
#include "TraceQueries.h"

namespace qntest {

struct Variant {
  const char* file;  // next to the test binary
  int form;          // member-pointer form
  bool assertions;
};

extern const Variant kVariants[2];

inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.file; }

std::string variantName(const ::testing::TestParamInfo<Variant>& info);

// A pin description for qnTestSetPins.
QNPinProperties pin(const char* name, int32_t direction, int32_t datatype, int32_t flags,
                    bool moduleVariable = false);

template <typename T>
T bytesAt(const void* record, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

// Exit status of a failed assertion: SIGABRT natively, exit code 3 from the
// C runtime's abort under Windows.
bool abortedByAssertion(int status);

class ModuleTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override;
  // Interceptors capture the test's locals; the host's closing calls come later.
  void TearDown() override {
    if (host) host->interceptor = nullptr;
  }
  // Replaces the module's pin list and makes a fresh Host that learns it.
  void setPins(const std::vector<QNPinProperties>& pins);
  refhost::AudioObject* openAudio();

  std::unique_ptr<refhost::Library> library;
  std::unique_ptr<refhost::Host> host;
  TPSetPinsFn setPinsFn = nullptr;
};

}  // namespace qntest
