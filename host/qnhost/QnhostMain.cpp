// qnhost: runs a module library without the real host.
//
//   qnhost describe FILE.qnm
//   qnhost run [--json] [--strict] [--timeout S] [--plot FILE.svg] [--wav DIR] FILE.qnm SCRIPT
//   qnhost shell FILE.qnm
//   qnhost analyze [options] FILE.qnm
//   qnhost serve [--port N] [--open] [--setup SCRIPT] FILE.qnm
//
// Exit status: 0 success, 1 a failed expectation (or the module's fault in
// a measurement), 2 bad input, 3 the module crashed or ended the process.
#include <iostream>
#include <string>
#include <vector>

#include "RunQnhost.h"
#include "refhost/DynamicLibrary.h"
#include "refhost/ProcessEnd.h"
#include "refhost/Realtime.h"

int main(int argc, char** argv) {
  if (refhost::answerCrashLineRequest(argc, argv)) return 0;
  refhost::realtime::explainSdkAssertions("qnhost: ");
  std::vector<std::string> args = refhost::utf8Arguments(argc, argv);
  args.erase(args.begin());
  // The report on a descriptor of its own: what a module prints goes to
  // standard error.
  return qnhost::runQnhost(args, std::cin, refhost::reportOutput(), std::cerr, refhost::standardInputIsTerminal());
}

#if defined(QN_SANITIZED)
// A sanitizer's report ends the run as a crash does (status 3), never with
// the failed expectation's 1. The runtimes ask for these before main.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "exitcode=3"; }
extern "C" const char* __ubsan_default_options();
extern "C" const char* __ubsan_default_options() { return "exitcode=3"; }
#endif
