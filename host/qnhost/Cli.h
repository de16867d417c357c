// The qnhost command line, callable in-process (its tests run it so).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace qnhost {

// Arguments without the program name. Returns the exit status: 0 success,
// 1 a failed expectation, 2 bad input.
int runQnhost(std::vector<std::string> args, std::istream& in, std::ostream& out,
              std::ostream& err);

}  // namespace qnhost
