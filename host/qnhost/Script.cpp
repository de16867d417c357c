/*
 * Turns qnhost script text into Command records, one per line, and builds a few such commands
 * directly for callers that have no script. A line is cut into tokens, its first word selects a
 * row of kCommands, and that row's parse function reads the operands through Parser into the
 * Command, which keeps a pointer to the row and so to its Session member. The same table yields
 * the help text and the Markdown table, so a new command is a new row. Parsing works with or
 * without the module's pin list: without it only the syntax is checked and pins and their values
 * come out as 0. Bad input throws ScriptError with the line number.
 */
#include "Script.h"

#include "Session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "refhost/Bits.h"
#include "refhost/Files.h"
#include "refhost/Text.h"

namespace qnhost {
namespace {

// One word of a line. The quotes are removed from the text, so the flag is what still tells the
// pin name "3" from the index 3, or the text "true" from the value true.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits one line into words and quoted names, and leaves in `stripped` the line without its
// comment and outer blanks. There is no escape inside quotes: a name ends at the very next quote
// character.
std::vector<Token> tokenize(const std::string& text, int line, std::string& stripped) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  std::size_t end = text.size();
  while (i < end) {
    const char c = text[i];
    if (c == '#') {
      // Reached only between tokens, since a quoted name is consumed whole below; a # inside
      // quotes is therefore part of the name. Moving `end` also cuts the comment off the stripped
      // text.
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
      // A bare word also stops at a quote or a #, so set 1"a"#x yields set, 1 and the quoted a
      // even with no blanks between them.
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
  // One leading sign is allowed: "-5" has its first other character at 1, so the digits start at
  // 1. For "--5" that position is 2, the digit check starts at 0 and meets the sign, and the text
  // is refused.
  const std::size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
  if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  // strtoll reports overflow only through errno, returning the nearest limit, so errno has to be
  // cleared first or an older error would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  out = v;
  return true;
}

// NaN and the infinities are accepted only in these exact spellings. Any other text that converts
// to one of them is refused further down, so an oversized number cannot quietly become infinity.
// `out` is left alone on failure.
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
  float v = 0.0f;
  if (!parseFloatText(text, v) || std::isnan(v) || std::isinf(v)) return false;
  out = v;
  return true;
}

// The range is checked while the value is still 64 bits wide; after the cast an excess would no
// longer show.
int32_t toInt32(int64_t v, int line, const std::string& what) {
  if (v < INT32_MIN || v > INT32_MAX) throw ScriptError(line, what + " does not fit 32 bits");
  return static_cast<int32_t>(v);
}

// A token quoted in a message, cut short: a script line may be megabytes.
std::string shown(const std::string& token) { return clipped(token, 40); }

}  // namespace

// Reads the operands of one line by position, token 0 being the command word. The accessors do not
// check positions, so a parse function may only read as far as arguments() or its own test of
// size() has established. With a null pin list the pin checks let everything through that is well
// formed, and the same line has to be parsed again with the list to get real indexes and values.
class Parser {
 public:
  Parser(std::vector<Token> tokens, int line, const std::vector<PinInfo>* pins)
      : m_tokens(std::move(tokens)), m_line(line), m_pins(pins) {}
  bool knowsPins() const { return m_pins != nullptr; }

  std::size_t size() const { return m_tokens.size(); }

  // Both limits are inclusive and leave out the command word. The subtraction cannot wrap because
  // parseLine never builds a Parser without tokens.
  void arguments(std::size_t least, std::size_t most, const char* usage) {
    const std::size_t n = m_tokens.size() - 1;
    if (n < least || n > most) fail(std::string("usage: ") + usage);
  }

  // Resolves a pin operand to an index: a quoted token is looked up by name, a bare one must be a
  // number. Without the pin list the result is 0, which then means "not resolved" and not the
  // first pin.
  int32_t pin(std::size_t at) {
    const Token& token = m_tokens[at];
    if (token.quoted && m_pins == nullptr) return 0;
    if (token.quoted) {
      // Names need not be unique, so all matches are collected and more than one is an error,
      // never a silent first choice. For matches 2, 5 and 7 the message lists "2, 5 and 7".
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
    // A negative index is wrong for any module, so it is refused even when the pins are not known
    // yet. It also has to go before the unsigned comparison below.
    if (index < 0) fail("the module has no pin " + token.text);
    if (m_pins == nullptr) return 0;
    if (static_cast<uint64_t>(index) >= m_pins->size())
      fail("the module has no pin " + token.text + " (its pins are 0 to " +
           std::to_string(static_cast<int64_t>(m_pins->size()) - 1) + ")");
    return static_cast<int32_t>(index);
  }

  // False also when the pins are unknown, so a caller that wants to reject a pin for not being
  // float must ask knowsPins() first.
  bool isFloatPin(int32_t pin) const {
    return m_pins != nullptr && refhost::isFloatPin(*m_pins, pin);
  }
  bool quoted(std::size_t at) const { return m_tokens[at].quoted; }
  const std::string& word(std::size_t at) const { return m_tokens[at].text; }
  // The description of `pin`, once the module is loaded.
  const PinInfo* info(int32_t pin) const {
    // The index is not checked here; it has to come from pin() or one of the functions built on
    // it. Callers treat null as "cannot tell yet" and skip their checks.
    return m_pins == nullptr ? nullptr : &(*m_pins)[static_cast<std::size_t>(pin)];
  }
  bool isSamplePin(int32_t pin) const {
    const PinInfo* p = info(pin);
    return p != nullptr && p->samplePin();
  }
  // A sample pin of the audio side, in the direction asked.
  int32_t samplePin(std::size_t at, int32_t direction) {
    // The kind and direction are tested only when the pin is known, so a syntax pass accepts any
    // well-formed pin here.
    const int32_t index = pin(at);
    const PinInfo* p = info(index);
    if (p != nullptr && (!isSamplePin(index) || p->direction != direction))
      fail("pin " + std::to_string(index) + " is no sample " + (direction == DR_IN ? "input" : "output") +
           " of the audio side");
    return index;
  }
  // The module's one sample output, for a command that names none.
  int32_t onlySampleOutput(const std::string& what) {
    if (m_pins == nullptr) return 0;
    std::vector<int32_t> outputs;
    for (std::size_t i = 0; i < m_pins->size(); ++i)
      if (isSamplePin(static_cast<int32_t>(i)) && (*m_pins)[i].direction == DR_OUT)
        outputs.push_back(static_cast<int32_t>(i));
    // Both none and several are errors, as the command would otherwise have nothing to measure or
    // would measure an arbitrary output.
    if (outputs.size() != 1)
      fail(what + " without a pin takes the module's one sample output; it has " + std::to_string(outputs.size()) +
           ": name the pin");
    return outputs.front();
  }
  // A pin the audio side binds.
  int32_t audioPin(std::size_t at) {
    const int32_t index = pin(at);
    const PinInfo* p = info(index);
    if (p != nullptr && !p->onAudioSide()) fail("pin " + std::to_string(index) + " exists on the GUI side only");
    return index;
  }

  // Converts a value to the 32 bits stored for the pin, choosing the conversion by the pin's type:
  // "1" goes through floatBits as 1.0 for a float pin and through intBits as 1 for any other. The
  // words true and false are understood for non-float pins only.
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

  // Both bounds are inclusive. Callers that cast the result to int32_t rely on passing bounds that
  // fit, since the cast itself checks nothing.
  int64_t integer(std::size_t at, int64_t least, int64_t most) {
    int64_t v = 0;
    const std::string& text = m_tokens[at].text;
    if (!parseInteger(text, v)) fail("expected an integer, found '" + shown(text) + "'");
    if (v < least || v > most)
      fail("'" + shown(text) + "' is outside " + std::to_string(least) + " to " + std::to_string(most));
    return v;
  }

  // nan, inf and -inf pass as numbers here; a caller that cannot use them has to refuse them
  // itself.
  float real(std::size_t at) {
    float f = 0.0f;
    if (!parseFloat(m_tokens[at].text, f)) fail("expected a number, found '" + shown(m_tokens[at].text) + "'");
    return f;
  }

  // The text is read as a float and then widened, so 0.1 arrives as the float nearest to 0.1
  // (about 0.10000000149), not as the nearest double.
  double number(std::size_t at) { return static_cast<double>(real(at)); }
  double nonNegative(std::size_t at, const char* what) {
    const double v = number(at);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too. Positive infinity passes.
    if (!(v >= 0.0)) fail(std::string(what) + " is a number of 0 or more");
    return v;
  }

  // Returns true for the `yes` word and false for the `no` word, matched exactly. Any other text
  // throws, so no third result needs handling.
  bool choice(std::size_t at, const char* yes, const char* no) {
    const std::string& text = m_tokens[at].text;
    if (text == yes) return true;
    if (text == no) return false;
    fail(std::string("expected ") + yes + " or " + no + ", found '" + shown(text) + "'");
  }

  // Being noreturn lets callers end a function or branch with it and return nothing afterwards.
  [[noreturn]] void fail(const std::string& what) const { throw ScriptError(m_line, what); }

 private:
  std::vector<Token> m_tokens;
  int m_line;
  const std::vector<PinInfo>* m_pins;  // null: syntax only
};

namespace {

// Operands that are left out keep the defaults of Command. The row allows 1 to 4 of them, so the
// last position read is 4.
void parseRaw(Parser& p, Command& c) {
  c.opcode = static_cast<int32_t>(p.integer(1, INT32_MIN, INT32_MAX));
  if (p.size() > 2) c.index = static_cast<int32_t>(p.integer(2, INT32_MIN, INT32_MAX));
  if (p.size() > 3) c.value = static_cast<int32_t>(p.integer(3, INT32_MIN, INT32_MAX));
  if (p.size() > 4) c.opt = p.real(4);
}

// A pin value, or the pin's text when quoted.
void parseValue(Parser& p, Command& c, std::size_t at) {
  // c.pin must be set before this is called, because an unquoted value is converted by that pin's
  // type.
  if (p.quoted(at)) {
    c.isText = true;
    c.words = p.word(at);
  } else {
    c.bits = p.pinValue(at, c.pin);
  }
}

// The parameters share the fields a and b, whose meaning depends on the signal: a ramp has start
// and step, a sine frequency and amplitude, a noise seed and amplitude, an impulse its amplitude
// in a.
void parseFill(Parser& p, Command& c) {
  c.pin = p.samplePin(1, DR_IN);
  const std::string kind = p.word(2);
  // The row demands at least PIN and a kind, so this cannot wrap. For fill 0 sine 440 0.5 there
  // are 5 tokens and n is 2.
  const std::size_t n = p.size() - 3;  // arguments after the kind
  // The row's limits only cover the widest form; each kind narrows them here before it reads
  // position 3 or 4.
  auto take = [&](std::size_t least, std::size_t most, const char* usage) {
    if (n < least || n > most) p.fail(std::string("usage: fill PIN ") + usage);
  };
  if (kind == "constant") {
    take(1, 1, "constant VALUE");
    c.signal = SignalKind::Constant;
    c.a = p.number(3);
  } else if (kind == "ramp") {
    take(2, 2, "ramp FROM STEP");
    c.signal = SignalKind::Ramp;
    c.a = p.number(3);
    c.b = p.number(4);
  } else if (kind == "sine") {
    take(1, 2, "sine HZ [AMPLITUDE]");
    c.signal = SignalKind::Sine;
    c.a = p.nonNegative(3, "a frequency");
    c.b = n > 1 ? p.number(4) : 1.0;
  } else if (kind == "noise") {
    take(1, 2, "noise SEED [AMPLITUDE]");
    c.signal = SignalKind::Noise;
    // The seed travels in a double, which holds every integer of this range exactly.
    c.a = static_cast<double>(p.integer(3, 0, INT32_MAX));
    c.b = n > 1 ? p.number(4) : 1.0;
  } else if (kind == "impulse") {
    take(0, 1, "impulse [AMPLITUDE]");
    c.signal = SignalKind::Impulse;
    c.a = n > 0 ? p.number(3) : 1.0;
  } else if (kind == "wav") {
    take(1, 1, "wav FILE");
    c.signal = SignalKind::Wav;
    // Only the name is stored; nothing is opened during parsing. A name with blanks or a # has to
    // be quoted.
    c.words = p.word(3);
  } else {
    p.fail("expected constant, ramp, sine, noise, impulse or wav, found '" + clipped(kind, 40) + "'");
  }
}

bool analysedMeasure(const std::string& word) { return word == "response" || word == "latency" || word == "thd"; }

// expect [PIN] response HZ DB [TOLERANCE] | latency SAMPLES | thd HZ MAX, the
// measure's word at `at`.
void parseAnalysed(Parser& p, Command& c, std::size_t at) {
  const std::string& measure = p.word(at);
  // Positions are counted from the measure's word, which stands at 1 without a pin and at 2 with
  // one. In expect 3 response 1000 -3 0.5 there are 6 tokens, `at` is 2 and n is 3.
  const std::size_t n = p.size() - at - 1;  // after the word
  if (measure == "latency") {
    if (n != 1) p.fail("usage: expect [PIN] latency SAMPLES");
    c.measure = Measure::Latency;
    c.count = p.integer(at + 1, 0, INT32_MAX);
    return;
  }
  const bool response = measure == "response";
  if (response ? n < 2 || n > 3 : n != 2)
    p.fail(response ? "usage: expect [PIN] response HZ DB [TOLERANCE]" : "usage: expect [PIN] thd HZ MAX");
  c.measure = response ? Measure::Response : Measure::Thd;
  c.a = p.nonNegative(at + 1, "a frequency");
  // nonNegative lets 0 through, but a response or distortion at 0 Hz is not accepted, so the bound
  // is tightened here.
  if (!(c.a > 0.0)) p.fail("a frequency is above 0");
  // A level in dB may well be negative, a distortion ratio may not, hence the two readers.
  c.expected = response ? p.number(at + 2) : p.nonNegative(at + 2, "a distortion ratio");
  if (response && n > 2) c.tolerance = static_cast<float>(p.nonNegative(at + 3, "a tolerance"));
}

// Parses all forms of expect. parseLine stops at the first row with a matching word, so this one
// function and that row's limits (1 to 5 operands) serve every form, and the later expect rows
// only add help. The order of the tests matters: forms without a pin come first, then those with a
// keyword after the pin, and a plain value last. Keywords count only unquoted, which keeps pins
// and texts of the same spelling usable.
void parseExpect(Parser& p, Command& c) {
  // expect idle | expect not idle: no pin.
  if (!p.quoted(1) && (p.word(1) == "idle" || p.word(1) == "not")) {
    const bool negated = p.word(1) == "not";
    if (p.size() != (negated ? 3u : 2u) || (negated && p.word(2) != "idle")) p.fail("usage: expect [not] idle");
    c.measure = Measure::Idle;
    c.flag = !negated;
    return;
  }
  // expect response|latency|thd ...: of the one sample output.
  if (!p.quoted(1) && analysedMeasure(p.word(1))) {
    c.pin = p.onlySampleOutput("expect " + p.word(1));
    parseAnalysed(p, c, 1);
    return;
  }
  // From here on a second operand is read, so its presence has to be settled first.
  if (p.size() < 3) p.fail("usage: expect PIN VALUE [TOLERANCE]");
  c.pin = p.pin(1);
  if (!p.quoted(2) && p.word(2) == "status") {
    if (p.size() != 4) p.fail("usage: expect PIN status STATUS");
    // Resolved a second time, now with the demand that the audio side has the pin.
    c.pin = p.audioPin(1);
    c.measure = Measure::Status;
    c.value = static_cast<int32_t>(p.integer(3, INT32_MIN, INT32_MAX));
    return;
  }
  const std::string& second = p.word(2);
  if (!p.quoted(2) && analysedMeasure(second)) {
    c.pin = p.samplePin(1, DR_OUT);
    parseAnalysed(p, c, 2);
    return;
  }
  const bool measured = !p.quoted(2) && (second == "sample" || second == "peak" || second == "rms");
  if (measured) {
    c.pin = p.samplePin(1, DR_OUT);
    // `at` is the position of the expected value. peak and rms have it at 3; sample has K there,
    // and the increment below moves it to 4. In expect 1 sample 10 0.5 0.01, K is 10, the value is
    // at 4 and the tolerance at 5.
    std::size_t at = 3;
    if (second == "sample") {
      if (p.size() < 5) p.fail("usage: expect PIN sample K VALUE [TOLERANCE]");
      c.measure = Measure::Sample;
      c.count = p.integer(at++, 0, INT32_MAX);
    } else {
      if (p.size() < 4) p.fail("usage: expect PIN " + second + " VALUE [TOLERANCE]");
      c.measure = second == "peak" ? Measure::Peak : Measure::Rms;
    }
    if (p.size() > at + 2) p.fail("usage: expect PIN " + second + (second == "sample" ? " K" : "") + " VALUE [TOLERANCE]");
    c.expected = p.number(at);
    if (p.size() > at + 1) c.tolerance = static_cast<float>(p.nonNegative(at + 1, "a tolerance"));
    return;
  }
  if (p.size() > 4) p.fail("usage: expect PIN VALUE [TOLERANCE]");
  if (p.isSamplePin(c.pin)) {
    // Every sample of the latest run.
    c.measure = Measure::Every;
    c.expected = p.number(2);
  } else {
    parseValue(p, c, 2);
  }
  if (p.size() > 3) {
    if (c.isText) p.fail("a tolerance applies to numbers only");
    // Without the pin list both type tests are false for every pin, so this check waits until the
    // pins are known; otherwise a syntax pass would refuse every tolerance.
    if (p.knowsPins() && !p.isFloatPin(c.pin) && !p.isSamplePin(c.pin)) p.fail("a tolerance applies to float pins only");
    c.tolerance = static_cast<float>(p.nonNegative(3, "a tolerance"));
  }
}

using S = Session;

// Every command, once: the parser, the runner and the help all come from here.
const CommandRow kCommands[] = {
    {"set", nullptr, 2, 3, "PIN VALUE|\"TEXT\" [DELAY]", "set the pin's value or text without telling the module (an audio-side pin's in the module's own variable); with DELAY, an audio-side value pin's at that sample from now, announced by status 1 there", false,
     [](Parser& p, Command& c) {
       c.pin = p.pin(1);
       parseValue(p, c, 2);
       if (p.size() <= 3) return;
       // Records that a DELAY was written at all, so a delay of 0 stays distinct from no delay.
       c.timed = true;
       c.count = p.integer(3, 0, INT32_MAX);
       const PinInfo* info = p.info(c.pin);
       // Quoted text is refused even without the pin list. The pin's own side and kind can be
       // judged only once its description is available.
       if (c.isText || (info != nullptr && (!info->onAudioSide() || info->samplePin())))
         p.fail("a DELAY applies to numbers of audio-side value pins");
     }, &S::set, true},
    {"change", nullptr, 2, 2, "PIN VALUE", "set it and report the change (GUI opcode 7)", false,
     [](Parser& p, Command& c) {
       c.pin = p.pin(1);
       parseValue(p, c, 2);
     }, &S::change, true},
    {"report", nullptr, 1, 1, "PIN", "report a change of the pin as it stands", false,
     [](Parser& p, Command& c) { c.pin = p.pin(1); }, &S::report, true},
    {"press", nullptr, 1, 1, "PIN", "change a bool pin to 1", false,
     [](Parser& p, Command& c) { c.pin = p.pin(1), c.bits = 1; }, &S::change, true},
    {"release", nullptr, 1, 1, "PIN", "change a bool pin to 0", false,
     [](Parser& p, Command& c) { c.pin = p.pin(1), c.bits = 0; }, &S::change, true},
    {"init", "initialise", 1, 1, "true|false", "initialise the GUI object (opcode 0)", false,
     [](Parser& p, Command& c) { c.flag = p.choice(1, "true", "false"); }, &S::init, true},
    {"wait", nullptr, 1, 1, "MS", "wait MS milliseconds of real time (double clicks are timed)", false,
     [](Parser& p, Command& c) { c.count = p.integer(1, 0, 600000); }, &S::wait, true},
    {"process", nullptr, 0, 1, "[BLOCKS]", "run BLOCKS blocks (default 1) of the block size through the audio model", false,
     [](Parser& p, Command& c) { c.count = p.size() > 1 ? p.integer(1, 0, 100000000) : 1; }, &S::process, true},
    {"samples", nullptr, 1, 1, "N", "run N samples in blocks of the block size", false,
     [](Parser& p, Command& c) { c.count = p.integer(1, 0, int64_t{1} << 40); }, &S::runSamplesCommand, true},
    {"block", nullptr, 1, 1, "SIZE", "announce the block size (opcode 3), 1 to 8192", false,
     [](Parser& p, Command& c) { c.count = p.integer(1, 1, kBufferLength); }, &S::block, true},
    {"rate", nullptr, 1, 1, "HZ", "announce the sample rate (opcode 2)", false,
     [](Parser& p, Command& c) {
       c.opt = p.real(1);
       // The negated comparison refuses NaN along with 0 and negative rates.
       if (!(c.opt > 0.0f)) p.fail("a sample rate is above 0");
     }, &S::rate, true},
    {"clock", nullptr, 1, 1, "SAMPLE", "set the sample clock (0 to 4294967295)", false,
     [](Parser& p, Command& c) { c.count = p.integer(1, 0, UINT32_MAX); }, &S::clock, true},
    {"pincount", nullptr, 1, 1, "N", "answer N to the pin count from now on (takes effect at the next open)",
     false, [](Parser& p, Command& c) { c.count = p.integer(1, 0, 4096); }, &S::pinCount, true},
    {"fill", nullptr, 2, 4, "PIN constant V | ramp FROM STEP | sine HZ [AMP] | noise SEED [AMP] | impulse [AMP] | wav FILE",
     "feed a sample input from now on (an impulse: AMP, default 1, at its first sample, then silence)", false, parseFill, &S::fill, true},
    {"status", nullptr, 2, 3, "PIN STATUS [DELAY]", "send the pin a status, DELAY samples from now (0)", false,
     [](Parser& p, Command& c) {
       c.pin = p.audioPin(1);
       c.value = static_cast<int32_t>(p.integer(2, INT32_MIN, INT32_MAX));
       c.count = p.size() > 3 ? p.integer(3, 0, INT32_MAX) : 0;
     }, &S::status, true},
    {"event2", nullptr, 2, 3, "DATA1 DATA2 [DELAY]", "send an EV_TYPE2 event, DELAY samples from now (0)",
     false,
     [](Parser& p, Command& c) {
       // The event's two data values travel in the general fields index and value.
       c.index = static_cast<int32_t>(p.integer(1, INT32_MIN, INT32_MAX));
       c.value = static_cast<int32_t>(p.integer(2, INT32_MIN, INT32_MAX));
       c.count = p.size() > 3 ? p.integer(3, 0, INT32_MAX) : 0;
     }, &S::event2, true},
    {"gui", nullptr, 1, 4, "OP [INDEX [VALUE [OPT]]]", "a raw opcode to the GUI dispatcher, with a zeroed scratch record as the pointer", false, parseRaw, &S::gui, true},
    {"audio", nullptr, 1, 4, "OP [INDEX [VALUE [OPT]]]", "a raw opcode to the audio dispatcher (opcode 6 gets a zeroed pin description, 12 a zeroed scratch record, the others a null pointer)", false,
     parseRaw, &S::audio, true},
    {"echo", nullptr, 1, 1, "on|off", "report every pin write back to the module before the write returns, as a real host's user interface does (nested four deep at most, and at most 64 echoes for one call from the host)", false,
     [](Parser& p, Command& c) { c.flag = p.choice(1, "on", "off"); }, &S::echo, true},
    {"key", nullptr, 2, 2, "ctrl|shift|alt down|up",
     "hold a key down or let it go, as the module sees the keyboard when it asks Windows (GetAsyncKeyState); a Linux module sees no key held", false,
     [](Parser& p, Command& c) {
       const std::string& key = p.word(1);
       // These are the Windows virtual-key codes for Ctrl, Shift and Alt, the numbers
       // GetAsyncKeyState is asked about. 0 stands for an unknown word and is refused on the next
       // line.
       c.index = key == "ctrl" ? 0x11 : key == "shift" ? 0x10 : key == "alt" ? 0x12 : 0;
       if (c.index == 0) p.fail("expected ctrl, shift or alt, found '" + clipped(key, 40) + "'");
       c.flag = p.choice(2, "down", "up");
     },
     &S::key, true},
    {"expect", nullptr, 1, 5, "PIN VALUE|\"TEXT\" [TOL]",
     "check the pin's value or text: a GUI pin's in the host, an audio-side pin's in the module's own variable, a sample output's every sample of the latest run (within TOL for numbers)", false, parseExpect, &S::expect, false},
    {"expect", nullptr, 2, 5, "PIN sample K|peak|rms VALUE [TOL]",
     "check a sample output over the latest run: sample K (from 0, counted over all its blocks), the peak or the RMS", false, parseExpect, &S::expect, false},
    {"expect", nullptr, 2, 5, "[PIN] response HZ DB [TOL] | latency N | thd HZ MAX",
     "check what a sample output (without PIN, the only one) did with the latest run's input: the response in dB at HZ and the latency in samples (the impulse response's peak), both of the impulse an input was fed (fill PIN impulse) from rest; the THD of a tone of HZ, as a ratio, over whole periods from the run's first sample", false, parseExpect, &S::expect, false},
    {"expect", nullptr, 3, 3, "PIN status STATUS",
     "check the latest status the module sent for an audio-side pin (transmitStatus)", false, parseExpect, &S::expect, false},
    {"expect", nullptr, 1, 2, "[not] idle",
     "check whether the last process call of the latest run asked for idle (HOST_IDLE)", false, parseExpect, &S::expect, false},
    {"help", "?", 0, 0, "", "these commands", true, nullptr, &S::help, false},
    {"pins", nullptr, 0, 0, "", "the pins and their values", true, nullptr, &S::listPins, false},
    {"show", nullptr, 1, 1, "PIN", "the pin's value", true, [](Parser& p, Command& c) { c.pin = p.pin(1); }, &S::show, false},
    {"quit", "exit", 0, 0, "", "leave the shell", true, nullptr, &S::quit, true},
};

}  // namespace

// Parses one line into `c`. A blank or comment-only line returns false and leaves `c` as it was; a
// bad line throws, possibly with `c` half filled. c.row points into the static table, so it stays
// valid when the command is copied or kept.
bool parseLine(const std::string& text, int line, const std::vector<PinInfo>* pins, bool shell,
               Command& c) {
  std::string stripped;
  std::vector<Token> tokens = tokenize(text, line, stripped);
  if (tokens.empty()) return false;
  c = Command{};
  c.line = line;
  c.text = stripped;
  // A quoted first word becomes empty, which matches no row, so a quoted name can never act as a
  // command. The copy is needed because the tokens are moved away on the next line.
  const std::string word = tokens[0].quoted ? std::string() : tokens[0].text;
  Parser p(std::move(tokens), line, pins);
  for (const CommandRow& row : kCommands) {
    if (word != row.word && (row.alias == nullptr || word != row.alias)) continue;
    // Leaving the loop leads to the error below, so in a script a shell-only word is reported like
    // any unknown command.
    if (row.shellOnly && !shell) break;
    p.arguments(row.least, row.most, (std::string(row.word) + (*row.usage ? " " : "") + row.usage).c_str());
    c.row = &row;
    if (row.parse != nullptr) row.parse(p, c);
    return true;
  }
  p.fail("unknown command '" + (word.empty() ? "\"...\"" : shown(word)) + "'" + (shell ? " (try help)" : ""));
}

// Hands over commands one at a time, parsing a line only after the callback has returned for the
// one before. An error in a later line therefore throws after earlier commands have been
// delivered. The callback's reference is to a single Command that the next line overwrites, so a
// callback that keeps it must copy it.
void forEachCommand(const std::string& source, const std::vector<PinInfo>* pins,
                    const std::function<void(const Command&)>& each) {
  // Skips a UTF-8 byte order mark, which would otherwise stick to the first word and make it an
  // unknown command.
  std::size_t at = source.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int line = 0;
  Command c;
  while (at < source.size()) {
    // The minimum covers a last line without a line end, where the search returns npos.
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

// Rows appear in table order, one entry each, except the shell-only ones, which are gathered into
// one closing line without their descriptions.
std::string scriptHelp() {
  std::string help = "commands (PIN: an index or a \"quoted name\"; # starts a comment):\n";
  std::string shellOnly;
  for (const CommandRow& row : kCommands) {
    const std::string use = std::string(row.word) + (*row.usage ? " " : "") + row.usage;
    if (row.shellOnly) {
      shellOnly += (shellOnly.empty() ? "" : " | ") + use;
      continue;
    }
    help += "  " + use + "\n      " + row.help + "\n";
  }
  return help + "  " + shellOnly + "   (shell only)\n";
}

std::string scriptTableMarkdown() {
  std::string table = "| Command | Effect |\n|---|---|\n";
  std::string shellOnly;
  for (const CommandRow& row : kCommands) {
    std::string use = std::string(row.word) + (*row.usage ? " " : "") + row.usage;
    // A bar inside a table cell is escaped.
    std::string cell;
    // Only the usage is escaped: on|off becomes on\|off. The description goes into its cell
    // unchanged, so a row's help text must not contain a bar.
    for (char ch : use) cell += ch == '|' ? std::string("\\|") : std::string(1, ch);
    if (row.shellOnly) {
      shellOnly += (shellOnly.empty() ? "`" : ", `") + cell + "`";
      continue;
    }
    table += "| `" + cell + "` | " + row.help + " |\n";
  }
  return table + "| " + shellOnly + " | the shell only |\n";
}

bool readScriptFile(const std::string& path, std::string& contents, std::string& error) {
  std::string full;
  if (!resolveFile(path, full, error)) {
    // Keeps just the part of the message after its last ": ", the reason, and puts it behind the
    // path as the script's user wrote it.
    error = "cannot read script '" + path + "': " + error.substr(error.rfind(": ") + 2);
    return false;
  }
  // Binary mode passes the line ends through unchanged; forEachCommand deals with them.
  std::ifstream in(nativePath(full), std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // This tests the file stream. Inserting an empty file sets the failure flag of `buffer` instead,
  // so an empty file is read successfully as an empty script. `contents` is written on success
  // only.
  if (!in) {
    error = "cannot read script '" + path + "'";
    return false;
  }
  contents = buffer.str();
  return true;
}

namespace {

// Finds a row by its main word; aliases are not considered. A miss is an error in the program, not
// in a script, hence logic_error and not ScriptError.
const CommandRow& rowOf(const char* word) {
  for (const CommandRow& row : kCommands)
    if (std::strcmp(row.word, word) == 0) return row;
  throw std::logic_error(std::string("no command ") + word);  // the table's own words only
}

// 17 significant digits are enough to read back the same double: 0.1 is written as
// 0.10000000000000001. The longest result is well under the 40 bytes.
std::string exactNumber(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

// Builds what parsing a fill line would give, without the parser's checks, so the caller must pass
// a valid sample input. The text is composed in script form for messages; a noise seed of 42 is
// printed as 42, without a decimal point. For a constant or an impulse `b` is stored but not
// printed.
Command fillCommand(int32_t pin, SignalKind kind, double a, double b) {
  Command c;
  c.row = &rowOf("fill");
  c.pin = pin;
  c.signal = kind;
  c.a = a;
  c.b = b;
  c.text = "fill " + std::to_string(pin) + " ";
  switch (kind) {
    case SignalKind::Constant: c.text += "constant " + exactNumber(a); break;
    case SignalKind::Ramp: c.text += "ramp " + exactNumber(a) + " " + exactNumber(b); break;
    case SignalKind::Sine: c.text += "sine " + exactNumber(a) + " " + exactNumber(b); break;
    case SignalKind::Noise: c.text += "noise " + exactNumber(a) + " " + exactNumber(b); break;
    case SignalKind::Impulse: c.text += "impulse " + exactNumber(a); break;
    // There is no parameter for a file name, so this kind cannot be expressed here.
    case SignalKind::Wav: throw std::logic_error("a WAV file is a script's to name");
  }
  return c;
}

// The pin is taken as given, with no check that it is on the audio side. The delay keeps Command's
// default, and the text names none.
Command statusCommand(int32_t pin, int32_t status) {
  Command c;
  c.row = &rowOf("status");
  c.pin = pin;
  c.value = status;
  c.text = "status " + std::to_string(pin) + " " + std::to_string(status);
  return c;
}

// The upper limit of 2^40 that a script's samples line has is not applied here, and the count must
// fit a signed 64-bit integer.
Command samplesCommand(uint64_t samples) {
  Command c;
  c.row = &rowOf("samples");
  c.count = static_cast<int64_t>(samples);
  c.text = "samples " + std::to_string(samples);
  return c;
}

}  // namespace qnhost
