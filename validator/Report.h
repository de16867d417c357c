// The forms a run is reported in: text lines as the verdicts come, one JSON
// document, JUnit XML for CI systems, and the list of checks.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Registry.h"

namespace qnval {

struct Counts {
  int passed = 0, failed = 0, warnings = 0, skipped = 0;
  void add(Verdict v);
};

// What one module file came to.
struct FileReport {
  std::string given;   // as named on the command line
  std::string loaded;  // the full path of the file checked
  std::string error;   // bad input: why the file was not checked
  int groups = 0;
  std::vector<std::pair<std::string, double>> seconds;  // each group's wall time, in the order they ran
  std::vector<Result> results;
  Counts counts;
};

struct RunInfo {
  int strictness;
  uint64_t seed;
};

void printResult(std::ostream& out, const Result& r);
void printSummary(std::ostream& out, const FileReport& file, const RunInfo& run);

std::string jsonReport(const std::vector<FileReport>& files, const RunInfo& run);
std::string jsonError(const std::string& message);
std::string junitReport(const std::vector<FileReport>& files, const RunInfo& run);

std::string listText();
std::string listJson();
// The tables of groups, in the order they run, and of checks in docs/qnval.md.
std::string listMarkdown();

}  // namespace qnval
