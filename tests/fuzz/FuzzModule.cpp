// libFuzzer target: the fuzz input drives one module library, linked in, as
// a legal host would (the same driver as qnval's fuzz group). A crash, an
// abort, a sanitizer finding or an answer outside the format is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "qn_sdk2/QNExports.h"
#include "refhost/Driver.h"
#include "refhost/Host.h"

namespace fuzzing {
// Set for the duration of one input; the module's platform layer (where the
// target has one) draws its clock, generator and keys from it too.
refhost::Entropy* g_entropy = nullptr;
}  // namespace fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<refhost::Library> library =
      refhost::Library::inProcess(&getModuleProperties, &makeModule, "fuzzed module");
  refhost::ByteEntropy entropy(data, size);
  fuzzing::g_entropy = &entropy;
  {
    refhost::Host host(*library);
    host.setTracing(false);
    refhost::LegalDriver driver(host, entropy, 3);
    for (int k = 0; k < 4000 && !entropy.exhausted(); ++k) driver.step();
    driver.finish();
    if (driver.wrongAnswers() != 0) std::abort();
  }
  fuzzing::g_entropy = nullptr;
  return 0;
}
