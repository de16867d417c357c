// What the bench's server decides without a socket or a module, kept apart
// so that tests can hold it: who may drive the bench, which commands a page
// may send, and the scenario a session's commands make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qnhost {

// Who may reach the bench: a page of the bench's own address in a browser
// that holds the token the server printed.
struct BenchAccess {
  std::string token;
  int port = 0;
};
// Whether a request with these headers may drive the bench; `why` when not.
// `host` and `origin` as sent (an empty origin: none sent, as for a page's
// own requests of some kinds); the token from the address's query or the
// cookie the page was given.
bool requestAllowed(const BenchAccess& access, const std::string& host, const std::string& origin,
                    const std::string& cookie, const std::string& queryToken, std::string& why);
// The cookie that carries the token once the page has opened.
std::string tokenCookie(const BenchAccess& access);
// A token of 128 random bits, in hex.
std::string newToken();

// A command from the page, checked before it reaches the module: one line
// of the scenario language, none that names a file on disk or ends the
// bench. False and the reason when refused; `recorded`: whether it belongs
// in the scenario (the shell's listings do not).
bool vetCommand(const std::string& line, bool& recorded, std::string& why);

// The scenario of a bench session: each command as it ran, the real time
// between the page's commands as `wait`, the audio the bench ran between
// them as one `samples` each. `qnhost run` of it does what the session did.
class Recorder {
 public:
  // A command at `seconds` on a steady clock.
  void command(const std::string& line, double seconds);
  // Audio the bench ran on its own.
  void samples(uint64_t count);
  std::string scenario(const std::string& module) const;
  void clear();

 private:
  void takeSamples();
  std::vector<std::string> m_lines;
  uint64_t m_samples = 0;
  double m_last = -1.0;
};

}  // namespace qnhost
