// The scenario language on its own: what each line becomes, and the one
// line a mistake gets, against a module's pins without loading a module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Script.h"

namespace {

using qnhost::Command;
using qnhost::Measure;
using qnhost::SignalKind;
using refhost::PinInfo;
using testing::HasSubstr;

// "In" and "Out" of samples, "Gain" a float on the audio side, "Press" a
// bool of the GUI's.
std::vector<PinInfo> pins() {
  auto pin = [](const char* name, int32_t direction, int32_t type, int32_t flags) {
    PinInfo p;
    p.name = name;
    p.named = true;
    p.direction = direction;
    p.datatype = type;
    p.flags = flags;
    return p;
  };
  return {pin("In", DR_IN, DT_FSAMPLE, 0), pin("Gain", DR_IN, DT_FLOAT, 0), pin("Out", DR_OUT, DT_FSAMPLE, 0),
          pin("Press", DR_IN, DT_BOOL, IO_UI_COMMUNICATION)};
}

Command parsed(const std::string& line) {
  const std::vector<PinInfo> p = pins();
  Command c;
  EXPECT_TRUE(qnhost::parseLine(line, 7, &p, false, c)) << line;
  return c;
}

float asFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST(ScriptTest, EachLineBecomesItsCommand) {
  Command c = parsed("set \"Gain\" 0.5  # a comment");
  EXPECT_EQ(c.pin, 1);
  EXPECT_EQ(asFloat(c.bits), 0.5f);
  EXPECT_FALSE(c.timed);
  EXPECT_EQ(c.text, "set \"Gain\" 0.5");
  EXPECT_EQ(c.line, 7);

  c = parsed("set 1 2 100");
  EXPECT_TRUE(c.timed);
  EXPECT_EQ(c.count, 100);

  c = parsed("press \"Press\"");
  EXPECT_EQ(c.pin, 3);
  EXPECT_EQ(c.bits, 1u);

  c = parsed("fill \"In\" sine 440 0.25");
  EXPECT_EQ(c.signal, SignalKind::Sine);
  EXPECT_EQ(c.a, 440.0);
  EXPECT_EQ(c.b, 0.25);

  c = parsed("status \"In\" 2 64");
  EXPECT_EQ(c.value, 2);
  EXPECT_EQ(c.count, 64);

  c = parsed("expect \"Out\" response 1000 -3 0.1");
  EXPECT_EQ(c.measure, Measure::Response);
  EXPECT_EQ(c.a, 1000.0);
  EXPECT_EQ(c.expected, -3.0);
  EXPECT_FLOAT_EQ(c.tolerance, 0.1f);

  c = parsed("expect \"Out\" sample 3 0.5");
  EXPECT_EQ(c.measure, Measure::Sample);
  EXPECT_EQ(c.count, 3);

  EXPECT_EQ(parsed("process").count, 1);
  EXPECT_EQ(parsed("initialise true").row, parsed("init true").row);

  const std::vector<PinInfo> p = pins();
  Command none;
  EXPECT_FALSE(qnhost::parseLine("   # only a comment", 1, &p, false, none));
  EXPECT_FALSE(qnhost::parseLine("", 1, &p, false, none));
}

// A mistake is one line, naming what is wrong, at parse time: before any of
// the script runs.
// A command made in code is the command its text parses to: what analyze
// runs is what its messages say (for numbers a script can hold: it reads
// them as floats, while analyze's keep their doubles, shown in full).
TEST(ScriptTest, CommandsMadeInCodeAreTheirLines) {
  const std::vector<PinInfo> p = pins();
  const Command made[] = {
      qnhost::fillCommand(0, SignalKind::Constant, 0.25, 0.0),
      qnhost::fillCommand(0, SignalKind::Sine, 440.5, 0.5),
      qnhost::fillCommand(0, SignalKind::Ramp, -1.0, 1.0 / 1024.0),
      qnhost::fillCommand(0, SignalKind::Noise, 7.0, 0.5),
      qnhost::fillCommand(0, SignalKind::Impulse, 0.25, 0.0),
      qnhost::statusCommand(0, 2),
      qnhost::samplesCommand(uint64_t{1} << 20),
  };
  for (const Command& c : made) {
    Command parsed;
    ASSERT_TRUE(qnhost::parseLine(c.text, 1, &p, false, parsed)) << c.text;
    EXPECT_EQ(parsed.row, c.row) << c.text;
    EXPECT_EQ(parsed.pin, c.pin) << c.text;
    EXPECT_EQ(parsed.signal, c.signal) << c.text;
    EXPECT_EQ(parsed.a, c.a) << c.text;
    if (c.signal != SignalKind::Constant && c.signal != SignalKind::Impulse) {
      EXPECT_EQ(parsed.b, c.b) << c.text;
    }
    EXPECT_EQ(parsed.value, c.value) << c.text;
    EXPECT_EQ(parsed.count, c.count) << c.text;
  }
}

TEST(ScriptTest, AMistakeSaysWhatIsWrong) {
  const struct {
    const char* line;
    const char* says;
  } cases[] = {
      {"frobnicate 1", "unknown command 'frobnicate'"},
      {"set \"Nope\" 1", "the module has no pin named \"Nope\""},
      {"set 9 1", "the module has no pin 9"},
      {"set \"Press\" 1 100", "a DELAY applies to numbers of audio-side value pins"},
      {"set \"Gain\" loud", "expected a float value for pin 1"},
      {"rate 0", "a sample rate is above 0"},
      {"block 9000", "'9000' is outside 1 to 8192"},
      {"status \"Press\" 1", "pin 3 exists on the GUI side only"},
      {"fill \"In\" square 440", "expected constant, ramp, sine, noise, impulse or wav"},
      {"expect \"Out\" response 0 -3", "a frequency is above 0"},
      {"expect \"Press\" 1 0.5", "a tolerance applies to float pins only"},
      {"expect not busy", "usage: expect [not] idle"},
      {"process 1 2", "usage: process [BLOCKS]"},
  };
  const std::vector<PinInfo> p = pins();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    Command c;
    try {
      qnhost::parseLine(k.line, 3, &p, false, c);
      ADD_FAILURE() << "parsed";
    } catch (const qnhost::ScriptError& e) {
      EXPECT_EQ(e.line, 3);
      EXPECT_THAT(e.what(), HasSubstr(k.says));
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

// Lines end in LF, CR LF or CR, a byte order mark is skipped, and each
// command is handed on as it is read, with its own line number.
TEST(ScriptTest, AScriptIsReadLineByLine) {
  const std::vector<PinInfo> p = pins();
  std::vector<std::pair<int, std::string>> seen;
  qnhost::forEachCommand("\xEF\xBB\xBFprocess 2\r\n\r\nblock 64\rpress 3\n# end\n", &p,
                         [&](const Command& c) { seen.emplace_back(c.line, c.text); });
  const std::vector<std::pair<int, std::string>> expected{{1, "process 2"}, {3, "block 64"}, {4, "press 3"}};
  EXPECT_EQ(seen, expected);
  // Without the module's pins only the syntax is checked.
  seen.clear();
  qnhost::forEachCommand("set \"Anything\" 1\n", nullptr, [&](const Command& c) { seen.emplace_back(c.line, c.text); });
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_THROW(qnhost::forEachCommand("process\nrate -1\n", &p, [](const Command&) {}), qnhost::ScriptError);
}

}  // namespace
