// qnhost, run in-process with its streams captured: describe, run with its
// trace (text and JSON) and plot, the shell, and every kind of bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

#include "RunQnhost.h"
#include "Parsers.h"
#include "ToolTestSupport.h"
#include "refhost/AudioModel.h"
#include "refhost/DynamicLibrary.h"
#include "refhost/Text.h"
#include "refhost/TraceFormat.h"
#include "refhost/Wav.h"
#include "refhost/Files.h"
#include "qn_sdk2/QNRecords.h"

namespace qntest {
namespace {

using ::testing::HasSubstr;

using Result = ToolResult;

// Runs one qnhost command line inside the test process, with `input` as its standard input and
// both output streams collected. A typical test writes a scenario with script(), names a module
// with bin() and then checks the Result: status 0 for success, 1 for a failed expectation or a
// fault found in the run, 2 for bad input or lost output. `interactive` is handed through to
// runQnhost; the shell test that sets it finds the prompt in the output.
Result qnhost(std::vector<std::string> args, const std::string& input = "", bool interactive = false) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int status = qnhost::runQnhost(std::move(args), in, out, err, interactive);
  return Result{status, out.str(), err.str()};
}

// A scenario file next to the test binary, named after the test.
std::string script(const std::string& text) {
  // The count runs on through the whole process, so two scripts of one test never share a file.
  // That matters in the tables of cases, where the scripts are all written before the first case
  // runs.
  static int serial = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path = bin("") + info->name() + "-" + std::to_string(++serial) + ".qns";
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned. Binary mode keeps the line ends as given; ScriptsReadAsWritten depends on
  // that for its CR and CR LF texts.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A file that cannot be opened reads as an empty string, without an error of its own; the caller's
// check on the content is what fails then.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The guide's tables are the ones the tool prints: the commands, and what
// analyze reports.
TEST(QnhostTest, TheGuideTablesAreTheToolsOwn) {
  std::ifstream in(QN_SOURCE_DIR "/docs/qnhost.md", std::ios::binary);
  ASSERT_TRUE(in) << QN_SOURCE_DIR "/docs/qnhost.md";
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help", "--markdown"}, std::vector<std::string>{"help", "analyze", "--markdown"}}) {
    const Result r = qnhost(args);
    std::string command = "qnhost";
    for (const std::string& a : args) command += " " + a;
    EXPECT_EQ(r.status, 0) << command;
    // This check must stay beside the next one: an empty string is a substring of any page, so a
    // command that printed nothing would otherwise pass as being in the guide.
    EXPECT_THAT(r.out, HasSubstr("|---|")) << command;
    EXPECT_THAT(page, HasSubstr(r.out)) << "update the table in docs/qnhost.md: scripts/update-docs (" << command << ")";
  }
}

TEST(QnhostTest, DescribesBothModules) {
  const Result dblclk = qnhost({"describe", bin("kb_dblClkReset.qnm")});
  EXPECT_EQ(dblclk.status, 0) << dblclk.err;
  // Compared whole, so column widths and line order are fixed too. Values start at column 13, and
  // the further lines of a text with line breaks are indented by the same 13 spaces. Flags come in
  // decimal and hexadecimal: 512 is 0x200.
  EXPECT_EQ(dblclk.out,
            "file         " + bin("kb_dblClkReset.qnm") + "\n"
            "name         kb_dblClkReset\n"
            "id           kb_dblClkReset\n"
            "about        double clicking attached bitmap causes reset\n"
            "             CTRL + double click = randomize\n"
            "             and single bool to input pins for reset and randomize do the same too\n"
            "flags1       512 (0x200)\n"
            "flags2       256 (0x100)\n"
            "sdk version  2230\n"
            "pins         6\n"
            "  index name                 direction type    flags\n"
            "  0     \"Mouse Down\"         out       bool    0x400 ui\n"
            "  1     \"Reset Value\"        in        float   0x400 ui\n"
            "  2     \"Interval (ms)\"      in        float   0x400 ui\n"
            "  3     \"Animation Position\" out       float   0x400 ui\n"
            "  4     \"Reset\"              in        bool    0x400 ui\n"
            "  5     \"Randomize\"          in        bool    0x400 ui\n");

  const Result module = qnhost({"describe", bin("Module.qnm")});
  EXPECT_EQ(module.status, 0) << module.err;
  EXPECT_THAT(module.out, HasSubstr("name         TV_FloatIncrement\n"
                                    "id           velmora TV_FloatIncrement 1.0+\n"
                                    "about        TV_FloatIncrement module v1.0\n"));
  EXPECT_THAT(module.out, HasSubstr("flags1       0 (0x0)\n"
                                    "flags2       256 (0x100)\n"
                                    "sdk version  2230\n"
                                    "pins         8\n"));
  // Two pins of this module share the name "Value Out", one in and one out. A name that fits both
  // is refused, which is why scripts for this module address them as 6 and 7.
  EXPECT_THAT(module.out, HasSubstr("  6     \"Value Out\" in        float   0x400 ui\n"
                                    "  7     \"Value Out\" out       float   0x400 ui\n"));
}

TEST(QnhostTest, RunTracesEveryCallWithPinNames) {
  // The number in brackets is the command's place in the script: the release is the third command,
  // the expectation the fourth. A line starting with "gui" or "audio" is a call into the module,
  // and the deeper "host" lines beneath it are calls the module made back during that call. Here
  // the release makes the module read pin 0 and then write 1.0 to pins 6 and 7, which the fourth
  // command confirms.
  const Result r = qnhost({"run", bin("Module.qnm"),
                           script("change \"Max\" 5\npress \"Incr\"\nrelease \"Incr\"\nexpect 7 1.0\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("[3] release \"Incr\"\n"
                               "    gui   7 pin 0 \"Incr\" = 0\n"
                               "      host 14 pin 0 \"Incr\" -> 0\n"
                               "      host 15 pin 6 \"Value Out\" <- 1.0\n"
                               "      host 15 pin 7 \"Value Out\" <- 1.0\n"
                               "[4] expect 7 1.0  ok\n"));
  // The audio object was opened and the GUI object initialised first, and
  // both are closed at the end.
  EXPECT_THAT(r.out, HasSubstr("audio 0 open\n      host 14 pin count -> 0\n"));
  EXPECT_THAT(r.out, HasSubstr("gui   0 initialise false\n"));
  EXPECT_THAT(r.out, HasSubstr("gui   1 close -> 1\n"));
}

TEST(QnhostTest, AScriptThatInitialisesFirstDoesItItsOwnWay) {
  // With `init true` as the first command the host leaves out its own "initialise false", so the
  // module sees a single initialise, the script's.
  const Result r = qnhost({"run", bin("kb_dblClkReset.qnm"), script("init true\nexpect 2 0.0\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("initialise false")));
  EXPECT_THAT(r.out, HasSubstr("gui   0 initialise true\n      host 22\n"));
}

// CTRL held with a double click: the 32-bit module asks Windows, and the
// host answers for it; a Linux module asks no one, which is said.
TEST(QnhostTest, AKeyHeldReachesTheModuleThatAsksWindows) {
  // The same double click is made twice, first with CTRL down and then with it up, so that one run
  // shows both outcomes and the trace can be cut at the command between them.
  const Result r = qnhost({"run", bin("kb_dblClkReset.qnm"),
                           script("change \"Reset Value\" 0.5\nkey ctrl down\npress \"Mouse Down\"\n"
                                  "release \"Mouse Down\"\npress \"Mouse Down\"\nrelease \"Mouse Down\"\n"
                                  "key ctrl up\npress \"Mouse Down\"\nrelease \"Mouse Down\"\n"
                                  "press \"Mouse Down\"\nrelease \"Mouse Down\"\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t up = r.out.find("key ctrl up");
  // Must stop the test here: substr(up) below throws when `up` is npos.
  ASSERT_NE(up, std::string::npos) << r.out;
  const std::string held = r.out.substr(0, up), free = r.out.substr(up);
  // Without CTRL, the double click writes the reset value.
  EXPECT_THAT(free, HasSubstr("\"Animation Position\" <- 0.5\n"));
#if defined(_WIN32)
  EXPECT_THAT(held, HasSubstr("\"Animation Position\" <- "));
  // Held, the double click must write a value other than the reset value 0.5, which shows that the
  // answer about the key reached the module.
  EXPECT_THAT(held, ::testing::Not(HasSubstr("\"Animation Position\" <- 0.5\n")));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("asks no one")));
#else
  // Here the key has no effect on the module: the held double click writes the reset value 0.5
  // just like the free one, and the warning tells the user why.
  EXPECT_THAT(held, HasSubstr("\"Animation Position\" <- 0.5\n"));
  EXPECT_THAT(r.err, HasSubstr("warning: this module asks no one about the keyboard"));
#endif
}

// Past the mappings the system allows, a buffer goes on the heap without
// guard pages: said, never silent (here no guarded mapping is allowed at
// all, so every new buffer of the run is one).
TEST(QnhostTest, BuffersWithoutGuardPagesAreSaid) {
  // The limit outlives the run, so it is lifted directly after it and before any check; otherwise
  // the second run below, and later tests in this process, would get buffers without guard pages
  // as well.
  refhost::limitGuardedBuffers(0);
  const Result r = qnhost({"run", bin("Smoother.qnm"), script("status \"In\" 2\nprocess 1\n")});
  refhost::limitGuardedBuffers(SIZE_MAX);
  EXPECT_EQ(r.status, 0) << r.err;
  // (Plain substrings: GoogleTest's regular expressions on Windows know no classes.)
  EXPECT_THAT(r.err, HasSubstr(": warning: 2 sample buffers have no guard pages (the system would map no more, after "
                               "0 guarded ones): writes past their ends go unseen\n"));
  // The same script with the limit lifted: the warning has to go away, so it is tied to the limit
  // and not to the module or the script.
  const Result guarded = qnhost({"run", bin("Smoother.qnm"), script("status \"In\" 2\nprocess 1\n")});
  EXPECT_THAT(guarded.err, ::testing::Not(HasSubstr("guard pages")));
}

// A saved patch is restored as a host restores one: the values written into
// the pins, then one initialise that finds them there.
TEST(QnhostTest, APatchIsRestoredBeforeTheOneInitialise) {
  // `set` puts a value into the pin without counting as driving the module, so the host waits for
  // the script's own initialise. That the values were taken up shows in the last line: after the
  // reset, pin 7 holds 2.0, the "Min" written before the initialise.
  const Result r = qnhost({"run", bin("Module.qnm"),
                           script("set \"Min\" 2\nset \"Max\" 10\ninit true\npress \"Reset\"\nrelease \"Reset\"\n"
                                  "expect 7 2.0\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(": open the audio object\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("initialise false")));
  EXPECT_THAT(r.out, HasSubstr("gui   0 initialise true\n"));
  // A script that drives the module first still has it initialised first.
  const Result driven = qnhost({"run", bin("Module.qnm"), script("set \"Min\" 2\nprocess 1\ninit true\n")});
  EXPECT_EQ(driven.status, 0) << driven.err;
  // The difference is the `process 1` ahead of `init true`: it needs a working module, so the host
  // initialises first and the script's initialise becomes the second one.
  EXPECT_THAT(driven.out, HasSubstr("initialise false"));
}

TEST(QnhostTest, AFailedExpectationStopsWithTheLineAndWhatItSaw) {
  const std::string path = script("# counts\nchange \"Max\" 5\nexpect 7 3.0 0.5\nprocess 1\n");
  const Result r = qnhost({"run", bin("Module.qnm"), path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qnhost: " + path + ":3: expect 7 3.0 0.5: expected 3.0 within 0.5, saw 0.0\n");
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("[4]")));
}

TEST(QnhostTest, BadInputGetsOneLineAndStatus2) {
  const std::string text = bin("not-a-library.qnm");
  std::ofstream(text) << "plain text\n";
  // A script without faults, so that the cases using it can fail only for their module or their
  // options.
  const std::string good = script("press 0\n");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"describe", bin("missing.qnm")}, "no such file"},
      {{"describe", text}, "cannot load"},
      {{"run", bin("qn_no_exports.qnm"), good}, "does not export getModuleProperties and makeModule"},
      {{"run", bin("Module.qnm"), bin("missing.qns")}, "cannot read script"},
      {{"run", bin("Module.qnm"), refhost::executableDirectory()}, "not a regular file"},
      {{"run", bin("qn_bad_no_objects.qnm"), good}, "makeModule made no audio object"},
      {{"shell", bin("qn_bad_no_objects.qnm")}, "makeModule made no audio object"},
      {{"run", bin("Module.qnm"), good, "--plot", bin("no-such-folder/plot.svg")}, "cannot write plot"},
      {{"run", bin("Module.qnm"), script("press " + std::string(1 << 20, 'x') + "\n")}, "found 'xxxxxxxx"},
      {{"run", bin("Module.qnm"), script("press 0\nfrobnicate 3\n")}, ":2: unknown command 'frobnicate'"},
      {{"run", bin("Module.qnm"), script("press 9\n")}, ":1: the module has no pin 9 (its pins are 0 to 7)"},
      {{"run", bin("Module.qnm"), script("press \"Nope\"\n")}, "no pin named \"Nope\""},
      {{"run", bin("Module.qnm"), script("expect \"Value Out\" 1.0\n")},
       "pin name \"Value Out\" is shared by pins 6 and 7: use an index"},
      {{"run", bin("Module.qnm"), script("change \"Min\" lots\n")}, "expected a float value"},
      {{"run", bin("Module.qnm"), script("change \"Wrap\" 1.5\n")}, "expected an integer value"},
      {{"run", bin("Module.qnm"), script("press \"Incr\n")}, "unterminated quoted name"},
      {{"run", bin("Module.qnm"), script("expect 0 1 0.5\n")}, "tolerance applies to float pins"},
      {{"run", bin("Module.qnm")}, "usage:"},
      {{"explode", bin("Module.qnm")}, "usage:"},
      {{"run", "--frob", bin("Module.qnm"), good}, "unknown option '--frob'"},
      {{"run", "--plot", "", bin("Module.qnm"), good}, "--plot takes a file name"},
      {{"run", "--timeout", "-1", bin("Module.qnm"), good}, "--timeout takes a number of seconds"},
      {{"run", "--timeout", "x", bin("Module.qnm"), good}, "--timeout takes a number of seconds"},
      {{"run", "--wav", "", bin("Module.qnm"), good}, "--wav takes a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = qnhost(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // A broken script runs nothing at all.
    EXPECT_EQ(r.out, "");
    // The usage text has several lines and is exempt. Other messages are held to one line and
    // under 400 bytes, which the case with a pin name of 1 << 20 (1048576) letters would break if
    // the name were quoted in full.
    if (std::string(c.message) != "usage:") {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_LT(r.err.size(), 400u);
    }
  }
}

// Smoother (examples/smoother): "In" samples in, "Time" a float in the
// module's own variable, "Out" samples out; status 2 on "In" runs the filter.
// Output that never reached standard output (a full disk, a closed
// descriptor) is no success, whatever the command came to.
TEST(QnhostTest, LostOutputIsStatus2) {
  // A stream buffer without a put area hands the first character straight to overflow(); the
  // end-of-file it returns marks the stream as bad. So the loss shows from the first byte, as on a
  // full disk.
  struct Full : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
  };
  const std::string good = script("press 0\n");
  // Each of these would succeed with a working output stream, so the status 2 below comes from the
  // lost output alone. The error stream stays usable, because the message goes there.
  const std::vector<std::vector<std::string>> commands = {
      {"describe", bin("Module.qnm")}, {"run", bin("Module.qnm"), good}, {"--help"}, {"--version"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    Full full;
    std::ostream out(&full);
    std::istringstream in;
    std::ostringstream err;
    EXPECT_EQ(qnhost::runQnhost(args, in, out, err, false), 2);
    EXPECT_THAT(err.str(), HasSubstr("qnhost: cannot write to standard output"));
  }
}

// A plot named like an input, or the input itself, is refused before
// anything is written: the module and the script stay as they were.
TEST(QnhostTest, ThePlotNeverReplacesAnInput) {
  // A copy is put at risk, not the original: if the refusal ever stopped working, the plot would
  // land on this file and leave the Module.qnm that other tests load as it is.
  const std::string module = bin("qnhost-input-copy.qnm");
  // copy_file fails when its target exists, so the copy left by an earlier run has to go first.
  std::filesystem::remove(module);
  std::filesystem::copy_file(bin("Module.qnm"), module);
  const std::string scenario = script("press 0\n");
  const auto moduleSize = std::filesystem::file_size(module);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"run", "--plot", module, module, scenario}, "will not write over a module"},
      {{"run", "--plot", scenario, module, scenario}, "will not write over a script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = qnhost(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
  // Checked after both cases, since a refusal message alone would not show that the files were
  // left untouched.
  EXPECT_EQ(std::filesystem::file_size(module), moduleSize);
  EXPECT_EQ(readAll(scenario), "press 0\n");
}

// Each case is a whole scenario for Smoother. The first: two blocks of 100 give samples 0 to 199,
// numbered on through both blocks, and the ramp from 5 in steps of 0.5 reaches 5 + 199 * 0.5 =
// 104.5 at the last one. The second: 2500 samples at the usual block size of 1024 run as 1024,
// 1024 and 452, and sample 2499 is the last.
TEST(QnhostTest, AudioScriptsReachTheSamples) {
  const struct {
    const char* name;
    // Delays count from the start of the run: `status "In" 2 1000` leaves sample 999 at 0.0 and
    // lets sample 1000 through. In the clock case the start lies 296 samples before 4294967296,
    // where a 32-bit counter returns to 0, so the wrap falls inside the first block of 1024, and
    // the status 0 sent for the third block comes after it.
    std::string script;
    int status;
    // An empty text matches any error output, so such a case checks the status alone. The warning
    // about an input that was never fed comes with status 0: it is reported but does not fail the
    // run.
    const char* err;  // a substring, or "" for none
  } cases[] = {
      {"a ramp through a 0 ms filter comes out as it went in",
       "set \"Time\" 0\nfill \"In\" ramp 5 0.5\nstatus \"In\" 2\nblock 100\nprocess 2\n"
       "expect \"Out\" sample 0 5.0\nexpect \"Out\" sample 199 104.5\nexpect \"Out\" peak 104.5\n",
       0, ""},
      {"a run of samples splits into blocks of the block size",
       "set \"Time\" 0\nfill \"In\" constant 0.25\nstatus \"In\" 2\nsamples 2500\n"
       "expect \"Out\" sample 2499 0.25\nexpect \"Out\" rms 0.25 0.00001\n",
       0, ""},
      {"an expectation on a sample output says what it saw",
       "fill \"In\" constant 1\nstatus \"In\" 2\nprocess 1\nexpect \"Out\" 1.0\n", 1,
       ":4: expect \"Out\" 1.0: expected every sample 1.0, saw 0.002"},
      {"the value the module holds, not the host's slot",
       "expect \"Time\" 10.0\nset \"Time\" 2.5\nexpect \"Time\" 2.5\nexpect \"Time\" 3.0\n", 1,
       ":4: expect \"Time\" 3.0: expected 3.0, saw 2.5"},
      {"no run, no samples", "expect \"Out\" peak 0\n", 1, "pin 2 has no samples from the latest run"},
      {"a pin status later in the run", "set \"Time\" 0\nfill \"In\" constant 1\nstatus \"In\" 2 1000\nprocess 1\n"
       "expect \"Out\" sample 999 0.0\nexpect \"Out\" sample 1000 1.0\n", 0, ""},
      {"the clock across the 32-bit wrap, with the settle event after it",
       "clock 4294967000\nset \"Time\" 1\nfill \"In\" constant 1\nstatus \"In\" 2\nprocess 2\nstatus \"In\" 0\n"
       "process 2\nexpect \"Out\" 1.0 0.00001\n",
       0, ""},
      {"unbound pins cannot be fed", "pincount 0\naudio 0\nfill \"In\" constant 1\n", 1,
       "pin 0 is not bound on the audio side"},
      {"idle before a signal, busy while it streams, idle once settled",
       "process 1\nexpect idle\nfill \"In\" constant 1\nstatus \"In\" 2\nprocess 1\nexpect not idle\n"
       "expect \"Out\" status 2\nstatus \"In\" 0\nprocess 8\nexpect idle\nexpect \"Out\" status 0\n",
       0, ""},
      {"idle until a timed start, then busy in the same run",
       "process 1\nexpect idle\nfill \"In\" constant 1\nstatus \"In\" 2 100\nprocess 1\nexpect not idle\n", 0, ""},
      {"an input never fed is said to hold the host's pattern", "status \"In\" 2\nprocess 1\n", 0,
       ":2: process 1: warning: pin 0 \"In\" was not fed (fill): its samples held the host's guard pattern"},
      {"an idle expectation says what it saw", "process 1\nexpect not idle\n", 1,
       ":2: expect not idle: the last process call asked for idle"},
      {"a status expectation says what it saw", "expect \"Out\" status 2\n", 1,
       "expected status 2, the module sent none for pin 2"},
      {"idle before any run", "expect idle\n", 1, "no process or samples command has run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = qnhost({"run", bin("Smoother.qnm"), script(c.script)});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
}

// A timed value is in the module's variable when its status announces it,
// at its sample, and the status names the pin by its audio-side index
// (here 0, after a pin of the GUI side alone).
TEST(QnhostTest, ATimedValueIsThereWhenItsStatusArrives) {
  // The order is what counts here. The module copies its level when the status arrives, so a value
  // written after the status would leave the old 0.0 in "Out". A status naming pin 1, the
  // description index, would not be taken for the level at all. Sample 99 is the last before the
  // change, 100 the first with it, and 1023 the last of the block, which shows that the value
  // stays.
  const Result r = qnhost({"run", bin("qn_latch.qnm"),
                           script("set \"Level\" 0.75 100\nprocess 1\nexpect \"Out\" sample 99 0\n"
                                  "expect \"Out\" sample 100 0.75\nexpect \"Out\" sample 1023 0.75\n")});
  EXPECT_EQ(r.status, 0) << r.err;
}

// What the module does wrong during a command fails it at that line, or
// (NaN from finite input) warns there, failing with --strict.
TEST(QnhostTest, FaultsInTheRunAreNamedAtTheirLine) {
  const std::string sine = script("fill \"In\" sine 1000 0.5\nstatus \"In\" 2\nprocess 2\nprocess 1\n");
  const struct {
    const char* name;
    // In the first case sample 1024 is one past the end, since a block of 1024 ends at 1023. The
    // two NaN cases share module and script: --strict turns status 0 into 1 and drops the word
    // "warning". In the last case the NaN is already in the input, so the module is not blamed for
    // passing it on.
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {"a write past the block", {"run", bin("qn_bad_write_after.qnm"), sine}, 1,
       ":3: process 2: writes outside its block: pin 1 \"Out\" written at sample 1024 of a block of 1024 (clock 0), and 1 more"},
      {"NaN from a sine warns", {"run", bin("qn_bad_nan_out.qnm"), sine}, 0,
       ":3: process 2: warning: NaN on pin 1 \"Out\" at sample 8 of the run, from finite input"},
      {"and fails with --strict", {"run", "--strict", bin("qn_bad_nan_out.qnm"), sine}, 1,
       ":3: process 2: NaN on pin 1 \"Out\" at sample 8 of the run, from finite input"},
      {"NaN in, NaN out is no finding", {"run", bin("qn_bad_nan_out.qnm"), script("fill \"In\" constant nan\nprocess 1\n")}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = qnhost(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.err));
    // An empty substring would match anything, so a case without a finding is held to an empty
    // error stream as well.
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "");
    }
  }
}

// "Out" is shown before and after a run. Before it there are no samples to report. Afterwards
// there are two blocks of 1024, so 2048, and with the filter at 0 ms the constant 0.5 comes
// through unchanged, which makes peak and RMS both 0.5.
TEST(QnhostTest, TheShellShowsAudioPinsWhereTheyLive) {
  const Result r = qnhost({"shell", bin("Smoother.qnm")},
                          "set \"Time\" 0\nshow \"Time\"\nshow \"Out\"\nfill \"In\" constant 0.5\nstatus \"In\" 2\n"
                          "process 2\nshow \"Out\"\npins\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("  0.0\n  samples (none in the latest run)\n"));
  EXPECT_THAT(r.out, HasSubstr("  samples: 2048 in the latest run, peak 0.5, RMS 0.5\n"));
  EXPECT_THAT(r.out, HasSubstr("  1 \"Time\" = 0.0\n"));
}

// These are mistakes in the script itself, so they end with status 2, unlike an expectation that
// ran and failed, which gives 1. Limits are tried just outside: 0 and 8193 for a block of 1 to
// 8192, and 4294967296 for a clock that ends at 4294967295.
TEST(QnhostTest, AudioCommandsRefuseWhatTheyCannotDo) {
  const struct {
    std::string script;
    const char* message;
  } cases[] = {
      {"fill \"Time\" constant 1\n", ":1: pin 1 is no sample input of the audio side"},
      {"fill \"Out\" constant 1\n", "pin 2 is no sample input"},
      {"expect \"In\" peak 1\n", "pin 0 is no sample output"},
      {"fill \"In\" square 1\n", "expected constant, ramp, sine, noise, impulse or wav, found 'square'"},
      {"fill \"In\" impulse 1 2\n", "usage: fill PIN impulse [AMPLITUDE]"},
      {"expect \"Out\" response 1000\n", "usage: expect [PIN] response HZ DB [TOLERANCE]"},
      {"expect response 1000\n", "usage: expect [PIN] response HZ DB [TOLERANCE]"},
      {"expect \"Out\" response 0 -3\n", "a frequency is above 0"},
      {"expect \"In\" latency 0\n", "pin 0 is no sample output"},
      {"expect \"Out\" latency -1\n", "'-1' is outside 0 to 2147483647"},
      {"expect \"Out\" thd 1000\n", "usage: expect [PIN] thd HZ MAX"},
      {"fill \"In\" sine\n", "usage: fill PIN sine HZ [AMPLITUDE]"},
      {"fill \"In\" noise -1\n", "'-1' is outside 0 to 2147483647"},
      {"block 0\n", "'0' is outside 1 to 8192"},
      {"block 8193\n", "'8193' is outside 1 to 8192"},
      {"clock 4294967296\n", "is outside 0 to 4294967295"},
      {"rate 0\n", "a sample rate is above 0"},
      {"expect \"Out\" sample 3\n", "usage: expect PIN sample K VALUE [TOLERANCE]"},
      {"expect \"Time\" \"ten\" 1\n", "a tolerance applies to numbers only"},
      {"set \"In\" 1 5\n", "a DELAY applies to numbers of audio-side value pins"},
      {"set \"Time\" 1 -1\n", "'-1' is outside 0 to 2147483647"},
      {"set \"Time\" 1 2 3\n", "usage: set PIN VALUE|\"TEXT\" [DELAY]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = qnhost({"run", bin("Smoother.qnm"), script(c.script)});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  const Result missing = qnhost({"run", bin("Smoother.qnm"), script("fill \"In\" wav " + bin("missing.wav") + "\n")});
  EXPECT_EQ(missing.status, 2);  // bad input, as any file that cannot be read
  EXPECT_THAT(missing.err, HasSubstr("cannot read WAV"));
}

TEST(QnhostTest, TextPinsAreSetAndExpected) {
  // The text set on "Wide" has three characters but takes five bytes in UTF-8, as its first and
  // last letters need two each. "Length" must then be 3: a count of 5 would mean that bytes were
  // counted.
  const Result r = qnhost({"run", bin("qn_text_pins.qnm"),
                           script("change \"Toggle\" 1\nexpect \"Label\" \"on\"\nset \"Wide\" \"\xC3\xA9t\xC3\xA9\"\n"
                                  "report \"Wide\"\nexpect \"Length\" 3\nexpect \"Label\" \"off\"\n")});
  // The last line fails on purpose, to show how a text expectation reports what it saw; the check
  // for "[5]" below shows that the commands up to it went well.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(":6: expect \"Label\" \"off\": expected text \"off\", saw \"on\""));
  EXPECT_THAT(r.out, HasSubstr("[5] expect \"Length\" 3  ok"));
}

TEST(QnhostTest, WavFilesRoundTrip) {
  // Out as a file, read back as In: a 0 ms filter passes it unchanged.
  const std::string dir = bin("wav-round-trip");
  // An old pin2-Out.wav must not be left here: if the first run wrote nothing, the test would read
  // the old file and pass.
  std::filesystem::remove_all(refhost::nativePath(dir));
  std::filesystem::create_directories(refhost::nativePath(dir));
  const Result first = qnhost({"run", "--wav", dir, bin("Smoother.qnm"),
                               script("set \"Time\" 0\nfill \"In\" noise 7 0.8\nstatus \"In\" 2\nsamples 3000\n")});
  ASSERT_EQ(first.status, 0) << first.err;
  // The file is named after the pin's index and name, here pin 2, "Out"; --wav gives the folder
  // alone.
  const std::string wav = dir + "/pin2-Out.wav";
  refhost::WavData data;
  std::string error;
  ASSERT_TRUE(refhost::readWav(wav, data, error)) << error;
  EXPECT_EQ(data.sampleRate, 44100u);
  // Has to stop the test when it fails, because samples[2999], the last of 3000, is read further
  // down.
  ASSERT_EQ(data.samples.size(), 3000u);
  // The loop closes here: the recorded output becomes the input, and at 0 ms the last sample has
  // to come out with the value stored in the file.
  const Result second = qnhost({"run", bin("Smoother.qnm"),
                                script("set \"Time\" 0\nfill \"In\" wav " + wav + "\nstatus \"In\" 2\nsamples 3000\n"
                                       "expect \"Out\" sample 2999 " + refhost::formatFloat(data.samples[2999]) + "\n")});
  EXPECT_EQ(second.status, 0) << second.err;

  // A relative name is the script's neighbour, wherever qnhost runs (and
  // whatever folder the module moves to).
  const std::string beside = dir + "/beside.qns";
  std::ofstream(refhost::nativePath(beside), std::ios::binary)
      << "set \"Time\" 0\nfill \"In\" wav pin2-Out.wav\nstatus \"In\" 2\nsamples 3000\nexpect \"Out\" sample 2999 "
      << refhost::formatFloat(data.samples[2999]) << "\n";
  // The script names the file as plain "pin2-Out.wav". It is found because both lie in `dir`,
  // although the test process does not change its working folder.
  const Result relative = qnhost({"run", bin("Smoother.qnm"), beside});
  EXPECT_EQ(relative.status, 0) << relative.err;

  // A file that cannot be read is bad input, not a failed expectation.
  std::ofstream(refhost::nativePath(dir + "/text.wav"), std::ios::binary) << "plain text, not audio";
  const Result unreadable =
      qnhost({"run", bin("Smoother.qnm"), script("fill \"In\" wav " + dir + "/text.wav\nsamples 10\n")});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_THAT(unreadable.err, HasSubstr("not a RIFF WAVE file"));

  const struct {
    // Texts with zero bytes inside are built with an explicit length, 12 or 44, because a plain
    // literal would end at its first zero. Whoever edits one must keep the length in step with the
    // bytes.
    std::string bytes;
    const char* message;
  } bad[] = {
      {std::string("RIFF\x04\0\0\0WAVE", 12), "no format chunk"},
      {"plain text, not audio", "not a RIFF WAVE file"},
      {std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0", 44),
       "2 channels; only mono"},
      {std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x03\0\x18\0data\xff\0\0\0", 44),
       "truncated chunk 'data'"},
      {std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x03\0\x18\0data\0\0\0\0", 44),
       "24-bit samples; only 32-bit float and 16-bit PCM"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    const std::string path = dir + "/bad.wav";
    std::ofstream(refhost::nativePath(path), std::ios::binary) << b.bytes;
    EXPECT_FALSE(refhost::readWav(path, data, error));
    EXPECT_THAT(error, HasSubstr(b.message));
  }
}

// Reads the trace as one JSON object per line and counts two kinds of call the module makes to the
// host. The exact totals at the end catch a call that is lost or written twice.
TEST(QnhostTest, JsonTraceReadsBack) {
  const Result r = qnhost({"run", "--json", bin("Module.qnm"),
                           script("change \"Max\" 5\nrelease \"Incr\"\nprocess\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int parsed = 0, valueWrites = 0, idles = 0;
  while (std::getline(lines, line)) {
    const Json call = parseJson(line);
    ASSERT_EQ(call.kind, Json::Object) << line;
    ++parsed;
    EXPECT_TRUE(call.has("to") && call.has("side") && call.has("entry")) << line;
    // The side has to be checked along with the opcode, since the two sides number their calls
    // separately: in the text trace, host call 14 gives the pin count to the audio side and a
    // pin's value to the GUI side.
    if (call.at("to").text == "host" && call.at("side").text == "gui" &&
        call.at("opcode").number == GUI_HOST_WRITE_PIN_VALUE) {
      ++valueWrites;
      EXPECT_EQ(call.at("pin").text, "Value Out");
      // Initialise's writes come before the first script line.
      EXPECT_EQ(call.has("line") ? call.at("line").number : 0, valueWrites <= 2 ? 0 : 2);
      EXPECT_EQ(call.at("depth").number, 1);
    }
    if (call.at("to").text == "host" && call.at("side").text == "audio" &&
        call.at("opcode").number == HOST_IDLE)
      ++idles;
  }
  // Guards the loop above: with an empty trace its checks would pass without having looked at
  // anything.
  EXPECT_GT(parsed, 10);
  EXPECT_EQ(valueWrites, 4);  // initialise and the step, pins 6 and 7 each
  EXPECT_EQ(idles, 1);
}

// JSON has no numerals for NaN and the infinities, so such a value must appear as a string, "nan"
// for instance. parseJson throws on a bare nan, which would fail the test at that line.
TEST(QnhostTest, NonFiniteValuesStayValidJson) {
  const Result r = qnhost({"run", "--json", bin("Module.qnm"), script("change \"Min\" nan\nchange 6 -inf\nrelease 5\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  bool sawNan = false;
  while (std::getline(lines, line)) {
    const Json call = parseJson(line);
    // Finite values arrive as numbers; looking at strings alone picks out the ones that JSON
    // cannot hold as numerals.
    if (call.has("pin_value") && call.at("pin_value").kind == Json::String)
      sawNan = sawNan || call.at("pin_value").text == "nan";
  }
  EXPECT_TRUE(sawNan);
}

TEST(QnhostTest, PlotIsAnSvgWithALinePerWrittenPin) {
  const std::string svg = bin("plot-test.svg");
  std::string steps = "change \"Max\" 3\nchange \"Wrap\" 1\n";
  // Ten pairs of press and release after the two changes make 22 commands, the number of marks
  // counted at the end.
  for (int k = 0; k < 10; ++k) steps += "press 0\nrelease 0\n";
  const Result r = qnhost({"run", bin("Module.qnm"), script(steps), "--plot", svg});
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> elements;
  EXPECT_EQ(checkXml(readAll(svg), elements), "svg");
  EXPECT_EQ(elements["polyline"], 2);  // pins 6 and 7
  EXPECT_THAT(readAll(svg), HasSubstr("pin 7 Value Out"));

  EXPECT_NE(readAll(svg).find(">scenario step</text>"), std::string::npos);
  EXPECT_EQ(readAll(svg).find("sample ("), std::string::npos);  // no sample lanes without samples
  // Each pin in a lane of its own (its title once), the steps' commands
  // beneath, and a mark down the lanes for each press and release.
  const std::string text = readAll(svg);
  EXPECT_NE(text.find(">pin 6 "), std::string::npos);
  EXPECT_NE(text.find(">pin 7 "), std::string::npos);
  EXPECT_NE(text.find("class=\"command\">change &quot;Max&quot; 3</text>"), std::string::npos);
  const std::size_t actions = text.find("<g class=\"actions\"");
  // Without this stop a missing group would set the search below to start from npos and count
  // nothing, hiding the real cause behind a wrong total.
  ASSERT_NE(actions, std::string::npos);
  std::size_t marks = 0;
  // The search is bounded by the first "</g>" after the group's start, so lines drawn elsewhere in
  // the plot, such as axes, are not counted as marks.
  for (std::size_t at = text.find("<line", actions); at != std::string::npos && at < text.find("</g>", actions);
       at = text.find("<line", at + 1))
    ++marks;
  EXPECT_EQ(marks, 22u);  // two changes, ten presses, ten releases
}

// A comb has -3 dB points all along the axis: each is marked, a few are
// named, and the rest are counted in one label that stays in its panel.
TEST(QnhostTest, AResponsePlotNamesAFewOfManyCorners) {
  const std::string svg = bin("plot-comb.svg");
  const Result r = qnhost({"analyze", "--plot", svg, bin("qn_sound_comb.qnm")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readAll(svg);
  std::map<std::string, int> elements;
  EXPECT_EQ(checkXml(text, elements), "svg");
  std::size_t named = 0;
  // The leading ">" ties the match to the start of a label's text, so a mention of -3 dB in the
  // middle of another text is not counted.
  for (std::size_t at = text.find(">-3 dB at "); at != std::string::npos; at = text.find(">-3 dB at ", at + 1)) ++named;
  EXPECT_EQ(named, 4u);
  EXPECT_NE(text.find(" more -3 dB points (the text report lists them)</text>"), std::string::npos);
  // More circles than the four labels: points that are not named are still marked on the curve.
  EXPECT_GT(elements["circle"], 4);
}

// Sample inputs and outputs get a lane each, whatever their length, on a
// sample and time axis, with a marked line where each event the script
// sent took effect; a module that wrote no GUI value gets no panel of them.
TEST(QnhostTest, PlotDrawsSampleLanesWithTicksAndEventMarkers) {
  // The run is long on purpose: 3000 blocks and then one more, each of 1024 samples, make the
  // 3073024 that the plot reports. The status and the timed value belong to the first run, the
  // event to the second, so markers have to be placed along the axis of both runs together.
  const std::string svg = bin("plot-audio.svg");
  const Result audio = qnhost({"run", bin("Smoother.qnm"),
                               script("fill \"In\" sine 50 1\nstatus \"In\" 2\nset \"Time\" 2 1000\n"
                                      "process 3000\nevent2 7 8 5\nprocess\n"),
                               "--plot", svg});
  ASSERT_EQ(audio.status, 0) << audio.err;
  std::map<std::string, int> elements;
  const std::string text = readAll(svg);
  EXPECT_EQ(checkXml(text, elements), "svg");
  EXPECT_EQ(elements["polyline"], 2);
  // (Found or not, without the whole drawing in the message.)
  auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  EXPECT_TRUE(has(">pin 0 In (input)</text>"));
  EXPECT_TRUE(has(">pin 2 Out (output)</text>"));
  EXPECT_TRUE(has("3073024 in all"));
  EXPECT_FALSE(has("scenario step"));
  // Round sample ticks, the time at 44100 Hz beneath them, a zero line.
  EXPECT_TRUE(has(">500000</text>"));
  EXPECT_TRUE(has(">1000000</text>"));
  // The time beneath the tick at 1000000: 1000000 / 44100 is 22.676 seconds.
  EXPECT_TRUE(has(">22.676 s</text>"));
  EXPECT_TRUE(has("class=\"zero\""));
  // Three markers with their commands: the status, the timed value, the event.
  std::size_t markers = 0;
  for (std::size_t at = text.find("class=\"marker\""); at != std::string::npos;
       at = text.find("class=\"marker\"", at + 1))
    ++markers;
  EXPECT_EQ(markers, 3u);
  for (const char* label : {">status &quot;In&quot; 2</text>", ">set &quot;Time&quot; 2 1000</text>", ">event2 7 8 5</text>"})
    EXPECT_TRUE(has(label)) << label;
  // The event's line stands at its sample (3072000 + 5 of 3073024 on the
  // 790-pixel axis from x = 80), its label ending there, at the edge.
  EXPECT_TRUE(has("<line x1=\"869.74\" y1=\"42.00\""));
  // The event's line is at 80 + 790 * 3072005 / 3073024 = 869.74. A label to its right would leave
  // the drawing, so it is anchored at its end, two pixels to the left of the line.
  EXPECT_TRUE(has("<text x=\"867.74\" y=\"52.00\" text-anchor=\"end\">event2 7 8 5</text>"));
  // Two lanes of about three million samples each cannot fit into this size point by point, so the
  // check holds the plot to a reduced curve.
  EXPECT_LT(text.size(), 200000u);
}

// Nothing may be measured or printed when an option, a pin or a set-up script is wrong. The two
// frequency cases lie on either side of half the sample rate, 22050 Hz, yet both are refused,
// because the limit is 0.49 * 44100 = 21609 Hz.
TEST(QnhostTest, AnalyzeRefusesWhatItCannotMeasure) {
  const std::string delay = bin("qn_sound_delay.qnm");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus", delay}, "unknown option '--bogus' for analyze"},
      {{"--length", "5", delay}, "--length takes a number of samples from 16 to 1048576"},
      {{"--length", "100.5", delay}, "--length takes a number of samples"},
      {{"--thd", "abc", delay}, "--thd takes a frequency in Hz, from 1"},
      {{"--level", "50", delay}, "--level takes a level in dB below full scale, from -200 to 40"},
      {{delay, "--setup"}, "--setup needs a file name"},
      {{"--thd", "30000", delay}, "--thd 30000.0 Hz is not below 0.49 of the sample rate (44100.0 Hz)"},
      {{"--delay-at", "22000", delay}, "--delay-at 22000.0 Hz is not below 0.49 of the sample rate"},
      {{"--output", "In", delay}, "has no sample output 'In' (--output)"},
      {{"--input", "7", delay}, "has no sample input '7' (--input)"},
      {{bin("kb_dblClkReset.qnm")}, "kb_dblClkReset.qnm' has no sample input"},
      {{"--setup", script("bogus 1\n"), delay}, ":1: unknown command 'bogus'"},
      {{"--setup", bin("missing.qns"), delay}, "cannot read script"},
      {{"--setup", script("set \"Nope\" 1\n"), delay}, "no pin named \"Nope\""},
      {{"--plot", delay, delay}, "will not write over a module"},
      {{"--plot", bin("response.svg")}, "usage: qnhost describe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The command word is put in front here, so the table lists just what follows it.
    std::vector<std::string> args{"analyze"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = qnhost(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
  }
}

TEST(QnhostTest, AnalysedExpectationsSayWhatTheRunLacked) {
  // Put in front of each script so that the filter is running at 1 ms; a failure then comes from
  // what the case itself feeds, runs or asks for.
  const std::string running = "set \"Time\" 1\nstatus \"In\" 2\n";
  // In the second case the impulse is used up by `samples 100`, which leaves the latest run, the
  // one measured, silent. In the THD case a period of 10 Hz at 44100 Hz is 4410 samples long, so a
  // run of 1000 holds less than a quarter of it.
  const struct {
    std::string script;
    const char* failure;
  } cases[] = {
      {"fill \"In\" sine 100 1\nsamples 4096\nexpect \"Out\" response 100 -1\n",
       "no input was fed an impulse in the latest run (fill PIN impulse)"},
      {"fill \"In\" impulse\nsamples 100\nsamples 4096\nexpect \"Out\" latency 0\n",
       "the impulse fed in the latest run is silent or not finite (it comes once, at the first sample after fill)"},
      {"fill \"In\" impulse 0\nsamples 4096\nexpect \"Out\" latency 0\n", "the impulse fed in the latest run is silent"},
      {"fill \"In\" impulse\nsamples 4096\nexpect \"Out\" response 30000 -40 1\n",
       "30000.0 Hz is not below half the sample rate (44100.0 Hz)"},
      {"fill \"In\" impulse\nsamples 4096\nexpect \"Out\" latency 3\n",
       "expected latency 3 samples, saw 0 (the impulse response's peak)"},
      {"fill \"In\" sine 10 1\nsamples 1000\nexpect \"Out\" thd 10 0.01\n",
       "no tone of 10.0 Hz in the latest run's 1000 samples (at 44100.0 Hz)"},
      {"expect \"Out\" thd 1000 0.01\n", "pin 2 has no samples from the latest run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Result r = qnhost({"run", bin("Smoother.qnm"), script(running + c.script)});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.failure));
  }
  // Without a pin, the one sample output; a module with none is told to name one.
  const Result bare = qnhost({"run", bin("Smoother.qnm"),
                              script(running + "fill \"In\" impulse\nsamples 4096\nexpect latency 0\nexpect response 159.15 -3.01 0.02\n")});
  EXPECT_EQ(bare.status, 0) << bare.err;
  const Result none = qnhost({"run", bin("kb_dblClkReset.qnm"), script("expect latency 0\n")});
  // Status 2 and not 1: an expectation that cannot tell which pin is meant is a mistake in the
  // script, found without measuring anything.
  EXPECT_EQ(none.status, 2);
  EXPECT_THAT(none.err, HasSubstr(":1: expect latency without a pin takes the module's one sample output; it has 0: name the pin"));
  // What a clipped tone measures, in a scenario: the figure and the samples.
  const Result clipped = qnhost({"run", bin("qn_sound_clip.qnm"),
                                 script("fill \"In\" sine 1000 1\nsamples 44100\nexpect \"Out\" thd 1000 0.2\n")});
  EXPECT_EQ(clipped.status, 1);
  EXPECT_THAT(clipped.err, HasSubstr("expected THD at 1000.0 Hz at most 0.2, saw 0.23"));
  EXPECT_THAT(clipped.err, HasSubstr("over 44100 samples"));
  // THD is the harmonics' alone: noise of 1e-3 adds to THD+N (about 1.6e-3
  // here), not to the bound.
  const Result noisy = qnhost({"run", bin("qn_sound_noisy.qnm"),
                               script("fill \"In\" sine 1000 0.5\nsamples 44100\nexpect \"Out\" thd 1000 0.0003\n")});
  EXPECT_EQ(noisy.status, 0) << noisy.err;
}

// Compares two set-ups of one module in a single plot. Five times the filter time gives a fifth of
// the corner frequency: 158.78 / 5 = 31.756 Hz, the two figures checked in the report.
TEST(QnhostTest, AnalyzePlotMarksTheCornersOnADecadeAxis) {
  const std::string svg = bin("plot-response.svg");
  const Result r = qnhost({"analyze", "--setup", script("set \"Time\" 1\nstatus \"In\" 2\n"), "--against-setup",
                           script("set \"Time\" 5\nstatus \"In\" 2\n"), "--plot", svg, bin("Smoother.qnm")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("A -3 dB         158.78 Hz"));
  EXPECT_THAT(r.out, HasSubstr("B -3 dB         31.756 Hz"));
  std::map<std::string, int> elements;
  const std::string text = readAll(svg);
  EXPECT_EQ(checkXml(text, elements), "svg");
  // Magnitude, phase, impulse and step, for both.
  EXPECT_EQ(elements["polyline"], 8);
  auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  for (const char* decade : {">10</text>", ">100</text>", ">1k</text>", ">10k</text>"}) EXPECT_TRUE(has(decade)) << decade;
  // Each curve named at its end; the set-ups in the header.
  EXPECT_TRUE(has(">A</text>"));
  EXPECT_TRUE(has(">B</text>"));
  EXPECT_TRUE(has("B: Smoother.qnm set up by AnalyzePlotMarksTheCornersOnADecadeAxis-"));
  // The corners where a log axis from 10 Hz to 22.05 kHz, 680 pixels from
  // x = 70, puts 158.78 and 31.756 Hz.
  EXPECT_TRUE(has(">-3 dB at 158.8 Hz</text>"));
  EXPECT_TRUE(has(">-3 dB at 31.76 Hz</text>"));
  // The axis spans log10(22050 / 10) = 3.343 decades. 158.78 Hz lies 1.201 decades in, a share of
  // 0.359, so the mark is near 70 + 0.359 * 680 = 314. For 31.756 Hz the share is 0.150, which
  // gives 172.
  EXPECT_TRUE(has("<circle cx=\"314.23\""));
  EXPECT_TRUE(has("<circle cx=\"172.06\""));
}

// At a prompt, mistakes are shown and the session goes on: after the unknown command `show 7`
// still answers, and neither that error nor the failed expectation changes the final status of 0.
// The errors go to the output stream, among the answers, and not to the error stream.
TEST(QnhostTest, ShellRunsTypedCommandsAndKeepsGoingAfterErrors) {
  const Result r = qnhost({"shell", bin("Module.qnm")},
                          "help\nchange 3 2\nrelease 0\nbogus\nshow 7\npins\nexpect 7 9.0\nquit\n", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("qnhost> "));
  EXPECT_THAT(r.out, HasSubstr("expect PIN VALUE|\"TEXT\" [TOL]"));
  EXPECT_THAT(r.out, HasSubstr("error: unknown command 'bogus' (try help)"));
  EXPECT_THAT(r.out, HasSubstr("host 15 pin 7 \"Value Out\" <- 1.0"));
  EXPECT_THAT(r.out, HasSubstr("  7 \"Value Out\" = 1.0\n"));
  EXPECT_THAT(r.out, HasSubstr("error: expected 9.0, saw 1.0"));
}

// Commands piped in: no prompts, and the status says how they went.
TEST(QnhostTest, APipedShellReportsItsFailures) {
  const Result failed = qnhost({"shell", bin("Module.qnm")}, "change 3 2\nrelease 0\nexpect 7 9.0\n");
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out, ::testing::Not(HasSubstr("qnhost>")));
  EXPECT_THAT(failed.out, HasSubstr("error: expected 9.0, saw 1.0"));
  // An unknown command outweighs what follows it: the status is 2 although the `release 0` after
  // it is fine. The three runs here cover the outcomes 1, 2 and 0.
  EXPECT_EQ(qnhost({"shell", bin("Module.qnm")}, "bogus\nrelease 0\n").status, 2);
  EXPECT_EQ(qnhost({"shell", bin("Module.qnm")}, "change 3 2\nrelease 0\nexpect 7 1.0\n").status, 0);
}

// Script text as editors write it, and numbers as people mean them.
TEST(QnhostTest, ScriptsReadAsWritten) {
  // In the third case a reading as octal would turn 010 into 8; the expectation of 10 rules that
  // out. The first case has bare CR line ends, so its three commands would run together if LF
  // alone ended a line.
  const struct {
    const char* what;
    // The byte order mark is a literal of its own in the first case because a hexadecimal escape
    // takes in as many hex digits as follow: joined to "change", the "c" would become part of the
    // last escape.
    std::string text;
  } cases[] = {
      {"a byte order mark and CR line ends", "\xEF\xBB\xBF" "change \"Max\" 5\rrelease 0\rexpect 7 1.0\r"},
      {"CR LF line ends", "change \"Max\" 5\r\nrelease 0\r\nexpect 7 1.0\r\n"},
      {"decimal with a leading zero", "change \"Wrap\" 010\nexpect \"Wrap\" 10\n"},
      {"a raw pin description request", "audio 6 0\naudio 6 7\ngui 2 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = qnhost({"run", bin("Module.qnm"), script(c.text)});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Hexadecimal is not accepted for a number: the script is refused as bad input and not read as
  // 16 or as 0.
  EXPECT_EQ(qnhost({"run", bin("Module.qnm"), script("gui 0x10\n")}).status, 2);
}

// Module texts that are not UTF-8 or hold control characters, and pin names
// longer than any fixed buffer.
TEST(QnhostTest, HostileTextsStayWellFormed) {
  const Result d = qnhost({"describe", bin("qn_bad_noise.qnm")});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_THAT(d.out, HasSubstr("  1     \"" + std::string(300, 'n') + "\" out       bool    0x400 ui\n"));
  // Text output carries no control byte but the line ends, and only UTF-8:
  // the rest is written out as escapes.
  EXPECT_TRUE(refhost::validUtf8(d.out));
  // The cast is needed where char is signed: the bytes of a character beyond ASCII would be
  // negative there and fail the comparison, although they are allowed.
  for (char c : d.out) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
  EXPECT_THAT(d.out, HasSubstr("name         Bad \\xff\\xfe module\n"));
  EXPECT_THAT(d.out, HasSubstr("about        \\x1b]0;owned\\x07Breaks the format on purpose\n"));
  EXPECT_THAT(d.out, HasSubstr("\"Pin \\xc3(\\x01\""));
  EXPECT_EQ(refhost::printableText("caf\xc3\xa9 \t\x1b[2J\xc2\x9b\xed\xa0\x80\x7f\n"),
            "caf\xc3\xa9 \t\\x1b[2J\\u009b\\xed\\xa0\\x80\\x7f\n");
  const std::string svg = bin("plot-noise.svg");
  // The same module once more through the JSON trace and the plot, since each format has to escape
  // the texts in its own way. Each line must parse, and the plot must be well-formed XML.
  const Result r = qnhost({"run", "--json", "--plot", svg, bin("qn_bad_noise.qnm"), script("init false\n")});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(refhost::validUtf8(line)) << line;
    EXPECT_NO_THROW(parseJson(line)) << line;
  }
  std::map<std::string, int> elements;
  EXPECT_EQ(checkXml(readAll(svg), elements), "svg");
  EXPECT_TRUE(refhost::validUtf8(readAll(svg)));
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// (AddressSanitizer keeps freed memory on purpose, so it is measured
// without it.) The trace is printed as it is made and not kept: a long run takes no
// more memory than a short one.
TEST(QnhostTest, MemoryStaysFlatOverALongRun) {
  // The second number in /proc/self/statm is the resident set in pages; the first, the total size,
  // is read just to get past it.
  auto resident = [] {
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, pages = 0;
    statm >> size >> pages;
    return pages * 4096ull;
  };
  // Counts what is printed and keeps none of it.
  struct Counter : std::streambuf {
    unsigned long long bytes = 0;
    // With no buffer set, single characters arrive here and longer pieces in xsputn, so the two
    // together count the whole output. Returning the character, or the full length, reports
    // success and keeps the stream good.
    int overflow(int c) override { return ++bytes, c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return bytes += n, n; }
  } counter;
  std::ostream out(&counter);
  std::istringstream in;
  std::ostringstream err;
  const std::string path = script("process 400000\n");
  const unsigned long long before = resident();
  EXPECT_EQ(qnhost::runQnhost({"run", "--json", bin("Module.qnm"), path}, in, out, err), 0) << err.str();
  const unsigned long long after = resident();
  // Shows that the run was long enough to tell: more than 50 million bytes were printed, about
  // three times the 16 MiB allowed below, so a trace kept in memory would go over the limit.
  EXPECT_GT(counter.bytes, 50000000u);
  // The values are unsigned, so if memory shrank during the run a plain difference would wrap to a
  // huge number; taking the smaller of the two makes it 0.
  EXPECT_LT(after - std::min(after, before), 16u << 20) << counter.bytes << " bytes printed";
}
#endif

}  // namespace
}  // namespace qntest
