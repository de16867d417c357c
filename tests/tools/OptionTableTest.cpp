// A tool's option table: what the parser makes of a command line, and the
// usage and help it writes, on a small table of its own.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "refhost/OptionTable.h"

namespace {

using ::testing::HasSubstr;

// The rows below write into this struct: each pairs an option's texts with a function that stores
// the option here and returns a problem text, empty when the option was taken. One test runs
// parseOptions over the rows, the other builds the usage and help texts from the same rows.
struct Settings {
  bool flag = false;
  std::vector<std::string> names;
  std::string file;
};

const refhost::Option<Settings> kRows[] = {
    {{"--flag", nullptr, "a flag", true, false},
     [](Settings& s, const std::string*) -> std::string { return s.flag = true, ""; }},
    {{"--name", "NAME", "a name, as often as wanted, with words enough to be broken before column eighty", true, true},
     [](Settings& s, const std::string* v) -> std::string {
       // The argument is null when the command line ends right after the option; this text then
       // comes back from parseOptions as its result.
       if (v == nullptr) return "--name needs a name";
       s.names.push_back(*v);
       return "";
     }},
    {{"--hidden", "FILE", nullptr, false, false},
     [](Settings& s, const std::string* v) -> std::string {
       if (v == nullptr) return "--hidden needs a file";
       s.file = *v;
       return "";
     }},
};

TEST(OptionTable, ParsesByTheRows) {
  // Names match whole: "--flags" is unknown although it starts with "--flag", while "-flag", with
  // its single dash, passes as a positional argument. The " for this" handed to parseOptions ends
  // the unknown-option text, not a row's own.
  const struct {
    std::vector<std::string> args;
    std::string problem;
    bool flag;
    std::vector<std::string> names, positional;
  } cases[] = {
      {{}, "", false, {}, {}},
      {{"a.qnm", "--flag", "b"}, "", true, {}, {"a.qnm", "b"}},
      {{"--name", "x", "--name", "--flag"}, "", false, {"x", "--flag"}, {}},  // an argument may look like an option
      {{"--name"}, "--name needs a name", false, {}, {}},
      {{"--hidden", "f", "m"}, "", false, {}, {"m"}},
      {{"--flags"}, "unknown option '--flags' for this", false, {}, {}},
      {{"-flag"}, "", false, {}, {"-flag"}},
  };
  for (const auto& c : cases) {
    Settings s;
    std::vector<std::string> positional;
    const std::string args = ::testing::PrintToString(c.args);
    EXPECT_EQ(refhost::parseOptions(c.args, kRows, s, positional, " for this"), c.problem) << args;
    // After a problem the settings and positionals are not compared: what a failed parse leaves in
    // them is not promised.
    if (!c.problem.empty()) continue;
    EXPECT_EQ(s.flag, c.flag) << args;
    EXPECT_EQ(s.names, c.names) << args;
    EXPECT_EQ(positional, c.positional) << args;
  }
}

TEST(OptionTable, WritesTheUsageAndTheHelpOfTheRows) {
  const std::vector<refhost::OptionText> texts = refhost::optionTexts(kRows);
  EXPECT_EQ(refhost::usageOptions(texts), "[--flag] [--name NAME]...");
  // Broken before an option that would pass the width, lined up after the lead.
  EXPECT_EQ(refhost::wrapUsage("usage: tool ", refhost::usageOptions(texts) + " FILE", 30),
            "usage: tool [--flag]\n            [--name NAME]... FILE\n");
  EXPECT_EQ(refhost::optionHelp(texts),
            "  --flag       a flag\n"
            "  --name NAME  a name, as often as wanted, with words enough to be broken before\n"
            "               column eighty\n");
  EXPECT_THAT(refhost::optionHelp(texts), ::testing::Not(HasSubstr("--hidden")));
}

}  // namespace
