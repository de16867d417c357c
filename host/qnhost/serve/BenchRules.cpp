/*
 * Checks each request's headers and token, parses command lines before they are queued, and builds
 * the scenario text from what ran. The server's pre-routing handler calls requestAllowed ahead of
 * the routes: the token in the address admits the first request, and the cookie set with that page
 * admits later ones. Lines that pass vetCommand reach Recorder when the driver runs them. Recorder
 * has no lock of its own, so Bench calls it under its mutex, with times from one steady clock.
 */
#include "BenchRules.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "Script.h"

namespace qnhost {
namespace {

// Compares without stopping at the first difference: how long a wrong
// token takes to refuse says nothing of the right one.
bool sameSecret(const std::string& a, const std::string& b) {
  // Two empty strings do not match, so an unset token admits nobody.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t k = 0; k < a.size(); ++k) difference |= static_cast<unsigned char>(a[k] ^ b[k]);
  return difference == 0;
}

std::string cookieValue(const std::string& cookies, const std::string& name) {
  std::size_t at = 0;
  while (at < cookies.size()) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(at, end - at);
    const std::size_t lead = pair.find_first_not_of(' ');
    pair.erase(0, lead == std::string::npos ? pair.size() : lead);
    // The "=" is part of the match, so "qn_bench2=x" is not taken for "qn_bench". The first match
    // wins.
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return std::string();
}

}  // namespace

bool requestAllowed(const BenchAccess& access, const std::string& host, const std::string& origin,
                    const std::string& cookie, const std::string& queryToken, std::string& why) {
  const std::string port = ":" + std::to_string(access.port);
  // A name that resolves elsewhere (DNS rebinding) arrives with its own
  // Host; a page of another site with its own Origin.
  if (host != "127.0.0.1" + port && host != "localhost" + port) {
    why = "the request names another host";
    return false;
  }
  if (!origin.empty() && origin != "http://127.0.0.1" + port && origin != "http://localhost" + port) {
    why = "the request comes from another site";
    return false;
  }
  if (!sameSecret(queryToken, access.token) && !sameSecret(cookieValue(cookie, "qn_bench"), access.token)) {
    why = "the request lacks the bench's token (open the address qnhost printed)";
    return false;
  }
  return true;
}

std::string tokenCookie(const BenchAccess& access) {
  return "qn_bench=" + access.token + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string newToken() {
  std::random_device device;
  std::string token;
  // Zero padding keeps each 32-bit word at eight digits, so the token has 32 characters; Uploads
  // cuts its folder name from such a string.
  for (int k = 0; k < 4; ++k) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(device()));
    token += word;
  }
  return token;
}

bool vetCommand(const std::string& line, bool& recorded, std::string& why) {
  if (line.find_first_of("\r\n") != std::string::npos) {
    why = "one command at a time";
    return false;
  }
  Command c;
  try {
    if (!parseLine(line, 0, nullptr, true, c)) {
      why = "no command";
      return false;
    }
  } catch (const ScriptError& e) {
    why = e.what();
    return false;
  }
  const std::string word = c.row->word;
  if (word == "quit") {
    why = "the bench ends when qnhost serve does";
    return false;
  }
  // The /wav route queues its own fill line, with a path the server chose, and does not pass
  // through here.
  if (c.signal == SignalKind::Wav) {
    why = "the page names no file on disk";
    return false;
  }
  recorded = !c.row->shellOnly;
  return true;
}

// Joins the audio blocks since the last command: three of 2048 become one "samples 6144".
void Recorder::takeSamples() {
  if (m_samples == 0) return;
  m_lines.push_back("samples " + std::to_string(m_samples));
  m_samples = 0;
}

void Recorder::command(const std::string& line, double seconds) {
  takeSamples();
  // Negative means no command yet, so a recording starts without a wait. Otherwise the gap is
  // rounded to milliseconds: commands at 2.0 and 3.2504 give "wait 1250", and a gap that rounds to
  // 0 is left out.
  if (m_last >= 0.0) {
    const double ms = std::floor((seconds - m_last) * 1000.0 + 0.5);
    if (ms >= 1.0) m_lines.push_back("wait " + std::to_string(static_cast<int64_t>(ms)));
  }
  m_last = seconds;
  m_lines.push_back(line);
}

void Recorder::samples(uint64_t count) { m_samples += count; }

std::string Recorder::scenario(const std::string& module) const {
  // (The module's name on one comment line, whatever bytes it holds.)
  std::string name = module;
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  std::string text = "# Recorded on qnhost's bench with " + name + ": replay with qnhost run.\n";
  for (const std::string& line : m_lines) text += line + "\n";
  // Audio not yet followed by a command is written but stays counted, so a scenario can be taken
  // mid-session.
  if (m_samples > 0) text += "samples " + std::to_string(m_samples) + "\n";
  return text;
}

void Recorder::clear() {
  m_lines.clear();
  m_samples = 0;
  m_last = -1.0;
}

}  // namespace qnhost
