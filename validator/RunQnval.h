// The qnval command line, callable in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qnval {

// Arguments without the program name. Exit status: 0 every check passed,
// 1 a check failed, 2 bad input. Groups run in child processes, which run
// this program again, only when `isolate` is set: a program that is not
// qnval (a test) runs them in-process.
int runQnval(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool isolate = false);

}  // namespace qnval
