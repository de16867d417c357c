// qnhost: runs a module library without the real host.
//
//   qnhost describe FILE.qnm
//   qnhost run [--json] [--plot FILE.svg] FILE.qnm SCRIPT
//   qnhost shell FILE.qnm
//
// Exit status: 0 success, 1 a failed expectation, 2 bad input.
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"

int main(int argc, char** argv) {
  return qnhost::runQnhost(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                           std::cerr);
}
