// qnhost: runs a module library without the real host.
//
//   qnhost describe FILE.qnm
//   qnhost run [--json] [--plot FILE.svg] FILE.qnm SCRIPT
//   qnhost shell FILE.qnm
//
// Exit status: 0 success, 1 a failed expectation, 2 bad input, 3 the module
// crashed or ended the process.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "qnhost/DynamicLibrary.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = qnhost::utf8Arguments(argc, argv);
  args.erase(args.begin());
  return qnhost::runQnhost(args, std::cin, std::cout, std::cerr, qnhost::standardInputIsTerminal());
}
