// Time per call of every path, through the module, its baseline and its
// floor, with the minimal and the reference host callback; then a table of
// the medians over the repetitions (--benchmark_repetitions, 5 unless
// given), their spread, and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Paths.h"
#include "refhost/DynamicLibrary.h"

namespace {

using qnbench::Callback;
using qnbench::Side;

const char* sideName(Side side) {
  return side == Side::Module ? "module" : side == Side::Baseline ? "baseline" : "floor";
}

// Names one benchmark, for example "gui/Incr step [module] minimal". Registration and the final
// table both build their names here, so the table finds a result only while the two spell it
// alike.
std::string key(const std::string& path, Side side, Callback cb) {
  return path + " [" + sideName(side) + "] " + (cb == Callback::Minimal ? "minimal" : "reference");
}

// Every repetition's time per call, by benchmark; the aggregates are not kept.
struct Collector final : public benchmark::ConsoleReporter {
  // Keeps the raw times for the table, then hands the runs on to the base class so the usual
  // console output still appears.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;
};

struct Summary {
  double median = 0, spread = 0;  // spread: (highest - lowest) / median
  bool found = false;
};

// Looks one benchmark up by its exact name; one that never ran comes back with found false and
// zeros.
Summary summarise(const Collector& c, const std::string& name) {
  Summary s;
  const auto found = c.times.find(name);
  if (found == c.times.end() || found->second.empty()) return s;
  std::vector<double> t = found->second;
  std::sort(t.begin(), t.end());
  // An even count takes the mean of the middle two: 10, 12, 14, 20 gives 13.
  s.median = t.size() % 2 == 1 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
  s.spread = s.median > 0 ? (t.back() - t.front()) / s.median : 0;
  s.found = true;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Five repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  // A writable array, since the argument list holds char* and not const char*.
  static char repetitions[] = "--benchmark_repetitions=5";
  bool given = false;
  // 23 is the length of the flag's name without "=", so whatever value follows it counts as given.
  for (char* a : args) given = given || std::strncmp(a, "--benchmark_repetitions", 23) == 0;
  if (!given) args.push_back(repetitions);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  const std::string dir = refhost::executableDirectory();
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (Callback cb : {Callback::Minimal, Callback::Reference}) {
      for (Side side : {Side::Module, Side::Baseline, Side::Floor}) {
        if (side == Side::Floor && info.floor == nullptr) continue;
        const std::string name = key(info.name, side, cb);
        // Captures by value, info included: the body runs only in RunSpecifiedBenchmarks, when
        // these loop variables are gone.
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          // Loading the library and setting the path up happen before the timed loop, so they stay
          // out of the figures.
          std::unique_ptr<qnbench::Path> path = qnbench::makePath(info.name, side, cb, dir);
          if (!path) {
            state.SkipWithError("library not found next to the benchmark");
            return;
          }
          for (auto _ : state) path->run();
        });
      }
    }
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\n%-46s %-9s %15s %15s %15s %8s %8s\n", "path (median ns, spread)", "callback", "module", "baseline",
              "floor", "m/base", "m/floor");
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (Callback cb : {Callback::Minimal, Callback::Reference}) {
      const Summary m = summarise(collector, key(info.name, Side::Module, cb));
      const Summary b = summarise(collector, key(info.name, Side::Baseline, cb));
      const Summary f = summarise(collector, key(info.name, Side::Floor, cb));
      // A command-line filter can leave either side out, and then there is no ratio to print; a
      // missing floor only leaves its cells dashed.
      if (!m.found || !b.found) continue;
      auto cell = [](const Summary& s) {
        char text[32] = "—";
        // Half the spread as a percentage: times 10, 11, 12 have spread 2/11, shown as "11.0 ±9%".
        if (s.found) std::snprintf(text, sizeof text, "%.1f ±%.0f%%", s.median, 50 * s.spread);
        return std::string(text);
      };
      char floorRatio[16] = "—";
      if (f.found && f.median > 0) std::snprintf(floorRatio, sizeof floorRatio, "%.2f", m.median / f.median);
      std::printf("%-46s %-9s %15s %15s %15s %8.2f %8s\n", info.name, cb == Callback::Minimal ? "minimal" : "reference",
                  cell(m).c_str(), cell(b).c_str(), cell(f).c_str(), b.median > 0 ? m.median / b.median : 0.0,
                  floorRatio);
    }
  }
  benchmark::Shutdown();
  return 0;
}
