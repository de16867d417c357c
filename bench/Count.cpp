// Instruction counts of every path under callgrind, which counts the same
// whatever the machine is doing.
//
//   qn_bench_count                      all paths, a table, targets checked
//   qn_bench_count PATH module|baseline minimal|reference N   (one run, for callgrind)
//
// The one-run form executes the path N times inside qn_measured(), the only
// function whose instructions callgrind collects.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Paths.h"
#include "qnhost/DynamicLibrary.h"

extern "C" __attribute__((noinline)) void qn_measured(qnbench::Path* path, long n);
extern "C" __attribute__((noinline)) void qn_measured(qnbench::Path* path, long n) {
  for (long k = 0; k < n; ++k) path->run();
}

namespace {

constexpr long kIterations = 20000;

// Instructions per call of one path and side, or -1.
double count(const std::string& self, const std::string& path, bool baseline, bool minimal) {
  const std::string out = "/tmp/qn_bench_count." + std::to_string(getpid()) + ".out";
  const std::string command = "valgrind --tool=callgrind --toggle-collect=qn_measured --callgrind-out-file=" + out +
                              " '" + self + "' '" + path + "' " + (baseline ? "baseline " : "module ") +
                              (minimal ? "minimal " : "reference ") + std::to_string(kIterations) +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  std::ifstream in(out);
  std::string line;
  double total = -1;
  while (std::getline(in, line))
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) total = std::atof(line.c_str() + line.find(':') + 1);
  std::remove(out.c_str());
  return total < 0 ? -1 : total / kIterations;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = qnhost::executableDirectory();
  if (argc == 5) {
    const bool baseline = std::string(argv[2]) == "baseline";
    const auto cb = std::string(argv[3]) == "minimal" ? qnbench::Callback::Minimal : qnbench::Callback::Reference;
    std::unique_ptr<qnbench::Path> path = qnbench::makePath(argv[1], baseline, cb, dir);
    if (!path) return 2;
    for (int k = 0; k < 100; ++k) path->run();  // warm, outside the count
    qn_measured(path.get(), std::atol(argv[4]));
    return 0;
  }
  const std::string self = dir + "qn_bench_count";
  int missed = 0;
  std::printf("%-30s %-9s %10s %10s %7s %7s\n", "path", "callback", "module", "baseline", "ratio", "target");
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (bool minimal : {true, false}) {
      const double m = count(self, info.name, false, minimal);
      const double b = count(self, info.name, true, minimal);
      if (m < 0 || b < 0) {
        std::printf("%-30s %-9s could not be counted (is valgrind installed?)\n", info.name, minimal ? "minimal" : "reference");
        ++missed;
        continue;
      }
      const double ratio = b > 0 ? m / b : 0;
      // The targets hold with the minimal callback, for the event paths and process.
      const bool targeted = minimal && std::string(info.name).rfind("gui/", 0) == 0;
      const bool process = minimal && info.process;
      const double limit = process ? 1.5 : targeted ? 1.3 : 0;
      const bool ok = limit == 0 || ratio <= limit;
      if (!ok) ++missed;
      char target[16] = "";
      if (limit > 0) std::snprintf(target, sizeof target, "%s%.1fx", ok ? "<=" : "MISSED ", limit);
      std::printf("%-30s %-9s %10.1f %10.1f %7.2f %7s\n", info.name, minimal ? "minimal" : "reference", m, b, ratio, target);
    }
  }
  std::printf("(instructions per call, callgrind, %ld calls each)\n", kIterations);
  return missed == 0 ? 0 : 1;
}
