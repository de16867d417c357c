// qnval: a conformance validator for any module of this format.
//
//   qnval [--strictness 1-10] [--seed N] [--json] [--junit FILE] [--in-process] FILE.qnm...
//   qnval --list
//
// Exit status: 0 every check passed, 1 a check failed, 2 bad input.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "qnhost/DynamicLibrary.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = qnhost::utf8Arguments(argc, argv);
  args.erase(args.begin());
  return qnval::runQnval(args, std::cout, std::cerr, true);
}
