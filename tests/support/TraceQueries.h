// What the tests ask of a host's trace.
#pragma once

#include <cstdint>
#include <vector>

#include "refhost/Host.h"

namespace qntest {

// The module-to-host calls of a trace, in order.
inline std::vector<refhost::Call> hostCalls(const std::vector<refhost::Call>& trace) {
  std::vector<refhost::Call> calls;
  for (const auto& call : trace)
    if (call.toHost()) calls.push_back(call);
  return calls;
}

// Their opcodes only.
inline std::vector<int32_t> hostOpcodes(const std::vector<refhost::Call>& trace) {
  std::vector<int32_t> opcodes;
  for (const auto& call : trace)
    if (call.toHost()) opcodes.push_back(call.opcode);
  return opcodes;
}

}  // namespace qntest
