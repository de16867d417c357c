// The session as a program drives it (analyze, the bench's copy): commands
// made in code, the samples a run keeps, the trace's order and the
// warnings, without the command line around it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Script.h"
#include "Session.h"
#include "ToolTestSupport.h"
#include "refhost/Library.h"

namespace {

using qnhost::Outcome;
using qnhost::Session;
using qnhost::SignalKind;
using testing::HasSubstr;

// Smoother ("In", "Time", "Out"), started as the tools start a module.
class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = refhost::Library::load(qntest::bin("Smoother.qnm"), error);
    ASSERT_NE(library, nullptr) << error;
    session = std::make_unique<Session>(*library, trace, Session::Options{});
    ASSERT_TRUE(session->described());
    session->start(true);
    ASSERT_TRUE(session->ready());
  }
  Outcome run(const qnhost::Command& c) {
    std::string failure;
    const Outcome outcome = session->run(c, failure);
    EXPECT_EQ(outcome, Outcome::Done) << c.text << ": " << failure;
    return outcome;
  }

  std::unique_ptr<refhost::Library> library;
  std::ostringstream trace;
  std::unique_ptr<Session> session;
};

TEST_F(SessionTest, ARunKeepsEveryPinsSamplesAsFedAndWritten) {
  run(qnhost::fillCommand(0, SignalKind::Constant, 1.0, 0.0));
  run(qnhost::statusCommand(0, 2));
  run(qnhost::samplesCommand(3000));  // more than one block, and not a whole number of them
  const std::vector<float>* in = session->latestSamples(0);
  const std::vector<float>* out = session->latestSamples(2);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(in->size(), 3000u);
  ASSERT_EQ(out->size(), 3000u);
  EXPECT_EQ(in->front(), 1.0f);
  EXPECT_EQ(in->back(), 1.0f);
  // A one-pole smoother of a step: rising every sample, below the step.
  for (std::size_t k = 1; k < out->size(); ++k) ASSERT_GT((*out)[k], (*out)[k - 1]) << k;
  EXPECT_LT(out->back(), 1.0f);
  EXPECT_THAT(session->valueOf(2), HasSubstr("samples: 3000 in the latest run, peak "));
  // The next run keeps its own samples, not the first's and its own.
  run(qnhost::samplesCommand(10));
  EXPECT_EQ(session->latestSamples(2)->size(), 10u);
}

TEST_F(SessionTest, EachCommandsLineIsTracedBeforeItsCalls) {
  run(qnhost::statusCommand(0, 2));
  run(qnhost::fillCommand(0, SignalKind::Constant, 0.0, 0.0));
  run(qnhost::samplesCommand(64));
  const std::string text = trace.str();
  const std::size_t line = text.find("samples 64\n");
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_NE(text.find("audio process", line), std::string::npos) << text;
  EXPECT_EQ(text.rfind("audio process", line), std::string::npos) << text;
}

TEST_F(SessionTest, AWarningIsTakenOnce) {
  // An input nobody fed holds the host's pattern: said, and then gone.
  run(qnhost::statusCommand(0, 2));
  run(qnhost::samplesCommand(64));
  const std::vector<std::string> first = session->takeWarnings();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(first[0], HasSubstr("was not fed (fill)"));
  EXPECT_TRUE(session->takeWarnings().empty());
}

}  // namespace
