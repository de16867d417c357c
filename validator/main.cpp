// qnval: a conformance validator for any module of this format.
//
//   qnval [--strictness 1-10] [--seed N] [--json] [--in-process] FILE.qnm
//   qnval --list
//
// Exit status: 0 every check passed, 1 a check failed, 2 bad input.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"

int main(int argc, char** argv) {
  return qnval::runQnval(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
