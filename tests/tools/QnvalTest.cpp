// qnval in-process (groups run in this process): listing, bad input, the
// JSON report, replay by seed. Its child-process isolation is tested through
// the real executable (tests/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Cli.h"
#include "Parsers.h"
#include "ToolTestSupport.h"
#include "qnhost/DynamicLibrary.h"

namespace qntest {
namespace {

using ::testing::HasSubstr;

using Result = ToolResult;

Result qnval(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = qnval::runQnval(args, out, err);
  return Result{status, out.str(), err.str()};
}

TEST(QnvalTest, ListNamesEveryGroupAndCheck) {
  const Result r = qnval({"--list"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"exports:", "records:", "pins:", "audio:", "gui:", "lifecycle:", "fuzz:",
                           "isolation:", "loading:", "imports:", "  patch-store rule\n",
                           "  memory does not grow with the cycles\n"})
    EXPECT_THAT(r.out, HasSubstr(text));
}

TEST(QnvalTest, BadInputIsOneLineAndStatus2) {
  const std::string text = bin("qnval-not-a-library.qnm");
  std::ofstream(text) << "text\n";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--in-process", bin("missing.qnm")}, "cannot open"},
      {{"--in-process", text}, "cannot load"},
      {{"--in-process", bin("qn_no_exports.qnm")}, "does not export"},
      {{"--strictness", "11", bin("Module.qnm")}, "--strictness takes a number from 1 to 10"},
      {{"--strictness", "x", bin("Module.qnm")}, "--strictness takes a number from 1 to 10"},
      {{"--seed", "-4", bin("Module.qnm")}, "--seed takes a whole number"},
      {{"--group", "nope", bin("Module.qnm")}, "--group takes one of the names"},
      {{"--frobnicate", bin("Module.qnm")}, "unknown option"},
      {{}, "expected one module file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = qnval(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
}

TEST(QnvalTest, ShippedModulesPassAndTheJsonReportReadsBack) {
  for (const char* file : {"kb_dblClkReset.qnm", "Module.qnm"}) {
    SCOPED_TRACE(file);
    const Result r = qnval({"--in-process", "--json", "--strictness", "2", "--seed", "7", bin(file)});
    EXPECT_EQ(r.status, 0) << r.out;
    const Json report = parseJson(r.out);
    EXPECT_EQ(report.at("failed").number, 0);
    EXPECT_GT(report.at("passed").number, 50);
    EXPECT_EQ(report.at("seed").number, 7);
    int fuzzChecks = 0;
    for (const Json& check : report.at("checks").items) {
      EXPECT_NE(check.at("verdict").text, "fail") << check.at("check").text << ": " << check.at("detail").text;
      if (check.at("group").text == "fuzz") ++fuzzChecks;
    }
    EXPECT_EQ(fuzzChecks, 4);  // loads, the seed, two verdicts
  }
}

TEST(QnvalTest, TheSameSeedReplaysTheSameRun) {
  const std::vector<std::string> args{"--in-process", "--group", "fuzz", "--seed", "12345",
                                      bin("kb_dblClkReset.qnm")};
  const Result first = qnval(args);
  const Result second = qnval(args);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_THAT(first.out, HasSubstr("info  fuzz: seed (12345 (replay with --seed 12345))"));
  EXPECT_EQ(first.out, second.out);
}

TEST(QnvalTest, ALyingModuleFailsItsChecks) {
  const Result r = qnval({"--in-process", "--strictness", "1", bin("qn_bad_lies.qnm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("FAIL  exports: getModuleProperties refuses other indices (accepted 1 2 -1"));
  EXPECT_THAT(r.out, HasSubstr("FAIL  pins: refuses indices past the end (answered 5 )"));
  EXPECT_THAT(r.out, HasSubstr("FAIL  audio: opcodes outside the table answer 0 (answered 4 )"));
  EXPECT_THAT(r.out, HasSubstr("PASS  loading: library loads with every symbol resolved"));
}

}  // namespace
}  // namespace qntest
