// qnval: a conformance validator for any module of this format.
//
//   qnval [--strictness 1-10] [--seed N] [--json] [--junit FILE] [--in-process] FILE.qnm...
//   qnval --list
//
// Exit status: 0 every check passed, 1 a check failed, 2 bad input.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "RunQnval.h"
#include "refhost/DynamicLibrary.h"
#include "refhost/ProcessEnd.h"

int main(int argc, char** argv) {
  if (refhost::answerCrashLineRequest(argc, argv)) return 0;
  std::vector<std::string> args = refhost::utf8Arguments(argc, argv);
  args.erase(args.begin());
  // The report on a descriptor of its own: what a module prints in this
  // process (--in-process) goes to standard error. A child's standard
  // output is the null device already, and its standard error the scratch
  // file the parent reads the crash line from: it keeps them.
  const bool child = std::find(args.begin(), args.end(), "--child") != args.end();
  return qnval::runQnval(args, child ? std::cout : refhost::reportOutput(), std::cerr, true);
}
