// Time per call of every path, through the module and as its baseline, with
// the minimal and the reference host callback; then a table of the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "Paths.h"
#include "qnhost/DynamicLibrary.h"

namespace {

using qnbench::Callback;

struct Collector final : public benchmark::ConsoleReporter {
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
};

std::string key(const std::string& path, bool baseline, Callback cb) {
  return path + (baseline ? " [baseline]" : " [module]") + (cb == Callback::Minimal ? " minimal" : " reference");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string dir = qnhost::executableDirectory();
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (Callback cb : {Callback::Minimal, Callback::Reference}) {
      for (bool baseline : {false, true}) {
        const std::string name = key(info.name, baseline, cb);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          std::unique_ptr<qnbench::Path> path = qnbench::makePath(info.name, baseline, cb, dir);
          if (!path) {
            state.SkipWithError("module library not found next to the benchmark");
            return;
          }
          for (auto _ : state) path->run();
        });
      }
    }
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-30s %-9s %11s %11s %7s\n", "path", "callback", "module ns", "baseline ns", "ratio");
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (Callback cb : {Callback::Minimal, Callback::Reference}) {
      const auto m = collector.nanoseconds.find(key(info.name, false, cb));
      const auto b = collector.nanoseconds.find(key(info.name, true, cb));
      if (m == collector.nanoseconds.end() || b == collector.nanoseconds.end()) continue;
      std::printf("%-30s %-9s %11.1f %11.1f %7.2f\n", info.name, cb == Callback::Minimal ? "minimal" : "reference",
                  m->second, b->second, b->second > 0 ? m->second / b->second : 0.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}
