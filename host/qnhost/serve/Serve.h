// `qnhost serve`: a module on a bench in the browser. The server (Serve.cpp)
// answers the page on the loopback interface and runs the module in a copy
// of qnhost (BenchChild.cpp), one command at a time.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "refhost/OptionTable.h"

namespace qnhost {

// `qnhost serve [--port N] [--open] [--setup SCRIPT] FILE.qnm`, its
// arguments after the word; runs until the process is stopped. The exit
// status of bad input is 2.
int serve(std::ostream& out, std::ostream& err, const std::vector<std::string>& args);
// Its options, for the usage.
std::vector<refhost::OptionText> serveOptions();

// The copy's side (`qnhost serve --child FILE.qnm`): commands a line each on
// standard input, JSON messages a line each on `out`.
int benchChild(std::ostream& out, const std::string& path);

// Starts the desktop's browser on `url` (the bench's own address); false
// when none could be started.
bool openInBrowser(const std::string& url);

}  // namespace qnhost
