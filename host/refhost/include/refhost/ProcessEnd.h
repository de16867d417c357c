// How a tool's process ends when the module it runs fails it: crash lines,
// the fatal report a fault or an exit writes, ending at once from any
// thread, and the report output kept apart from what a module prints. Made
// per system in platform/<system>/<System>DynamicLibrary.cpp, where the
// fault handlers are.
#pragma once

#include <ostream>
#include <string>

namespace refhost {

// From the first call on, a crash of this process writes where it happened
// to standard error: "crash: signal 11 at Module.qnm+0x15a0" (Linux), or
// "crash: exception 0xC0000005 at Module.qnm+0x15a0 at /src/Module.cpp:42"
// with the module's line where its debug information has it (Windows,
// where the heap's locks may be taken again by the thread that faulted).
// On Windows the process then ends with the exception's code and no crash
// debugger starts (Wine's would stay behind in a tool's job). Idempotent.
void reportCrashes();
// For a tool's main, first thing: where the crash line above is written
// without the debug information at hand (Linux: the crashed process may not
// allocate), a fresh copy of the tool is started to look the line up, with
// arguments this answers (true: the process has done its work and ends).
bool answerCrashLineRequest(int argc, char** argv);

// From the first call on, a fault in this process (a crash, an abort, a
// stack overflow) or a call of exit() writes the latest `line` to standard
// error and ends the process with `code`; with an empty line they do what
// they would. The line is copied into fixed storage, as a fault handler may
// not allocate. For tools that run module code they did not write.
void setFatalReport(const std::string& line, int code);
// With a fatal report set, `text` is written to the report output (see
// reportOutput) before the line, so that a document the tool was writing
// there ends well-formed. Cleared by every setFatalReport.
void setFatalReportTail(const std::string& text);
// Writes `tail` to the report output (see setFatalReportTail) and `line`
// to standard error (or standard output), and ends the process at once with
// `code`, from any thread (a watchdog's): no exit handler runs, and no
// fatal report is added.
enum class LineTo { StandardError, StandardOutput };
[[noreturn]] void endProcessNow(const std::string& line, int code, const std::string& tail = "",
                                LineTo to = LineTo::StandardError);

// Standard output, set apart for the program's own report before a module
// is loaded: the descriptor is duplicated for the stream returned, and
// standard output (the descriptor, and on Windows the process's handle)
// then points at standard error, so what a module prints shows there and
// never inside a report. The first call does it; later ones return the
// same stream. A write that fails sets the stream's badbit.
std::ostream& reportOutput();

}  // namespace refhost
