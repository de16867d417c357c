// Programming errors of a host: where assertions are active the module
// reports the check's fixed text, path and line and aborts; where they are
// compiled out it goes on (except for a call through a null host callback).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"

namespace qntest {
namespace {

using refhost::AudioObject;

// The module's report is searched for this text as a substring, so the uneven spaces and the
// repeated casts have to stay exactly as they are; the literals join into one line without a
// break.
constexpr const char kPatchStoreRule[] =
    "(((QNPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((QNPinProperties*)ptr)->flags & "
    "IO_PRIVATE) != 0 || ((QNPinProperties*)ptr)->direction == DR_OUT || ( ( "
    "(QNPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";

class AssertionsDeathTest : public ModuleTest {
 protected:
  void SetUp() override {
    // In this style the child process starts the test program afresh and runs the test again up to
    // the checked statement, instead of carrying on from a fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ModuleTest::SetUp();
  }
  // The module always describes the same two pins; only the host's pin count varies. Entries rely
  // on the order: pin 0 is the float, pin 1 the sample buffer.
  AudioObject* openWithPins(int32_t hostCount) {
    setPins({pin("Level", DR_IN, DT_FLOAT, 0), pin("Signal", DR_IN, DT_FSAMPLE, 0)});
    host->setPinCount(hostCount);
    return openAudio();
  }
};

// The command travels in the opcode's `value` argument, hence `cmd` after `index` in the call.
void command(AudioObject* audio, int32_t cmd, int32_t index, void* ptr) {
  audio->dispatch(MOD_OPCODE_12, index, cmd, ptr);
}

struct Misuse {
  const char* name;
  const char* expression;
  const char* file;
  // Compared as part of the message, so it has to equal the number the module reports.
  int line;
  // Runs the misuse on an object with two audio-side pins (or none when
  // `hostCount` is 0); returns normally where assertions are compiled out.
  int32_t hostCount;
  std::function<void(AudioObject*, refhost::Host&)> misuse;
  // False keeps the entry from running at all where assertions are compiled out.
  bool harmlessWhenQuiet;
};

const Misuse kMisuses[] = {
    {"opcode 7", "false", "QNModule_base", 99, 2,
     [](AudioObject* a, refhost::Host&) { EXPECT_EQ(a->dispatch(7), 0); }, true},
    {"opcode 10", "false", "QNModule_base", 119, 2,
     [](AudioObject* a, refhost::Host&) { EXPECT_EQ(a->dispatch(10), 0); }, true},
    {"patch-store rule", kPatchStoreRule, "QNModule_base", 80, 2,
     [](AudioObject* a, refhost::Host&) {
       // Checked on the record whatever the module answered.
       QNPinProperties p{};
       // With the rest zeroed, the direction is DR_IN and neither IO_PRIVATE nor
       // IO_UI_COMMUNICATION is set, so no exception to the rule applies.
       p.flags = IO_PATCH_STORE;
       // Index 9 lies beyond the two pins, so the answer is 0, yet the flags left in the record
       // are still checked.
       EXPECT_EQ(a->dispatch(MOD_GET_PIN_PROPERTIES, 9, 0, &p), 0);
     },
     true},
    {"event off its time stamp", "e->time_stamp == SampleClock()", "QNModule_base", 276, 2,
     [](AudioObject* a, refhost::Host& h) {
       h.setSampleClock(10);
       a->deliver(QNTimedEvent{11, EV_TYPE2, 0, 0, 0, 0});
     },
     true},
    {"event in the past", "p_time_stamp >= SampleClock()", "QNModule_base", 340, 2,
     [](AudioObject* a, refhost::Host& h) {
       // One sample late: 99 - 100 wraps to 0xFFFFFFFF, which is not below 0x80000000.
       h.setSampleClock(100);
       QNTimedEvent e{99, EV_TYPE2, 0, 0, 0, 0};
       command(a, TP_CMD_ADD_EVENT, 0, &e);
       // Reached only without assertions: the late event is still handed to the host.
       EXPECT_EQ(a->pendingEvents().size(), 1u);
     },
     true},
    {"event in the past across the wrap", "p_time_stamp >= SampleClock()", "QNModule_base", 340, 2,
     [](AudioObject* a, refhost::Host& h) {
       // 0xFFFFFFF0 - 5 is 0xFFFFFFEB, so the stamp lies 21 samples behind the clock, although a
       // plain unsigned comparison would call it later.
       h.setSampleClock(5);
       QNTimedEvent e{0xFFFFFFF0u, EV_TYPE2, 0, 0, 0, 0};
       command(a, TP_CMD_ADD_EVENT, 0, &e);
     },
     true},
    {"status in the past across the wrap", "sampleclock >= m_module->SampleClock()", "QNPin", 77, 2,
     [](AudioObject* a, refhost::Host& h) {
       h.setSampleClock(5);
       TPStatusArgs args{0xFFFFFFF0u, 1};
       command(a, TP_CMD_TRANSMIT_STATUS, 0, &args);
     },
     true},
    {"virtual process function", "process function is not virtual", "QNModule_base", 360, 2,
     [](AudioObject* a, refhost::Host& h) {
       // Refused: the record keeps the function it had, and the host hears nothing.
       const auto before = a->audioRecord()->process;
       // Opening the object already sent host opcodes; clearing them leaves only what the command
       // causes.
       h.clearTrace();
       command(a, TP_CMD_PROCESS_VIRTUAL, 0, nullptr);
       EXPECT_EQ(a->audioRecord()->process, before);
       EXPECT_EQ(hostOpcodes(h.trace()), std::vector<int32_t>{});
       a->process();
     },
     true},
    {"pin status without pins", "m_pins != 0", "QNModule_base", 150, 0,
     [](AudioObject* a, refhost::Host&) { a->deliver(QNTimedEvent{0, EV_PIN_STATUS, 2, 0, 0, 0}); },
     true},
    {"status in the past", "sampleclock >= m_module->SampleClock()", "QNPin", 77, 2,
     [](AudioObject* a, refhost::Host& h) {
       h.setSampleClock(50);
       TPStatusArgs args{49, 1};
       command(a, TP_CMD_TRANSMIT_STATUS, 0, &args);
     },
     true},
    {"sample of a float pin", "m_datatype == DT_FSAMPLE", "QNPin", 125, 2,
     [](AudioObject* a, refhost::Host&) {
       // Pin 0 is DT_FLOAT, so it has no sample buffer to read from.
       float sample = 0.0f;
       command(a, TP_CMD_GET_SAMPLE, 0, &sample);
     },
     false},
};

// The closing line feed keeps a line number such as 77 from also matching a longer one that begins
// with the same digits.
std::string report(const Misuse& m) {
  return std::string("Assertion failed: ") + m.expression + ", file sdk\\qn_sdk2\\" + m.file +
         ", line " + std::to_string(m.line) + "\n";
}

TEST_P(AssertionsDeathTest, MisuseIsReportedWhereAssertionsAreActive) {
  for (const Misuse& m : kMisuses) {
    SCOPED_TRACE(m.name);
    if (GetParam().assertions) {
      // The object is opened inside the statement, hence in the child process, so the abort leaves
      // this process and its host untouched.
      EXPECT_EXIT(
          {
            AudioObject* audio = openWithPins(m.hostCount);
            m.misuse(audio, *host);
          },
          abortedByAssertion, ::testing::HasSubstr(report(m)));
    } else if (m.harmlessWhenQuiet) {
      // Here the entries run in this process on one shared host, each with a newly opened object
      // that must still close properly after the misuse.
      AudioObject* audio = openWithPins(m.hostCount);
      ASSERT_NE(audio, nullptr);
      m.misuse(audio, *host);
      EXPECT_TRUE(audio->close());
    }
  }
}

TEST_P(AssertionsDeathTest, NullHostCallbackStopsTheGuiSideInEveryBuild) {
  const std::string expected =
      GetParam().assertions
          ? "Assertion failed: qnaudioMaster, file sdk\\qn_sdk2\\QNGUI_base, line 134\n"
          : "";
  // Creation and the first dispatcher call both happen in the child. There is no quiet branch as
  // in the test above, because every build has to abort here.
  EXPECT_EXIT(
      {
        void* record = library->makeModule(0, QN_OBJECT_GUI, nullptr, 0);
        auto* gui = static_cast<QNGuiStruct*>(record);
        gui->dispatcher(record, GUI_INITIALISE, 0, 0, nullptr, 0.0f);
      },
      abortedByAssertion, ::testing::HasSubstr(expected));
}

// Runs both tests once for each build variant, which GetParam then returns.
INSTANTIATE_TEST_SUITE_P(Builds, AssertionsDeathTest, ::testing::ValuesIn(kVariants),
                         variantName);

}  // namespace
}  // namespace qntest
