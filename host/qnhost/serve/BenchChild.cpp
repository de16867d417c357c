// The copy of qnhost that runs the module for the bench (`serve --child`):
// a shell whose every output is a JSON line on standard output, so that the
// server can stream them to the page and read where a command ends.
//
//   {"hello":{...}}            the module and its pins, once loaded
//   {"trace":"..."}            each line of the trace, as it is written
//   {"done":{...}}             a command's end: its error and warnings,
//                              every pin's value, a run's output samples
#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "Serve.h"
#include "Session.h"
#include "refhost/ExitStatus.h"
#include "refhost/ProcessEnd.h"
#include "refhost/Library.h"
#include "refhost/Text.h"
#include "refhost/TraceFormat.h"

namespace qnhost {
namespace {

// Writes each line it is given as a {"trace": ...} message, flushed at
// once: the server has what came before a crash.
class TraceLines : public std::streambuf {
 public:
  explicit TraceLines(std::ostream& out) : m_out(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (c == '\n') {
      m_out << "{\"trace\":" << jsonString(m_line) << "}\n" << std::flush;
      m_line.clear();
    } else {
      m_line += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::ostream& m_out;
  std::string m_line;
};

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Samples as their little-endian float bytes in base64: exact, and what a
// page turns back into a Float32Array.
std::string base64Floats(const std::vector<float>& samples) {
  std::string bytes(samples.size() * sizeof(float), '\0');
  if (!samples.empty()) std::memcpy(&bytes[0], samples.data(), bytes.size());
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - k);
    uint32_t word = 0;
    for (std::size_t j = 0; j < 3; ++j)
      word = word << 8 | (j < n ? static_cast<unsigned char>(bytes[k + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kBase64[word >> (18 - 6 * j) & 63] : '=';
  }
  return out;
}

const char* sideOf(const PinInfo& pin) { return pin.onAudioSide() ? "audio" : "gui"; }

std::string hello(const Library& library, const QNModuleProperties& p, const Session& session) {
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  std::string json = "{\"hello\":{\"file\":" + jsonString(library.path()) + ",\"name\":" + jsonString(text(p.name)) +
                     ",\"about\":" + jsonString(text(p.about)) + ",\"rate\":" + std::to_string(session.sampleRate()) +
                     ",\"block\":" + std::to_string(session.blockSize()) + ",\"pins\":[";
  for (std::size_t i = 0; i < session.pins().size(); ++i) {
    const PinInfo& pin = session.pins()[i];
    json += (i ? "," : "") + std::string("{\"index\":") + std::to_string(i) + ",\"name\":" + jsonString(pin.name) +
            ",\"direction\":" + (pin.direction == DR_IN ? "\"in\"" : "\"out\"") + ",\"type\":\"" +
            pinTypeName(pin.datatype) + "\",\"side\":\"" + sideOf(pin) + "\"}";
  }
  return json + "]}}";
}

std::string done(Session& session, const Command* c, const std::string& error, const std::vector<std::string>& warnings) {
  std::string json = "{\"done\":{\"command\":" + jsonString(c != nullptr ? c->text : std::string()) +
                     ",\"error\":" + jsonString(error) + ",\"warnings\":[";
  for (std::size_t k = 0; k < warnings.size(); ++k) json += (k ? "," : "") + jsonString(warnings[k]);
  json += "],\"rate\":" + std::to_string(session.sampleRate()) + ",\"values\":[";
  for (std::size_t i = 0; i < session.pins().size(); ++i)
    json += (i ? "," : "") + (session.pins()[i].samplePin() ? std::string("null")
                                                            : jsonString(session.valueOf(static_cast<int32_t>(i))));
  json += "],\"samples\":{";
  // A run's samples of every sample pin: the inputs as fed, the outputs as
  // written.
  const bool ran = c != nullptr && (std::strcmp(c->row->word, "samples") == 0 || std::strcmp(c->row->word, "process") == 0);
  bool first = true;
  for (std::size_t i = 0; ran && i < session.pins().size(); ++i) {
    if (!session.pins()[i].samplePin()) continue;
    const std::vector<float>* samples = session.latestSamples(static_cast<int32_t>(i));
    if (samples == nullptr) continue;
    json += (first ? "\"" : ",\"") + std::to_string(i) + "\":\"" + base64Floats(*samples) + "\"";
    first = false;
  }
  return json + "}}}";
}

// From here on, a module that crashes or ends the process says so on
// standard error with what it was doing, for the server to pass on.
void guard(const std::string& doing) {
  setFatalReport(printableText("qnhost serve: " + clipped(doing, 80)) + ": the module crashed or ended the process\n",
                 kExitModuleEnded);
}

}  // namespace

int benchChild(std::ostream& out, const std::string& path) {
  guard("loading");
  std::string error;
  std::unique_ptr<Library> library = Library::load(path, error);
  if (!library) {
    out << "{\"failed\":" << jsonString(error) << "}\n" << std::flush;
    return kExitBadInput;
  }
  QNModuleProperties p;
  std::memset(&p, 0, sizeof p);
  library->describe(0, &p);
  TraceLines lines(out);
  std::ostream trace(&lines);
  Session::Options options;
  Session session(*library, trace, options);
  if (!session.described()) {
    out << "{\"failed\":" << jsonString("'" + path + "': makeModule made no audio object") << "}\n" << std::flush;
    return kExitBadInput;
  }
  guard("start");
  session.start(true);
  if (!session.ready()) {
    out << "{\"failed\":" << jsonString("'" + path + "': makeModule made no GUI object") << "}\n" << std::flush;
    return kExitBadInput;
  }
  out << hello(*library, p, session) << "\n";
  out << done(session, nullptr, "", session.takeWarnings()) << "\n" << std::flush;
  std::string text;
  int line = 0;
  while (std::getline(std::cin, text)) {
    Command c;
    std::string failure;
    try {
      if (!parseLine(text, ++line, &session.pins(), true, c)) {
        out << done(session, nullptr, "", {}) << "\n" << std::flush;
        continue;
      }
    } catch (const ScriptError& e) {
      out << done(session, nullptr, e.what(), {}) << "\n" << std::flush;
      continue;
    }
    guard(c.text);
    const Outcome outcome = session.run(c, failure);
    trace.flush();
    out << done(session, &c, outcome == Outcome::Done ? std::string() : failure, session.takeWarnings()) << "\n"
        << std::flush;
    if (outcome == Outcome::Quit) break;
  }
  std::string failure;
  guard("close");
  session.close(failure);
  setFatalReport("", 0);
  return 0;
}

}  // namespace qnhost
