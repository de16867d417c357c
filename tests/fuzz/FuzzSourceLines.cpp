// libFuzzer target: the input is a module's debug file (ELF or PE, as the
// seeds are: the debug information of a small C++ library built for each
// target). The reader must give a line or none, in time and memory bounded
// by the input; a crash, a sanitizer finding, a hang or an allocation past
// libFuzzer's limit is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "refhost/SourceLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  // Places in the seeds' code, on both targets.
  for (uint64_t offset = 0x1000; offset < 0x1400; offset += 0x40) refhost::findSourceLinesIn(file, offset);
  return 0;
}
