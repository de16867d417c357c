// Instruction counts of every path under callgrind, which counts the same
// whatever the machine is doing.
//
//   qn_bench_count                      all paths, a table, targets checked
//   qn_bench_count --markdown           the tables of docs/benchmarks.md for this width
//   qn_bench_count PATH module|baseline|floor minimal|reference N   (one run, for callgrind)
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
#include "refhost/DynamicLibrary.h"

extern "C" __attribute__((noinline)) void qn_measured(qnbench::Path* path, long n);
extern "C" __attribute__((noinline)) void qn_measured(qnbench::Path* path, long n) {
  for (long k = 0; k < n; ++k) path->run();
}

namespace {

constexpr long kIterations = 20000;

// The target of a host request untraced: at most this many instructions
// more than the minimal callback's answer (but for those that keep or look
// up a text or an event, which the minimal callback drops: shown, not held).
constexpr double kRequestOverMinimal = 60;

std::string requestPath(const refhost::Request& request) { return std::string("request/") + request.name; }

const char* sideName(qnbench::Side side) {
  return side == qnbench::Side::Module ? "module" : side == qnbench::Side::Baseline ? "baseline" : "floor";
}

// Instructions per call of one path and side, or -1.
double count(const std::string& self, const std::string& path, qnbench::Side side, bool minimal) {
  const std::string out = "/tmp/qn_bench_count." + std::to_string(getpid()) + ".out";
  const std::string command = "valgrind --tool=callgrind --toggle-collect=qn_measured --callgrind-out-file=" + out +
                              " '" + self + "' '" + path + "' " + sideName(side) + " " +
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

// A count as the tables print it: whole, thousands apart ("1 051").
std::string whole(double v) {
  std::string digits = std::to_string(static_cast<long long>(v + 0.5));
  for (std::size_t k = digits.size(); k > 3; k -= 3) digits.insert(k - 3, " ");
  return digits;
}

std::string ratio(double a, double b) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// With the minimal callback: the paths a host calls again and again against
// the floor, then the objects' lives against their baselines.
int markdown(const std::string& self) {
  std::string events = "| Path | module | baseline | floor | module/floor |\n|---|---|---|---|---|\n";
  std::string cycles = "| Create, open or initialise, close | module | baseline | floor | module/baseline |\n"
                       "|---|---|---|---|---|\n";
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    const double m = count(self, info.name, qnbench::Side::Module, true);
    const double b = count(self, info.name, qnbench::Side::Baseline, true);
    const double f = info.floor != nullptr ? count(self, info.name, qnbench::Side::Floor, true) : -1;
    if (m < 0 || b < 0 || (info.floor != nullptr && f < 0)) {
      std::fprintf(stderr, "qn_bench_count: %s could not be counted (is valgrind installed?)\n", info.name);
      return 1;
    }
    const bool cycle = std::string(info.name).rfind("cycle/", 0) == 0;
    const std::string floor = f > 0 ? whole(f) : "-";
    const std::string row = "| " + std::string(info.title) + " | " + whole(m) + " | " + whole(b) + " | " + floor +
                            " | " + (cycle ? ratio(m, b) : f > 0 ? ratio(m, f) : "-") + " |\n";
    (cycle ? cycles : events) += row;
  }
  // Each request the format has, sent once from an object, against the
  // minimal callback's answer.
  std::string requests =
      "| Request | side | minimal | reference host | over minimal | target |\n|---|---|---|---|---|---|\n";
  std::string keeping;
  for (const refhost::Request& request : refhost::kRequests) {
    const double minimal = count(self, requestPath(request), qnbench::Side::Module, true);
    const double reference = count(self, requestPath(request), qnbench::Side::Module, false);
    if (minimal < 0 || reference < 0) {
      std::fprintf(stderr, "qn_bench_count: %s could not be counted (is valgrind installed?)\n", request.name);
      return 1;
    }
    // (A text's copy runs the C library's string functions, whose counts
    // differ a little between processors: "~" marks those figures.)
    const std::string about = request.keepsData ? "~" : "";
    (request.keepsData ? keeping : requests) +=
        "| `" + std::string(request.name) + "` | " + (request.side == refhost::Side::Audio ? "audio" : "GUI") + " | " +
        whole(minimal) + " | " + about + whole(reference) + " | " + about + whole(reference - minimal) + " | " +
        (request.keepsData ? "keeps data" : "<= " + whole(kRequestOverMinimal)) + " |\n";
  }
  requests += keeping;
  std::printf("%s\n%s\n%s", events.c_str(), cycles.c_str(), requests.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = refhost::executableDirectory();
  if (argc == 5) {
    const std::string side = argv[2];
    const qnbench::Side which = side == "baseline" ? qnbench::Side::Baseline
                                : side == "floor"  ? qnbench::Side::Floor
                                                   : qnbench::Side::Module;
    const auto cb = std::string(argv[3]) == "minimal" ? qnbench::Callback::Minimal : qnbench::Callback::Reference;
    std::unique_ptr<qnbench::Path> path = qnbench::makePath(argv[1], which, cb, dir);
    if (!path) return 2;
    for (int k = 0; k < 100; ++k) path->run();  // warm, outside the count
    qn_measured(path.get(), std::atol(argv[4]));
    return 0;
  }
  const std::string self = dir + "qn_bench_count";
  if (argc == 2 && std::string(argv[1]) == "--markdown") return markdown(self);
  int missed = 0;
  std::printf("%s code\n", sizeof(void*) == 4 ? "32-bit" : "64-bit");
  std::printf("%-46s %-9s %9s %9s %9s %7s %7s %s\n", "path", "callback", "module", "baseline", "floor", "m/base",
              "m/floor", "target");
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (bool minimal : {true, false}) {
      const double m = count(self, info.name, qnbench::Side::Module, minimal);
      const double b = count(self, info.name, qnbench::Side::Baseline, minimal);
      const double f = info.floor != nullptr ? count(self, info.name, qnbench::Side::Floor, minimal) : -1;
      if (m < 0 || b < 0) {
        std::printf("%-46s %-9s could not be counted (is valgrind installed?)\n", info.name,
                    minimal ? "minimal" : "reference");
        ++missed;
        continue;
      }
      // The targets, with the minimal callback: GUI events and process
      // within 1.3x of the floor, a create/open/close within 1.5x of its
      // baseline.
      const std::string name = info.name;
      const bool event = name.rfind("gui/", 0) == 0 || info.process;
      const bool cycle = name.rfind("cycle/", 0) == 0;
      std::string target;
      if (minimal && event && f > 0) {
        const bool ok = m / f <= 1.3;
        target = ok ? "<=1.3x floor" : "MISSED 1.3x floor";
      } else if (minimal && cycle) {
        const bool ok = m / b <= 1.5;
        target = ok ? "<=1.5x baseline" : "MISSED 1.5x baseline";
      }
      char floorText[16] = "-", floorRatio[16] = "-";
      if (f > 0) {
        std::snprintf(floorText, sizeof floorText, "%.1f", f);
        std::snprintf(floorRatio, sizeof floorRatio, "%.2f", m / f);
      }
      std::printf("%-46s %-9s %9.1f %9.1f %9s %7.2f %7s %s\n", info.name, minimal ? "minimal" : "reference", m, b,
                  floorText, b > 0 ? m / b : 0, floorRatio, target.c_str());
    }
  }
  std::printf("\n%-46s %9s %9s %9s %s\n", "request (untraced)", "minimal", "reference", "over", "target");
  for (const refhost::Request& request : refhost::kRequests) {
    const double minimal = count(self, requestPath(request), qnbench::Side::Module, true);
    const double reference = count(self, requestPath(request), qnbench::Side::Module, false);
    if (minimal < 0 || reference < 0) {
      std::printf("%-46s could not be counted (is valgrind installed?)\n", request.name);
      ++missed;
      continue;
    }
    const bool ok = reference - minimal <= kRequestOverMinimal;
    std::printf("%-46s %9.1f %9.1f %9.1f %s%.0f over minimal%s\n", request.name, minimal, reference,
                reference - minimal, ok ? "<=" : request.keepsData ? "above " : "MISSED ", kRequestOverMinimal,
                request.keepsData ? " (keeps data: not held to it)" : "");
  }
  std::printf("(instructions per call, callgrind, %ld calls each)\n", kIterations);
  // Misses are reported, not failed: each is explained where the table is.
  return missed == 0 ? 0 : 1;
}
