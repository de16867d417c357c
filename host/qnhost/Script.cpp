#include "Script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "qnhost/Bits.h"
#include "qnhost/Text.h"

namespace qnhost {
namespace {

struct Token {
  std::string text;
  bool quoted = false;
};

std::vector<Token> tokenize(const std::string& text, int line, std::string& stripped) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end) {
    const char c = text[i];
    if (c == '#') {
      end = i;
      break;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    Token token;
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string::npos) throw ScriptError(line, "unterminated quoted name");
      token.text = text.substr(i + 1, close - i - 1);
      token.quoted = true;
      i = close + 1;
    } else {
      const std::size_t stop = text.find_first_of(" \t\r#\"", i);
      token.text = text.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
      i = stop == std::string::npos ? text.size() : stop;
    }
    tokens.push_back(token);
  }
  stripped = text.substr(0, end);
  while (!stripped.empty() && std::strchr(" \t\r", stripped.back())) stripped.pop_back();
  while (!stripped.empty() && std::strchr(" \t", stripped.front())) stripped.erase(0, 1);
  return tokens;
}

// Decimal only: "010" is ten, as anyone writing a scenario means it.
bool parseInteger(const std::string& text, int64_t& out) {
  const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  out = v;
  return true;
}

bool parseFloat(const std::string& text, float& out) {
  if (text == "nan") {
    out = std::numeric_limits<float>::quiet_NaN();
    return true;
  }
  if (text == "inf" || text == "+inf") {
    out = std::numeric_limits<float>::infinity();
    return true;
  }
  if (text == "-inf") {
    out = -std::numeric_limits<float>::infinity();
    return true;
  }
  if (text.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || std::isnan(v) || std::isinf(v)) return false;
  out = v;
  return true;
}

int32_t toInt32(int64_t v, int line, const std::string& what) {
  if (v < INT32_MIN || v > INT32_MAX) throw ScriptError(line, what + " does not fit 32 bits");
  return static_cast<int32_t>(v);
}

// A token quoted in a message, cut short: a script line may be megabytes.
std::string shown(const std::string& token) { return clipped(token, 40); }

class Parser {
 public:
  Parser(std::vector<Token> tokens, int line, const std::vector<PinInfo>* pins)
      : m_tokens(std::move(tokens)), m_line(line), m_pins(pins) {}
  bool knowsPins() const { return m_pins != nullptr; }

  std::size_t size() const { return m_tokens.size(); }

  void arguments(std::size_t least, std::size_t most, const char* usage) {
    const std::size_t n = m_tokens.size() - 1;
    if (n < least || n > most) fail(std::string("usage: ") + usage);
  }

  int32_t pin(std::size_t at) {
    const Token& token = m_tokens[at];
    if (token.quoted && m_pins == nullptr) return 0;
    if (token.quoted) {
      std::vector<std::size_t> found;
      for (std::size_t i = 0; i < m_pins->size(); ++i)
        if ((*m_pins)[i].named && (*m_pins)[i].name == token.text) found.push_back(i);
      if (found.empty()) fail("the module has no pin named \"" + shown(token.text) + "\"");
      if (found.size() > 1) {
        std::string list;
        for (std::size_t k = 0; k < found.size(); ++k) {
          if (k > 0) list += k + 1 == found.size() ? " and " : ", ";
          list += std::to_string(found[k]);
        }
        fail("pin name \"" + shown(token.text) + "\" is shared by pins " + list + ": use an index");
      }
      return static_cast<int32_t>(found[0]);
    }
    int64_t index = 0;
    if (!parseInteger(token.text, index))
      fail("expected a pin index or a quoted pin name, found '" + shown(token.text) + "'");
    if (index < 0) fail("the module has no pin " + token.text);
    if (m_pins == nullptr) return 0;
    if (static_cast<uint64_t>(index) >= m_pins->size())
      fail("the module has no pin " + token.text + " (its pins are 0 to " +
           std::to_string(static_cast<int64_t>(m_pins->size()) - 1) + ")");
    return static_cast<int32_t>(index);
  }

  bool isFloatPin(int32_t pin) const {
    return m_pins != nullptr && qnhost::isFloatPin(*m_pins, pin);
  }

  uint32_t pinValue(std::size_t at, int32_t pin) {
    const std::string& text = m_tokens[at].text;
    float f = 0.0f;
    if (m_pins == nullptr) return 0;  // read by the pin's type once it is known
    if (isFloatPin(pin)) {
      if (!parseFloat(text, f))
        fail("expected a float value for pin " + std::to_string(pin) + ", found '" + shown(text) + "'");
      return floatBits(f);
    }
    int64_t v = 0;
    if (text == "true") v = 1;
    else if (text == "false") v = 0;
    else if (!parseInteger(text, v))
      fail("expected an integer value for pin " + std::to_string(pin) + ", found '" + shown(text) + "'");
    return intBits(toInt32(v, m_line, "value " + text));
  }

  int64_t integer(std::size_t at, int64_t least, int64_t most) {
    int64_t v = 0;
    const std::string& text = m_tokens[at].text;
    if (!parseInteger(text, v)) fail("expected an integer, found '" + shown(text) + "'");
    if (v < least || v > most)
      fail("'" + shown(text) + "' is outside " + std::to_string(least) + " to " + std::to_string(most));
    return v;
  }

  float real(std::size_t at) {
    float f = 0.0f;
    if (!parseFloat(m_tokens[at].text, f)) fail("expected a number, found '" + shown(m_tokens[at].text) + "'");
    return f;
  }

  bool choice(std::size_t at, const char* yes, const char* no) {
    const std::string& text = m_tokens[at].text;
    if (text == yes) return true;
    if (text == no) return false;
    fail(std::string("expected ") + yes + " or " + no + ", found '" + shown(text) + "'");
  }

  [[noreturn]] void fail(const std::string& what) const { throw ScriptError(m_line, what); }

 private:
  std::vector<Token> m_tokens;
  int m_line;
  const std::vector<PinInfo>* m_pins;  // null: syntax only
};

void parseRaw(Parser& p, Command& c, const char* usage) {
  p.arguments(1, 4, usage);
  c.opcode = static_cast<int32_t>(p.integer(1, INT32_MIN, INT32_MAX));
  if (p.size() > 2) c.index = static_cast<int32_t>(p.integer(2, INT32_MIN, INT32_MAX));
  if (p.size() > 3) c.value = static_cast<int32_t>(p.integer(3, INT32_MIN, INT32_MAX));
  if (p.size() > 4) c.opt = p.real(4);
}

}  // namespace

bool parseLine(const std::string& text, int line, const std::vector<PinInfo>* pins, bool shell,
               Command& c) {
  std::string stripped;
  std::vector<Token> tokens = tokenize(text, line, stripped);
  if (tokens.empty()) return false;
  c = Command{};
  c.line = line;
  c.text = stripped;
  const std::string word = tokens[0].quoted ? std::string() : tokens[0].text;
  Parser p(std::move(tokens), line, pins);

  if (word == "set" || word == "change") {
    p.arguments(2, 2, word == "set" ? "set PIN VALUE" : "change PIN VALUE");
    c.op = word == "set" ? Op::Set : Op::Change;
    c.pin = p.pin(1);
    c.bits = p.pinValue(2, c.pin);
  } else if (word == "report" || word == "press" || word == "release") {
    p.arguments(1, 1, (word + " PIN").c_str());
    c.op = word == "report" ? Op::Report : word == "press" ? Op::Press : Op::Release;
    c.pin = p.pin(1);
    c.bits = c.op == Op::Press ? 1u : 0u;
  } else if (word == "init" || word == "initialise") {
    p.arguments(1, 1, "init true|false");
    c.op = Op::Init;
    c.flag = p.choice(1, "true", "false");
  } else if (word == "wait") {
    p.arguments(1, 1, "wait MILLISECONDS");
    c.op = Op::Wait;
    c.count = p.integer(1, 0, 600000);
  } else if (word == "process") {
    p.arguments(0, 1, "process [TIMES]");
    c.op = Op::Process;
    c.count = p.size() > 1 ? p.integer(1, 0, 100000000) : 1;
  } else if (word == "gui") {
    c.op = Op::Gui;
    parseRaw(p, c, "gui OPCODE [INDEX [VALUE [OPT]]]");
  } else if (word == "audio") {
    c.op = Op::Audio;
    parseRaw(p, c, "audio OPCODE [INDEX [VALUE [OPT]]]");
  } else if (word == "echo") {
    p.arguments(1, 1, "echo on|off");
    c.op = Op::Echo;
    c.flag = p.choice(1, "on", "off");
  } else if (word == "expect") {
    p.arguments(2, 3, "expect PIN VALUE [TOLERANCE]");
    c.op = Op::Expect;
    c.pin = p.pin(1);
    c.bits = p.pinValue(2, c.pin);
    if (p.size() > 3) {
      if (p.knowsPins() && !p.isFloatPin(c.pin)) p.fail("a tolerance applies to float pins only");
      c.tolerance = p.real(3);
      if (!(c.tolerance >= 0.0f)) p.fail("a tolerance is a number of 0 or more");
    }
  } else if (shell && (word == "help" || word == "?")) {
    c.op = Op::Help;
  } else if (shell && word == "pins") {
    c.op = Op::Pins;
  } else if (shell && word == "show") {
    p.arguments(1, 1, "show PIN");
    c.op = Op::Show;
    c.pin = p.pin(1);
  } else if (shell && (word == "quit" || word == "exit")) {
    c.op = Op::Quit;
  } else {
    p.fail("unknown command '" + (word.empty() ? "\"...\"" : shown(word)) + "'" +
           (shell ? " (try help)" : ""));
  }
  return true;
}

void forEachCommand(const std::string& source, const std::vector<PinInfo>* pins,
                    const std::function<void(const Command&)>& each) {
  std::size_t at = source.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int line = 0;
  Command c;
  while (at < source.size()) {
    const std::size_t end = std::min(source.find_first_of("\r\n", at), source.size());
    ++line;
    if (parseLine(source.substr(at, end - at), line, pins, false, c)) each(c);
    at = end;
    if (at < source.size() && source[at] == '\r') {
      ++at;
      if (at < source.size() && source[at] == '\n') ++at;  // CR LF
    } else if (at < source.size()) {
      ++at;  // LF
    }
  }
}

const char* scriptHelp() {
  return "commands (PIN: an index or a \"quoted name\"; # starts a comment):\n"
         "  set PIN VALUE               set the pin's value without telling the module\n"
         "  change PIN VALUE            set it and report the change (GUI opcode 7)\n"
         "  report PIN                  report a change of the pin as it stands\n"
         "  press PIN | release PIN     change a bool pin to 1 | 0\n"
         "  init true|false             initialise the GUI object (opcode 0)\n"
         "  wait MS                     wait MS milliseconds of real time\n"
         "  process [N]                 run the audio object's process function N times\n"
         "  gui OP [INDEX [VALUE [OPT]]]    send a raw opcode to the GUI dispatcher\n"
         "  audio OP [INDEX [VALUE [OPT]]]  send a raw opcode to the audio dispatcher\n"
         "  echo on|off                 report every pin write back to the module\n"
         "  expect PIN VALUE [TOL]      check the pin's value (within TOL for floats)\n"
         "  pins | show PIN | help | quit   (shell only)\n";
}

}  // namespace qnhost
