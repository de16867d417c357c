// libFuzzer target: the input is a module file, as qnval's imports group
// reads it for the DLLs it needs and the names it exports (the seeds are
// this project's two win32 modules). Its tables must come out, or an
// error, without a fault or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qnval::readPeTablesIn(std::vector<unsigned char>(data, data + size));
  return 0;
}
