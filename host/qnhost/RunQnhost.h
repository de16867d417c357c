// The qnhost command line, callable in-process (its tests run it so).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace qnhost {

// Arguments without the program name. Returns the exit status: 0 success,
// 1 a failed expectation, 2 bad input; a module that crashes or ends the
// process during `run` ends it with 3. `interactive`: the shell's input is
// someone typing (prompts, and errors do not change the status).
int runQnhost(std::vector<std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
              bool interactive = false);

}  // namespace qnhost
