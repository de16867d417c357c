// Who may drive the bench, what a page may send, and the scenario it makes.
#include "BenchProcess.h"
#include "BenchRules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qnhost::BenchAccess;
using ::testing::HasSubstr;

// Each row starts from a request that would pass and changes one thing, so a failing row points to
// one rule. The token may come in the query or in the qn_bench cookie, and an empty origin alone
// is no reason to refuse.
TEST(BenchRulesTest, OnlyThePagesOwnRequestsWithTheTokenGetThrough) {
  const BenchAccess access{"0123456789abcdef0123456789abcdef", 8650};
  // The rows derive their bad tokens from this one: the wrong token is shifted by one character
  // and keeps the length of 32, the prefix keeps only 8.
  const std::string token = access.token;
  struct Case {
    const char* what;
    std::string host, origin, cookie, query;
    bool allowed;
  } cases[] = {
      {"the printed address", "127.0.0.1:8650", "", "", token, true},
      {"the page's cookie", "127.0.0.1:8650", "http://127.0.0.1:8650", "a=1; qn_bench=" + token, "", true},
      {"localhost", "localhost:8650", "http://localhost:8650", "qn_bench=" + token, "", true},
      {"no token", "127.0.0.1:8650", "", "", "", false},
      {"a wrong token", "127.0.0.1:8650", "", "qn_bench=" + token.substr(1) + "0", "", false},
      {"a token's prefix", "127.0.0.1:8650", "", "", token.substr(0, 8), false},
      {"another site's page", "127.0.0.1:8650", "http://evil.example", "qn_bench=" + token, "", false},
      {"another port's page", "127.0.0.1:8650", "http://127.0.0.1:8651", "qn_bench=" + token, "", false},
      {"a rebound name", "evil.example:8650", "", "qn_bench=" + token, "", false},
      {"another port", "127.0.0.1:80", "", "", token, false},
      {"the cookie's name as a suffix", "127.0.0.1:8650", "", "xqn_bench=" + token, "", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(qnhost::requestAllowed(access, c.host, c.origin, c.cookie, c.query, why), c.allowed) << c.what;
    // The reason has to be empty exactly when the request is allowed, so a refusal without an
    // explanation fails too.
    EXPECT_EQ(why.empty(), c.allowed) << c.what << ": " << why;
  }
}

TEST(BenchRulesTest, TokensAreLongAndDiffer) {
  const std::string a = qnhost::newToken(), b = qnhost::newToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_THAT(qnhost::tokenCookie({a, 1}), HasSubstr("HttpOnly; SameSite=Strict"));
}

TEST(BenchRulesTest, APageSendsOneCommandThatNamesNoFile) {
  struct Case {
    const char* line;
    bool accepted, recorded;
    const char* why;
  } cases[] = {
      {"press \"Reset\"", true, true, ""},
      {"set 1 0.5 0", true, true, ""},
      {"fill 0 sine 440 0.5", true, true, ""},
      {"pins", true, false, ""},
      {"fill 0 wav /etc/passwd", false, false, "names no file"},
      {"quit", false, false, "ends when"},
      {"press 0\nquit", false, false, "one command"},
      {"", false, false, "no command"},
      {"frobnicate 3", false, false, "frobnicate"},
  };
  // The recorded flag is compared only for accepted commands; a refused one is judged by its
  // reason instead. The pins row shows that a command can be accepted and still stay out of the
  // recording.
  for (const Case& c : cases) {
    bool recorded = false;
    std::string why;
    EXPECT_EQ(qnhost::vetCommand(c.line, recorded, why), c.accepted) << c.line;
    if (c.accepted) EXPECT_EQ(recorded, c.recorded) << c.line;
    else EXPECT_THAT(why, HasSubstr(c.why)) << c.line;
  }
}

// Times are in seconds and waits in whole milliseconds: 10.0904 - 10.0004 gives "wait 90". The two
// runs of 2048 samples have no command between them, so they become one "samples 4096".
TEST(BenchRulesTest, TheScenarioKeepsTheTimeBetweenCommandsAndMergesTheAudio) {
  qnhost::Recorder r;
  r.command("change \"Max\" 3.0", 10.0);
  r.samples(2048);
  r.samples(2048);
  r.command("press \"Incr\"", 10.0004);  // under a millisecond: no wait
  r.command("release \"Incr\"", 10.0904);
  r.samples(1024);
  // The line break in the module's name has to come out as a question mark, or the rest of the
  // name would leave the comment and stand as a scenario line.
  EXPECT_EQ(r.scenario("Mod\nule.qnm"),
            "# Recorded on qnhost's bench with Mod?ule.qnm: replay with qnhost run.\n"
            "change \"Max\" 3.0\n"
            "samples 4096\n"
            "press \"Incr\"\n"
            "wait 90\n"
            "release \"Incr\"\n"
            "samples 1024\n");
  r.clear();
  EXPECT_EQ(r.scenario("M.qnm"), "# Recorded on qnhost's bench with M.qnm: replay with qnhost run.\n");
}

// The copy's messages come through a pipe in chunks of any size.
TEST(BenchRulesTest, LinesComeWholeHoweverThePipeCutsThem) {
  const std::string stream = "{\"a\":1}\r\n{\"b\":2}\n\n{\"c\":3}";
  // Chunks of 1 part the \r from its \n, while 64 exceeds the 25 characters and delivers the
  // stream in one read.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    qnhost::LineSplitter lines;
    std::size_t at = 0;
    auto read = [&](char* into, std::size_t most) {
      // Once the stream is used up this gives 0, which tells the splitter that the input has
      // ended.
      const std::size_t n = std::min({chunk, most, stream.size() - at});
      stream.copy(into, n, at);
      at += n;
      return n;
    };
    std::vector<std::string> seen;
    std::string line;
    while (lines.next(line, read)) seen.push_back(line);
    // The blank line is kept as an empty string, and the last line counts although no line break
    // ends it.
    EXPECT_EQ(seen, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "{\"c\":3}"})) << chunk;
  }
}

}  // namespace
