// The tools' exit statuses, one set for qnhost and qnval, as their help
// texts and the guide (docs/) give them.
#pragma once

namespace refhost {

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;    // a check (qnval) or an expectation (qnhost) failed
constexpr int kExitBadInput = 2;  // an argument, a file or a script the tool cannot take
// qnhost: the module crashed, ended the process or ran past the time-out
// (qnval reports the same as a group's failed check).
constexpr int kExitModuleEnded = 3;

}  // namespace refhost
