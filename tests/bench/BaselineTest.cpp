// A baseline that asked the host less than its module would make every
// ratio of the benchmarks flatter than it is: each baseline must send the
// same requests, in the same order and with the same values, as the module
// on the same path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Paths.h"
#include "refhost/DynamicLibrary.h"

namespace {

std::vector<qnbench::Request> requestsOf(const std::string& name, qnbench::Side side, int runs) {
  std::unique_ptr<qnbench::Path> path =
      qnbench::makePath(name, side, qnbench::Callback::Recording, refhost::executableDirectory());
  if (!path) {
    ADD_FAILURE() << name << ": the module library does not load";
    return {};
  }
  qnbench::recordedRequests().clear();
  for (int k = 0; k < runs; ++k) path->run();
  std::vector<qnbench::Request> seen;
  seen.swap(qnbench::recordedRequests());
  return seen;
}

std::string describe(const std::vector<qnbench::Request>& requests) {
  std::string text;
  for (const qnbench::Request& r : requests) {
    char line[96];
    std::snprintf(line, sizeof line, "  opcode %d index %d value %d opt %08x answer %08x\n", r.opcode, r.index,
                  r.value, r.optBits, r.answer);
    text += line;
  }
  return text;
}

TEST(BaselineTest, EachBaselineAndFloorAsksTheHostWhatItsModuleAsks) {
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    const std::vector<qnbench::Request> module = requestsOf(info.name, qnbench::Side::Module, 3);
    const std::vector<qnbench::Request> baseline = requestsOf(info.name, qnbench::Side::Baseline, 3);
    EXPECT_EQ(module, baseline) << info.name << "\nmodule:\n"
                                << describe(module) << "baseline:\n"
                                << describe(baseline);
    if (info.floor == nullptr) continue;
    const std::vector<qnbench::Request> floor = requestsOf(info.name, qnbench::Side::Floor, 3);
    EXPECT_EQ(module, floor) << info.name << "\nmodule:\n" << describe(module) << "floor:\n" << describe(floor);
  }
}

// The sample paths' baselines do the same arithmetic: the same samples out,
// to the bit, block after block.
TEST(BaselineTest, SampleBaselinesWriteTheModulesSamples) {
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    if (std::string(info.name).rfind("samples/", 0) != 0) continue;
    std::unique_ptr<qnbench::Path> module =
        qnbench::makePath(info.name, qnbench::Side::Module, qnbench::Callback::Minimal, refhost::executableDirectory());
    std::unique_ptr<qnbench::Path> baseline =
        qnbench::makePath(info.name, qnbench::Side::Baseline, qnbench::Callback::Minimal, refhost::executableDirectory());
    ASSERT_TRUE(module && baseline) << info.name;
    for (int block = 0; block < 3; ++block) {
      module->run();
      baseline->run();
      const std::vector<float> m = module->produced(), b = baseline->produced();
      ASSERT_EQ(m.size(), 1024u) << info.name;
      EXPECT_EQ(std::memcmp(m.data(), b.data(), m.size() * sizeof(float)), 0) << info.name << " block " << block;
      EXPECT_NE(m[1023], 0.0f) << info.name;  // it does work
    }
  }
}

// Without this the comparison above would also pass with both sides silent.
TEST(BaselineTest, TheEventPathsReachTheHost) {
  // Three Incr steps read "Incr" and publish on both "Value Out" pins.
  const std::vector<qnbench::Request> incr = requestsOf("gui/Incr step", qnbench::Side::Module, 3);
  ASSERT_EQ(incr.size(), 9u);
  EXPECT_EQ(incr[0].opcode, GUI_HOST_READ_PIN_VALUE);
  EXPECT_EQ(incr[1].index, 6);
  EXPECT_EQ(incr[2].index, 7);
  // Every press completes a double click and writes "Animation Position".
  const std::vector<qnbench::Request> press = requestsOf("gui/double-click press", qnbench::Side::Module, 2);
  ASSERT_FALSE(press.empty());
  EXPECT_EQ(press.back().opcode, GUI_HOST_WRITE_PIN_VALUE);
  EXPECT_EQ(press.back().index, 3);
}

}  // namespace
