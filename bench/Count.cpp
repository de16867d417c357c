// Instruction counts of every path under callgrind, which counts the same
// whatever the machine is doing.
//
//   qn_bench_count                      all paths, a table, targets checked
//   qn_bench_count --markdown           the tables of docs/benchmarks.md for this width
//   qn_bench_count --measure N PATH:SIDE:CALLBACK...
//                                       the runs callgrind counts (SIDE module,
//                                       baseline or floor; CALLBACK minimal or reference)
//
// The tables start callgrind once: in it --measure makes each path in turn,
// warms it, and runs it N times inside qn_measured(), the only function
// whose instructions callgrind collects, then has callgrind write that
// path's count (a client request, nothing outside valgrind) and frees the
// path before the next. (A start of valgrind a figure took 0.2 s, some
// 90 a table.)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// (Without valgrind's headers the bench builds and says it could count
// nothing, as it does where valgrind is not installed.)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) static_cast<void>(name)
#endif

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

std::string job(const std::string& path, qnbench::Side side, bool minimal) {
  return path + ":" + sideName(side) + ":" + (minimal ? "minimal" : "reference");
}

// Runs a program (found on PATH) with these arguments, its output to
// /dev/null, and waits: whether it exited with 0. No shell: a folder's name
// in the arguments is passed as it is.
bool runQuietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&quiet, 1, 2);
  pid_t child = 0;
  const int failed = posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (failed != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The instructions per call of every job, by job, from one run of
// callgrind; a job it could not count is missing. Each dump names its job.
std::map<std::string, double> countAll(const std::string& self, const std::vector<std::string>& jobs) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("qn_bench_count." + std::to_string(getpid()) + ".out");
  std::vector<std::string> args = {"valgrind",       "--tool=callgrind", "--toggle-collect=qn_measured",
                                    "--callgrind-out-file=" + out.string(), self, "--measure",
                                    std::to_string(kIterations)};
  args.insert(args.end(), jobs.begin(), jobs.end());
  // (A run that ends early keeps the dumps it wrote: each names its job.)
  if (!runQuietly(args)) std::fprintf(stderr, "qn_bench_count: callgrind did not run to its end\n");
  std::map<std::string, double> counts;
  // The dumps are <out>.1, <out>.2, ... and <out> itself at the end.
  for (std::size_t part = 0; part <= jobs.size() + 1; ++part) {
    const std::string file = part == 0 ? out.string() : out.string() + "." + std::to_string(part);
    std::ifstream in(file);
    std::string line, name;
    double total = -1;
    while (std::getline(in, line)) {
      const std::string trigger = "desc: Trigger: Client Request: ";
      if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
      if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
        total = std::atof(line.c_str() + line.find(':') + 1);
    }
    in.close();
    std::remove(file.c_str());
    if (!name.empty() && total >= 0) counts[name] = total / kIterations;
  }
  return counts;
}

// What the tables need: the paths' sides with either callback (the floor
// where a path has one), then every request with either.
std::vector<std::string> allJobs() {
  std::vector<std::string> jobs;
  for (const qnbench::PathInfo& info : qnbench::paths())
    for (bool minimal : {true, false}) {
      jobs.push_back(job(info.name, qnbench::Side::Module, minimal));
      jobs.push_back(job(info.name, qnbench::Side::Baseline, minimal));
      if (info.floor != nullptr) jobs.push_back(job(info.name, qnbench::Side::Floor, minimal));
    }
  for (const refhost::Request& request : refhost::kRequests)
    for (bool minimal : {true, false}) jobs.push_back(job(requestPath(request), qnbench::Side::Module, minimal));
  return jobs;
}

// A job's count, or -1.
double countOf(const std::map<std::string, double>& counts, const std::string& path, qnbench::Side side,
               bool minimal) {
  const auto found = counts.find(job(path, side, minimal));
  return found == counts.end() ? -1 : found->second;
}

// Inside callgrind: each job in turn, counted alone.
int measure(long n, char** jobs, int count, const std::string& dir) {
  for (int k = 0; k < count; ++k) {
    const std::string j = jobs[k];
    const std::size_t a = j.find(':'), b = j.rfind(':');
    if (a == std::string::npos || a == b) return 2;
    const std::string side = j.substr(a + 1, b - a - 1);
    const qnbench::Side which = side == "baseline" ? qnbench::Side::Baseline
                                : side == "floor"  ? qnbench::Side::Floor
                                                   : qnbench::Side::Module;
    const auto cb = j.substr(b + 1) == "minimal" ? qnbench::Callback::Minimal : qnbench::Callback::Reference;
    std::unique_ptr<qnbench::Path> path = qnbench::makePath(j.substr(0, a), which, cb, dir);
    if (!path) return 2;
    for (int w = 0; w < 100; ++w) path->run();  // warm, outside the count
    CALLGRIND_ZERO_STATS;
    qn_measured(path.get(), n);
    CALLGRIND_DUMP_STATS_AT(j.c_str());
  }
  return 0;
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
  const std::map<std::string, double> counts = countAll(self, allJobs());
  std::string events = "| Path | module | baseline | floor | module/floor |\n|---|---|---|---|---|\n";
  std::string cycles = "| Create, open or initialise, close | module | baseline | floor | module/baseline |\n"
                       "|---|---|---|---|---|\n";
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    const double m = countOf(counts, info.name, qnbench::Side::Module, true);
    const double b = countOf(counts, info.name, qnbench::Side::Baseline, true);
    const double f = info.floor != nullptr ? countOf(counts, info.name, qnbench::Side::Floor, true) : -1;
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
    const double minimal = countOf(counts, requestPath(request), qnbench::Side::Module, true);
    const double reference = countOf(counts, requestPath(request), qnbench::Side::Module, false);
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
  if (argc >= 3 && std::string(argv[1]) == "--measure") return measure(std::atol(argv[2]), argv + 3, argc - 3, dir);
  const std::string self = dir + "qn_bench_count";
  if (argc == 2 && std::string(argv[1]) == "--markdown") return markdown(self);
  const std::map<std::string, double> counts = countAll(self, allJobs());
  int missed = 0;
  std::printf("%s code\n", sizeof(void*) == 4 ? "32-bit" : "64-bit");
  std::printf("%-46s %-9s %9s %9s %9s %7s %7s %s\n", "path", "callback", "module", "baseline", "floor", "m/base",
              "m/floor", "target");
  for (const qnbench::PathInfo& info : qnbench::paths()) {
    for (bool minimal : {true, false}) {
      const double m = countOf(counts, info.name, qnbench::Side::Module, minimal);
      const double b = countOf(counts, info.name, qnbench::Side::Baseline, minimal);
      const double f = info.floor != nullptr ? countOf(counts, info.name, qnbench::Side::Floor, minimal) : -1;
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
    const double minimal = countOf(counts, requestPath(request), qnbench::Side::Module, true);
    const double reference = countOf(counts, requestPath(request), qnbench::Side::Module, false);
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
