// qnval in-process (groups run in this process): listing, bad input, the
// JSON report, replay by seed. Its child-process isolation is tested through
// the real executable (tests/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "RunQnval.h"
#include "refhost/AudioModel.h"
#include "Registry.h"
#include "Runner.h"
#include "Parsers.h"
#include "ToolTestSupport.h"
#include "refhost/DynamicLibrary.h"
#include "diagnostics/watch/Watched.h"

namespace qntest {
namespace {

using ::testing::HasSubstr;

using Result = ToolResult;

Result qnval(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = qnval::runQnval(args, out, err);
  return Result{status, out.str(), err.str()};
}

// A group whose buffers went without guard pages (the system's mappings
// ran out; here none is allowed) says so.
TEST(QnvalTest, BuffersWithoutGuardPagesWarn) {
  refhost::limitGuardedBuffers(0);
  const Result r = qnval({"--in-process", "--strictness", "1", "--group", "samples", bin("Smoother.qnm")});
  refhost::limitGuardedBuffers(SIZE_MAX);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("WARN  samples: sample buffers guarded ("));
  EXPECT_THAT(r.out, ::testing::HasSubstr(" sample buffers have no guard pages (the system would map no more"));
}

TEST(QnvalTest, ListNamesEveryGroupAndCheck) {
  const Result r = qnval({"--list"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"every group:", "exports:", "records:", "pins:", "audio:", "gui:", "lifecycle:",
                           "fuzz:", "isolation:", "loading:", "imports:", "  patch-store rule - ",
                           "  memory does not grow with the cycles - ", "  makeModule creates GUI objects - "})
    EXPECT_THAT(r.out, HasSubstr(text));
  // The same registry as JSON, every check with its description.
  const Result j = qnval({"--list", "--json"});
  EXPECT_EQ(j.status, 0);
  const Json list = parseJson(j.out);
  ASSERT_EQ(list.at("groups").items.size(), qnval::groups().size() + 1);
  for (const Json& group : list.at("groups").items)
    for (const Json& check : group.at("checks").items) {
      EXPECT_FALSE(check.at("description").text.empty()) << check.at("name").text;
      EXPECT_GE(check.at("from_strictness").number, 1);
    }
}

// Groups add themselves from their own files: each name once, each at a
// place of its own in the run's order, whatever order the files came in.
TEST(QnvalTest, GroupsRunInTheirDeclaredOrder) {
  const std::vector<const qnval::Group*>& all = qnval::groups();
  ASSERT_FALSE(all.empty());
  EXPECT_STREQ(all.front()->name, "exports");
  for (std::size_t k = 1; k < all.size(); ++k) {
    EXPECT_LT(all[k - 1]->order, all[k]->order) << all[k - 1]->name << " and " << all[k]->name;
    for (std::size_t j = 0; j < k; ++j) EXPECT_STRNE(all[j]->name, all[k]->name);
  }
}

// A child's result line carries every verdict back as it was, hostile
// text included.
TEST(QnvalTest, ResultLinesCarryEveryVerdict) {
  for (qnval::Verdict v : qnval::kVerdicts) {
    const qnval::Result sent{v, "samples", "writes only inside its block", "pin 1\t\"Out\"\nat 3"};
    qnval::Result back{};
    ASSERT_TRUE(qnval::decodeResult(qnval::encodeResult(sent), back)) << qnval::verdictName(v);
    EXPECT_EQ(back.verdict, v);
    EXPECT_EQ(back.check, sent.check);
    EXPECT_EQ(back.detail, "pin 1 \"Out\" at 3");
  }
  qnval::Result ignored{};
  EXPECT_FALSE(qnval::decodeResult("PASSED\tg\tc\td", ignored));
}

// The table in docs/qnval.md of checks is the registry's, as --list --markdown
// writes it.
TEST(QnvalTest, TheGuideTableIsTheRegistry) {
  std::ifstream in(QN_SOURCE_DIR "/docs/qnval.md", std::ios::binary);
  ASSERT_TRUE(in) << QN_SOURCE_DIR "/docs/qnval.md";
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Result r = qnval({"--list", "--markdown"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(page, HasSubstr(r.out)) << "update the tables in docs/qnval.md: scripts/update-docs (qnval --list --markdown)";
}

// The table in docs/qnval.md of what the realtime group watches is the watch's own
// declaration, per family and target.
std::string watchedTable() {
  struct Row {
    const char* family;
    const char* title;
    std::string linux_, windows, windowsStatic;
  };
  std::vector<Row> rows;
#define QN_ROW(family, title) rows.push_back(Row{#family, title, "", "", ""});
  QN_RT_FAMILIES(QN_ROW)
#undef QN_ROW
  auto add = [&](std::string Row::*cell, const char* family, std::string name) {
    if (name.rfind("operator_", 0) == 0) name[8] = ' ';
    for (Row& r : rows)
      if (std::string(r.family) == family) r.*cell += (r.*cell).empty() ? "`" + name + "`" : ", `" + name + "`";
  };
#define QN_LINUX(symbol, family) add(&Row::linux_, #family, #symbol);
#define QN_IMPORT(symbol, family) add(&Row::windows, #family, #symbol);
#define QN_STATIC(symbol, family) add(&Row::windowsStatic, #family, #symbol);
  QN_RT_LINUX(QN_LINUX)
  QN_RT_WIN32_IMPORTS(QN_IMPORT)
  QN_RT_WIN32_STATICS(QN_STATIC)
#undef QN_LINUX
#undef QN_IMPORT
#undef QN_STATIC
  std::string table = "| family | Linux | 32-bit Windows |\n|---|---|---|\n";
  for (const Row& r : rows) {
    std::string windows = r.windows;
    if (!r.windowsStatic.empty()) windows += (windows.empty() ? "" : "; ") + std::string("its own runtime's ") + r.windowsStatic;
    table += std::string("| ") + r.title + " | " + (r.linux_.empty() ? "none" : r.linux_) + " | " +
             (windows.empty() ? "none" : windows) + " |\n";
  }
  return table;
}

TEST(QnvalTest, TheGuideListsWhatTheWatchWatches) {
  std::ifstream in(QN_SOURCE_DIR "/docs/qnval.md", std::ios::binary);
  ASSERT_TRUE(in) << QN_SOURCE_DIR "/docs/qnval.md";
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string table = watchedTable();
  EXPECT_THAT(page, HasSubstr(table)) << "update the table in docs/qnval.md of watched functions to:\n" << table;
}

// Every verdict a group reports names a check declared for it, on good
// modules and on broken ones.
TEST(QnvalTest, EveryReportedCheckIsDeclared) {
  for (const char* file : {"kb_dblClkReset.qnm", "Module.qnm", "qn_bad_lies.qnm", "qn_bad_violates.qnm"}) {
    SCOPED_TRACE(file);
    const Result r = qnval({"--in-process", "--json", "--strictness", "1", "--seed", "3", bin(file)});
    const Json report = parseJson(r.out);
    // Each group that ran has its time, and no other does.
    const Json& seconds = report.at("files").items.at(0).at("seconds");
    EXPECT_EQ(static_cast<double>(seconds.fields.size()), report.at("files").items.at(0).at("groups").number);
    for (const auto& [name, time] : seconds.fields) {
      EXPECT_NE(qnval::findGroup(name), nullptr) << name;
      EXPECT_GE(time.number, 0.0) << name;
    }
    for (const Json& check : report.at("files").items.at(0).at("checks").items) {
      const qnval::Group* group = qnval::findGroup(check.at("group").text);
      ASSERT_NE(group, nullptr) << check.at("group").text;
      EXPECT_NE(qnval::findCheck(*group, check.at("check").text), nullptr)
          << check.at("group").text << ": " << check.at("check").text;
    }
  }
}

TEST(QnvalTest, BadInputIsOneLineAndStatus2) {
  const std::string text = bin("qnval-not-a-library.qnm");
  std::ofstream(text) << "text\n";
  // The first 4 KiB of a real module: headers that place data past the end.
  const std::string cut = bin("qnval-truncated.qnm");
  {
    std::ifstream whole(bin("Module.qnm"), std::ios::binary);
    std::string head(4096, '\0');
    whole.read(&head[0], static_cast<std::streamsize>(head.size()));
    std::ofstream(cut, std::ios::binary) << head;
  }
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--in-process", bin("missing.qnm")}, "cannot open"},
      {{"--in-process", refhost::executableDirectory()}, "not a regular file"},
      {{"--in-process", text}, "cannot load"},
      {{"--in-process", cut}, "truncated"},
      {{cut}, "truncated"},
      {{"--in-process", bin("qn_no_exports.qnm")}, "does not export"},
      {{"--strictness", "11", bin("Module.qnm")}, "--strictness takes a number from 1 to 10"},
      {{"--strictness", "x", bin("Module.qnm")}, "--strictness takes a number from 1 to 10"},
      {{"--strictness", "+5", bin("Module.qnm")}, "--strictness takes a number from 1 to 10"},
      {{"--seed", "-4", bin("Module.qnm")}, "--seed takes a whole number"},
      {{"--seed", "99999999999999999999", bin("Module.qnm")}, "--seed takes a whole number"},
      {{"--group", "nope", bin("Module.qnm")}, "--group takes one of the names"},
      // (A budget of 0 would be skipped as if none were given.)
      {{"--budget", "0", bin("Module.qnm")}, "--budget takes a whole percentage from 1 to 100000"},
      {{"--frobnicate", bin("Module.qnm")}, "unknown option"},
      {{"--junit", bin("no-such-folder/report.xml"), bin("Module.qnm")}, "cannot write"},
      {{}, "expected a module file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = qnval(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // One line, then at most the usage.
    EXPECT_THAT(r.err.substr(0, r.err.find('\n') + 1), HasSubstr(c.message));
    EXPECT_TRUE(r.err.find('\n') + 1 == r.err.size() || r.err.find("usage:") == r.err.find('\n') + 1) << r.err;
    // With --json the error is a JSON document on standard output too.
    std::vector<std::string> json = c.args;
    json.insert(json.begin(), "--json");
    const Result j = qnval(json);
    EXPECT_EQ(j.status, 2);
    EXPECT_THAT(parseJson(j.out).has("error") ? parseJson(j.out).at("error").text
                                              : parseJson(j.out).at("files").items.at(0).at("error").text,
                HasSubstr(c.message));
  }
#if !defined(_WIN32)
  // A FIFO is refused before anything opens it (opening one waits for a writer).
  const std::string fifo = bin("qnval-fifo.qnm");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Result r = qnval({fifo});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("not a regular file"));
  std::remove(fifo.c_str());
#endif
}

// A report named like an input, or the input itself under another name, is
// refused before anything is written: the input stays as it was.
TEST(QnvalTest, TheReportNeverReplacesAnInput) {
  const std::string copy = bin("qnval-input-copy.qnm");
  const std::string linked = bin("qnval-input-link.xml");
  for (const std::string& old : {copy, linked, bin("report.QNS")}) std::filesystem::remove(old);
  std::filesystem::copy_file(bin("Module.qnm"), copy);
  std::filesystem::create_hard_link(copy, linked);
  const auto size = std::filesystem::file_size(copy);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--junit", copy, bin("kb_dblClkReset.qnm")}, "will not write over a module"},
      {{"--junit", linked, linked}, "is the input"},
      {{"--junit", linked, copy}, "is the input"},  // the same file by another name
      {{"--junit", bin("report.QNS"), copy}, "will not write over a script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = qnval(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(std::filesystem::file_size(copy), size);
  }
  EXPECT_FALSE(std::filesystem::exists(bin("report.QNS")));
}

TEST(QnvalTest, HelpAndUnwritableOutput) {
  const Result help = qnval({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: qnval"));
  EXPECT_THAT(help.out, HasSubstr("--timeout SECONDS  seconds a group may take (default 60)"));
  // A report that cannot be written is not a success.
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(qnval::runQnval({"--list"}, out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("cannot write the report"));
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
    const Json& only = report.at("files").items.at(0);
    EXPECT_EQ(only.at("file").text, bin(file));
    EXPECT_THAT(only.at("loaded").text, ::testing::EndsWith(file));
    for (const Json& check : only.at("checks").items)
      EXPECT_NE(check.at("verdict").text, "fail") << check.at("check").text << ": " << check.at("detail").text;
  }
}

// Several files in one run, each reported on its own, in JSON and in JUnit.
TEST(QnvalTest, SeveralFilesAreReportedApart) {
  const std::string junit = bin("qnval-report.xml");
  const Result r = qnval({"--in-process", "--json", "--junit", junit, "--strictness", "1", "--seed", "5",
                          "--group", "pins", "--group", "exports", bin("Module.qnm"), bin("qn_bad_lies.qnm"),
                          bin("missing.qnm")});
  EXPECT_EQ(r.status, 2);  // bad input outweighs a failed check
  const Json report = parseJson(r.out);
  const std::vector<Json>& files = report.at("files").items;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].at("failed").number, 0);
  EXPECT_GT(files[1].at("failed").number, 0);
  EXPECT_THAT(files[2].at("error").text, HasSubstr("no such file"));
  EXPECT_EQ(report.at("failed").number, files[1].at("failed").number);

  std::ifstream in(junit, std::ios::binary);
  const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::map<std::string, int> elements;
  EXPECT_EQ(checkXml(xml, elements), "testsuites");
  EXPECT_EQ(elements["testsuite"], 5);  // two groups of two files, and the missing one
  EXPECT_EQ(elements["failure"], files[1].at("failed").number);
  EXPECT_EQ(elements["error"], 1);
}

// Bytes from a module that are not UTF-8, and a module's requests outside
// the format.
TEST(QnvalTest, ModuleTextsAndRequestsAreChecked) {
  const Result r = qnval({"--in-process", "--json", "--strictness", "1", "--seed", "1", "--group", "gui",
                          bin("qn_bad_violates.qnm")});
  EXPECT_EQ(r.status, 1);
  bool reported = false;
  const Json report = parseJson(r.out);
  for (const Json& check : report.at("files").items.at(0).at("checks").items) {
    if (check.at("check").text != "host requests within the format") continue;
    reported = true;
    EXPECT_EQ(check.at("verdict").text, "fail");
    for (const char* what : {"opcode 15 for pin -5,", "opcode 15 for pin 2147483647,", "opcode 14 for pin 99999,",
                             "opcode 777,", "opcode 12345,", "opcode -2147483648,"})
      EXPECT_THAT(check.at("detail").text, HasSubstr(what));
  }
  EXPECT_TRUE(reported) << r.out;
}

TEST(QnvalTest, TheSameSeedReplaysTheSameRun) {
  const std::vector<std::string> args{"--in-process", "--group", "fuzz", "--seed", "12345",
                                      bin("kb_dblClkReset.qnm")};
  const Result first = qnval(args);
  const Result second = qnval(args);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_THAT(first.out, HasSubstr("info  fuzz: seed (12345 (replay with --seed 12345))"));
  // The same run, but for how long it took.
  const auto withoutTimes = [](const std::string& out) {
    const std::size_t at = out.find("qnval: time by group:");
    return at == std::string::npos ? out : out.substr(0, at) + out.substr(out.find('\n', at) + 1);
  };
  EXPECT_THAT(first.out, HasSubstr("qnval: time by group: fuzz "));
  EXPECT_EQ(withoutTimes(first.out), withoutTimes(second.out));
}

TEST(QnvalTest, ALyingModuleFailsItsChecks) {
  const Result r = qnval({"--in-process", "--strictness", "1", bin("qn_bad_lies.qnm")});
  EXPECT_EQ(r.status, 1);
  // (Lists as a reader reads them: commas between, nothing after.)
  EXPECT_THAT(r.out, HasSubstr("FAIL  exports: getModuleProperties refuses other indices (accepted 1, 2, -1"));
  EXPECT_THAT(r.out, HasSubstr("FAIL  pins: refuses indices past the end (answered 5)"));
  EXPECT_THAT(r.out, HasSubstr("FAIL  audio: opcodes outside the table answer 0 (answered 4)"));
  EXPECT_THAT(r.out, HasSubstr("PASS  loading: library loads with every symbol resolved"));
}

}  // namespace
}  // namespace qntest
