// The qnval command line, callable in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qnval {

// Arguments without the program name. Exit status: 0 every check passed,
// 1 a check failed, 2 bad input.
int runQnval(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qnval
