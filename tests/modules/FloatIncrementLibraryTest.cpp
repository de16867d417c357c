// The shipped Module library (TV_FloatIncrement), loaded as the host loads
// it: description, pins, audio side, and the value logic case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qn_sdk2/QNGUI_base.h"
#include "refhost/Host.h"
#include "TraceQueries.h"

namespace {

using refhost::Call;
using refhost::GuiObject;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMaxFloat = std::numeric_limits<float>::max();
// 2^24, where floats stop holding each whole number: 2^24 + 1 rounds back to 2^24 as a float but
// is exact as a double.
constexpr float k2p24 = 16777216.0f;

// FloatIncrementGuiModule's own fields, in their order behind the base part.
struct Fields {
  float value;
  float min;
  float max;
  // Kept as the whole word the pin gave; wrapping is on when it is greater than zero.
  int32_t wrap;
  // Nonzero while a step writes its result, so that change reports nested inside those writes are
  // ignored; zero again afterwards.
  int32_t busy;
};

bool sameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

class FloatIncrementLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library = refhost::Library::load(refhost::executableDirectory() + "Module.qnm", error);
    ASSERT_TRUE(library) << error;
    host = std::make_unique<refhost::Host>(*library);
  }
  void TearDown() override {
    if (host) host->interceptor = nullptr;
  }
  // The class lives inside the loaded library, so its fields are copied out of the object's memory
  // just behind the base part. This holds only as long as Fields matches their order and sizes.
  // The result is a snapshot; fetch it again after each report.
  static Fields fields(const GuiObject* gui) {
    Fields f;
    std::memcpy(&f, static_cast<const unsigned char*>(gui->guiRecord()->object) + sizeof(QNGUI_base),
                sizeof f);
    return f;
  }
  // A GUI object holding exactly this state, the trace cleared.
  GuiObject* prepare(float value, float min, float max, int32_t wrap) {
    GuiObject* gui = host->createGui();
    if (gui == nullptr) return nullptr;
    // The order matters: initialise() reads these three pins and sets the value itself, so the
    // wanted value has to be reported after it. Pin 6 accepts any value, even NaN or one outside
    // the limits, which lets a case start from such a state.
    gui->setFloat(2, min);
    gui->setFloat(3, max);
    gui->setInt(4, wrap);
    gui->initialise(false);
    gui->reportFloat(6, value);  // taken as it comes, nothing written
    // Drops the calls made while setting up, so that writes() shows only what the tested report
    // causes.
    host->clearTrace();
    return gui;
  }
  // Collects text writes as well as value writes, so a result sent as text would be noticed where
  // none is expected.
  std::vector<Call> writes() const {
    std::vector<Call> found;
    for (const Call& call : host->trace())
      if (call.toHost() && (call.opcode == GUI_HOST_WRITE_PIN_VALUE || call.opcode == GUI_HOST_WRITE_PIN_TEXT))
        found.push_back(call);
    return found;
  }
  std::vector<int32_t> hostOpcodes() const { return qntest::hostOpcodes(host->trace()); }

  std::unique_ptr<refhost::Library> library;
  std::unique_ptr<refhost::Host> host;
};

TEST_F(FloatIncrementLibraryTest, DescribesItselfAndLeavesFlags1ToTheHost) {
  QNModuleProperties p;
  std::memset(&p, 0, sizeof p);
  // A value of the host's own, which must still be there after the call because the module does
  // not set this field.
  p.flags1 = 7;
  ASSERT_EQ(library->getModuleProperties(0, &p), 1);
  EXPECT_STREQ(p.name, "TV_FloatIncrement");
  EXPECT_STREQ(p.id, "velmora TV_FloatIncrement 1.0+");
  // rfind with position 0 can match only at the start, so this checks the first line of the text
  // and nothing after it.
  EXPECT_EQ(std::string(p.about).rfind("TV_FloatIncrement module v1.0\n", 0), 0u) << p.about;
  EXPECT_EQ(p.flags1, 7);
  EXPECT_EQ(p.flags2, 256);
  EXPECT_EQ(p.sdk_version, 2230);

  QNModuleProperties again;
  std::memset(&again, 0, sizeof again);
  ASSERT_EQ(library->getModuleProperties(0, &again), 1);
  EXPECT_EQ(again.id, p.id);  // the library's one buffer
  // A second call must leave the same text in the shared buffer; building it by appending without
  // a reset would show up here.
  EXPECT_STREQ(again.id, "velmora TV_FloatIncrement 1.0+");
}

// Nothing at all may change for a refused index, not even the version, so the struct is compared
// as it stands.
TEST_F(FloatIncrementLibraryTest, ARefusedIndexWritesNothing) {
  for (int32_t index : {1, -1}) {
    QNModuleProperties p;
    std::memset(&p, 0x5A, sizeof p);
    const QNModuleProperties before = p;
    EXPECT_EQ(library->getModuleProperties(index, &p), 0);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << index;
  }
}

// Pins 6 and 7 carry the same name and differ only in direction, so a pin has to be told by its
// index and not by its name.
TEST_F(FloatIncrementLibraryTest, ListsItsEightPins) {
  const struct {
    const char* name;
    int32_t direction, datatype;
  } expected[] = {
      {"Incr", DR_IN, DT_BOOL},       {"Decr", DR_IN, DT_BOOL},       {"Min", DR_IN, DT_FLOAT},
      {"Max", DR_IN, DT_FLOAT},       {"Wrap", DR_IN, DT_BOOL},       {"Reset", DR_IN, DT_BOOL},
      {"Value Out", DR_IN, DT_FLOAT}, {"Value Out", DR_OUT, DT_FLOAT},
  };
  refhost::AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    QNPinProperties p;
    std::memset(&p, 0x33, sizeof p);
    const QNPinProperties before = p;
    ASSERT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p), 1);
    EXPECT_STREQ(p.name, expected[i].name);
    EXPECT_EQ(p.direction, expected[i].direction);
    EXPECT_EQ(p.datatype, expected[i].datatype);
    EXPECT_EQ(p.flags, 0x400);
    EXPECT_EQ(p.module_variable, before.module_variable);
    EXPECT_EQ(std::memcmp(p.reserved0, before.reserved0, sizeof p.reserved0), 0);
    EXPECT_EQ(p.reserved1, before.reserved1);
  }
  for (int32_t i : {8, -1}) {
    QNPinProperties p;
    std::memset(&p, 0x33, sizeof p);
    const QNPinProperties before = p;
    EXPECT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p), 0);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << i;
  }
}

TEST_F(FloatIncrementLibraryTest, OpenAsksForThePinCountFirstAndProcessIdles) {
  host->setPinCount(8);
  refhost::AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  audio->open();
  // The pin count is asked for before the new process function is announced, and this order is
  // part of what the test fixes.
  EXPECT_EQ(hostOpcodes(), (std::vector<int32_t>{HOST_PIN_COUNT, HOST_PROCESS_CHANGED}));
  host->clearTrace();
  audio->process();
  EXPECT_EQ(hostOpcodes(), std::vector<int32_t>{HOST_IDLE});

  const auto* info = reinterpret_cast<const QNProcessInfo*>(audio->dispatch(MOD_GET_PROCESS_INFO));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, 1);
  EXPECT_EQ(info->convention, 0);
  // One pointer and three 32-bit words: 4 + 12 = 16 bytes on a 32-bit target; 8 + 12 = 20, padded
  // to 24 for the pointer's alignment, on a 64-bit one.
  EXPECT_EQ(info->size, QN_ABI_32BIT ? 16 : 24);
  // The described memory has to begin with the same process pointer the record holds.
  EXPECT_EQ(std::memcmp(info->location, &audio->audioRecord()->process, sizeof(void*)), 0);
  const auto* words = static_cast<const unsigned char*>(info->location) + sizeof(void*);
  for (int k = 0; k < 3; ++k) {
    int32_t word;
    // Copied out bytewise, as the location is only known as untyped memory; the three words behind
    // the pointer must be zero.
    std::memcpy(&word, words + 4 * k, sizeof word);
    EXPECT_EQ(word, 0) << k;
  }
  // Assertions are compiled out: the host's programming errors answer 0.
  EXPECT_EQ(audio->dispatch(7), 0);
  EXPECT_EQ(audio->dispatch(10), 0);
  EXPECT_TRUE(audio->close());
}

TEST_F(FloatIncrementLibraryTest, InitialiseReadsTheLimitsAndPublishesTheValue) {
  GuiObject* gui = host->createGui();
  ASSERT_NE(gui, nullptr);
  gui->setFloat(2, 0.0f);
  gui->setFloat(3, 10.0f);
  gui->setInt(4, 0);
  // The value starts from the limits and not from this pin, whose 99 is overwritten by the first
  // write.
  gui->setFloat(6, 99.0f);  // not read
  gui->initialise(true);
  std::vector<std::pair<int32_t, int32_t>> calls;
  for (const Call& call : host->trace())
    if (call.toHost()) calls.emplace_back(call.opcode, call.index);
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {GUI_HOST_READ_PIN_VALUE, 2}, {GUI_HOST_READ_PIN_VALUE, 3}, {GUI_HOST_READ_PIN_VALUE, 4},
      {GUI_HOST_WRITE_PIN_VALUE, 6}, {GUI_HOST_WRITE_PIN_VALUE, 7}};
  EXPECT_EQ(calls, expected);
  // Both pins get the value, as a float write (+0.0, not -0.0).
  ASSERT_EQ(writes().size(), 2u);
  // A float write carries its number in opt and leaves the integer argument at 0; steps below are
  // held to the same form.
  for (const Call& write : writes()) {
    EXPECT_TRUE(sameFloat(write.opt, 0.0f)) << "pin " << write.index << ": " << write.opt;
    EXPECT_EQ(write.value, 0) << "pin " << write.index;
  }
  EXPECT_EQ(fields(gui).value, 0.0f);
  EXPECT_EQ(fields(gui).max, 10.0f);
}

// One pin change from a known state.
struct Reading {
  bool isFloat;
  float f;
  int32_t i;
};
Reading F(float f) { return Reading{true, f, 0}; }
Reading I(int32_t i) { return Reading{false, 0.0f, i}; }

// value to wrap are the state prepare() sets up, and pin and reads the single report that follows.
// expected is the value held afterwards and, where writes is true, also the number sent to both
// output pins.
struct StepCase {
  const char* what;
  float value, min, max;
  int32_t wrap;
  int32_t pin;
  Reading reads;
  float expected;
  bool writes;
};

// Incr and Decr act on a reading of 0. Past a limit with wrap off, the value stays but is written
// again. With wrap on, 9.5 goes to 10.5 and loses the range of 10, giving 0.5; a value already at
// or above Max loses the range without the added 1, so 10 gives 0 and 12 gives 2. Decr mirrors
// this: 0.5 gives 9.5 and 0 gives 10. Crossed limits make the range negative: 5 - (0 - 10) = 15.
// Comparisons with NaN are false, so a NaN limit never pulls the value.
const StepCase kSteps[] = {
    {"incr inside", 3.0f, 0.0f, 10.0f, 0, 0, I(0), 4.0f, true},
    {"incr reading 1", 3.0f, 0.0f, 10.0f, 0, 0, I(1), 3.0f, false},
    {"incr reading -1", 3.0f, 0.0f, 10.0f, 1, 0, I(-1), 3.0f, false},
    {"incr onto max", 9.0f, 0.0f, 10.0f, 0, 0, I(0), 10.0f, true},
    {"incr at max, no wrap", 10.0f, 0.0f, 10.0f, 0, 0, I(0), 10.0f, true},
    {"incr at max, wrap", 10.0f, 0.0f, 10.0f, 1, 0, I(0), 0.0f, true},
    {"incr carries 9.5 to 0.5", 9.5f, 0.0f, 10.0f, 1, 0, I(0), 0.5f, true},
    {"incr 9.5 no wrap", 9.5f, 0.0f, 10.0f, 0, 0, I(0), 9.5f, true},
    {"incr wrap word -1 is off", 10.0f, 0.0f, 10.0f, -1, 0, I(0), 10.0f, true},
    {"incr wrap word INT_MIN is off", 10.0f, 0.0f, 10.0f, INT32_MIN, 0, I(0), 10.0f, true},
    {"incr wrap word 2 is on", 10.0f, 0.0f, 10.0f, 2, 0, I(0), 0.0f, true},
    {"incr 2^24 compares in double", k2p24, 0.0f, k2p24, 1, 0, I(0), 0.0f, true},
    // The carry stores s first (8388608.5 rounds to even, 8388608), then
    // subtracts the range from that: 0.25, not 0.75.
    {"incr carry rounds twice", 8388607.5f, 0.25f, 8388608.0f, 1, 0, I(0), 0.25f, true},
    {"incr above max, wrap", 12.0f, 0.0f, 10.0f, 1, 0, I(0), 2.0f, true},
    {"incr crossed limits, wrap", 5.0f, 10.0f, 0.0f, 1, 0, I(0), 15.0f, true},
    {"incr crossed limits, no wrap", 5.0f, 10.0f, 0.0f, 0, 0, I(0), 5.0f, true},
    {"incr NaN max, wrap", 5.0f, 0.0f, kNaN, 1, 0, I(0), kNaN, true},
    {"incr NaN max, no wrap", 5.0f, 0.0f, kNaN, 0, 0, I(0), 5.0f, true},
    {"incr NaN value, wrap", kNaN, 0.0f, 10.0f, 1, 0, I(0), kNaN, true},
    {"incr infinite max", 5.0f, 0.0f, kInf, 0, 0, I(0), 6.0f, true},
    {"incr FLT_MAX under infinite max", kMaxFloat, 0.0f, kInf, 0, 0, I(0), kMaxFloat, true},

    {"decr inside", 3.0f, 0.0f, 10.0f, 0, 1, I(0), 2.0f, true},
    {"decr reading 1", 3.0f, 0.0f, 10.0f, 0, 1, I(1), 3.0f, false},
    {"decr at min, no wrap", 0.0f, 0.0f, 10.0f, 0, 1, I(0), 0.0f, true},
    {"decr at min, wrap", 0.0f, 0.0f, 10.0f, 1, 1, I(0), 10.0f, true},
    {"decr carries 0.5 to 9.5", 0.5f, 0.0f, 10.0f, 1, 1, I(0), 9.5f, true},
    {"decr carry rounds twice", -8388607.5f, -8388608.0f, -0.25f, 1, 1, I(0), -0.25f, true},
    {"decr crossed limits, wrap", 5.0f, 10.0f, 0.0f, 1, 1, I(0), -5.0f, true},
    {"decr NaN min, wrap", 5.0f, kNaN, 10.0f, 1, 1, I(0), kNaN, true},

    {"min above value pulls it up", 5.0f, 0.0f, 10.0f, 0, 2, F(7.0f), 7.0f, true},
    {"min below value only stores", 5.0f, 0.0f, 10.0f, 0, 2, F(3.0f), 5.0f, false},
    {"min NaN only stores", 5.0f, 0.0f, 10.0f, 0, 2, F(kNaN), 5.0f, false},
    {"min above a NaN value", kNaN, 0.0f, 10.0f, 0, 2, F(7.0f), kNaN, false},
    {"max below value pulls it down", 5.0f, 0.0f, 10.0f, 0, 3, F(4.0f), 4.0f, true},
    {"max above value only stores", 5.0f, 0.0f, 10.0f, 0, 3, F(8.0f), 5.0f, false},
    {"max -inf pulls down", 5.0f, 0.0f, 10.0f, 0, 3, F(-kInf), -kInf, true},

    {"reset reading 0 goes to min", 5.0f, 2.0f, 10.0f, 0, 5, I(0), 2.0f, true},
    {"reset reading 1 does nothing", 5.0f, 2.0f, 10.0f, 0, 5, I(1), 5.0f, false},
    {"reset to a NaN min", 5.0f, kNaN, 10.0f, 0, 5, I(0), kNaN, true},

    {"value on pin 6 taken outside limits", 5.0f, 0.0f, 10.0f, 0, 6, F(42.5f), 42.5f, false},
    {"value on pin 7 taken outside limits", 5.0f, 0.0f, 10.0f, 0, 7, F(42.5f), 42.5f, false},
    {"NaN on pin 7", 5.0f, 0.0f, 10.0f, 0, 7, F(kNaN), kNaN, false},

    {"index 8 ignored", 5.0f, 0.0f, 10.0f, 1, 8, I(0), 5.0f, false},
    {"index -1 ignored", 5.0f, 0.0f, 10.0f, 1, -1, I(0), 5.0f, false},
};

TEST_F(FloatIncrementLibraryTest, ValueLogic) {
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(c.what);
    GuiObject* gui = prepare(c.value, c.min, c.max, c.wrap);
    ASSERT_NE(gui, nullptr);
    // Confirms the starting state first, so that a failure below points at the step and not at the
    // setup.
    ASSERT_TRUE(sameFloat(fields(gui).value, c.value));
    if (c.reads.isFloat)
      gui->reportFloat(c.pin, c.reads.f);
    else
      gui->reportInt(c.pin, c.reads.i);

    const Fields after = fields(gui);
    EXPECT_TRUE(sameFloat(after.value, c.expected)) << after.value << " expected " << c.expected;
    // A flag left set would make the object ignore later reports.
    EXPECT_EQ(after.busy, 0);
    const std::vector<Call> w = writes();
    if (c.writes) {
      ASSERT_EQ(w.size(), 2u);
      // Pin 6 is written before pin 7, and both get the same number.
      EXPECT_EQ(w[0].index, 6);
      EXPECT_EQ(w[1].index, 7);
      for (const Call& call : w) {
        EXPECT_EQ(call.value, 0);
        EXPECT_TRUE(sameFloat(call.opt, c.expected)) << call.opt;
      }
    } else {
      EXPECT_TRUE(w.empty());
    }
    EXPECT_TRUE(gui->close());
  }
}

TEST_F(FloatIncrementLibraryTest, WrapTakesTheWholeWordAndWritesNothing) {
  const struct {
    int32_t word;
    bool wraps;
  } cases[] = {{1, true}, {0, false}, {-1, false}, {INT32_MAX, true}, {INT32_MIN, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Starts with the opposite wrap setting, so the step below can give the expected result only
    // if the reported word has replaced it.
    GuiObject* gui = prepare(10.0f, 0.0f, 10.0f, c.wraps ? 0 : 1);
    gui->reportInt(4, c.word);
    EXPECT_TRUE(writes().empty());
    // Stored as it came, not reduced to 0 or 1.
    EXPECT_EQ(fields(gui).wrap, c.word);
    // From 10 at Max the step shows the setting: 10 - 10 = 0 when it wraps, 10 again when it does
    // not.
    gui->reportInt(0, 0);
    EXPECT_EQ(fields(gui).value, c.wraps ? 0.0f : 10.0f);
    gui->close();
  }
}

TEST_F(FloatIncrementLibraryTest, ALimitChangeIsKeptForLaterSteps) {
  GuiObject* gui = prepare(5.0f, 0.0f, 10.0f, 1);
  gui->reportFloat(2, 3.0f);  // only stored
  gui->reportInt(5, 0);      // Reset to the new Min
  EXPECT_EQ(fields(gui).value, 3.0f);
  gui->reportFloat(3, 4.0f);  // only stored
  // 3 + 1 = 4 lands exactly on the new Max, which is still inside the limits, so this first step
  // does not wrap.
  gui->reportInt(0, 0);
  gui->reportInt(0, 0);       // 4 + 1 > 4: wraps to 4 - (4 - 3)
  EXPECT_EQ(fields(gui).value, 3.0f);
}

// An unguarded echo would be handled in the middle of the step and read its pin back. The full
// call order shows that no such read takes place between the two writes.
TEST_F(FloatIncrementLibraryTest, EchoedReportsDuringAStepAreIgnored) {
  host->setEcho(true);
  GuiObject* gui = prepare(3.0f, 0.0f, 10.0f, 0);
  for (float expected : {4.0f, 5.0f, 6.0f}) {
    host->clearTrace();
    gui->reportInt(0, 0);
    // Each write echoes back as opcode 7 before it returns; the nested
    // report finds the object busy and asks nothing.
    std::vector<std::tuple<refhost::Entry, int32_t, int32_t>> order;
    for (const Call& call : host->trace()) order.emplace_back(call.entry, call.opcode, call.index);
    using E = refhost::Entry;
    const std::vector<std::tuple<E, int32_t, int32_t>> want = {
        {E::Dispatcher, GUI_PIN_VALUE_CHANGED, 0}, {E::Callback, GUI_HOST_READ_PIN_VALUE, 0},
        {E::Callback, GUI_HOST_WRITE_PIN_VALUE, 6}, {E::Dispatcher, GUI_PIN_VALUE_CHANGED, 6},
        {E::Callback, GUI_HOST_WRITE_PIN_VALUE, 7}, {E::Dispatcher, GUI_PIN_VALUE_CHANGED, 7},
    };
    EXPECT_EQ(order, want);
    EXPECT_EQ(fields(gui).value, expected);
    EXPECT_EQ(fields(gui).busy, 0);
    // The echo setting does not keep the writes from the pins: both slots hold the new value after
    // the step.
    EXPECT_EQ(gui->slotFloat(6), expected);
    EXPECT_EQ(gui->slotFloat(7), expected);
  }
}

// Here, unlike in a step, the object is not marked busy, so the echo of the write to pin 6 leads
// to one read of that pin. By then the slot holds the 0 just written and not the earlier 8, so the
// value stays 0.
TEST_F(FloatIncrementLibraryTest, InitialiseDoesNotGuardAgainstEchoes) {
  host->setEcho(true);
  GuiObject* gui = host->createGui();
  ASSERT_NE(gui, nullptr);
  gui->setFloat(6, 8.0f);
  // The echo of the write to pin 6 is handled: it reads pin 6 back.
  gui->initialise(false);
  int nestedReads = 0;
  for (const Call& call : host->trace())
    if (call.toHost() && call.opcode == GUI_HOST_READ_PIN_VALUE && call.index == 6) ++nestedReads;
  EXPECT_EQ(nestedReads, 1);
  EXPECT_EQ(fields(gui).value, 0.0f);
}

// prepare() has cleared the trace, so a call seen here could only come from closing the object.
TEST_F(FloatIncrementLibraryTest, DestructionSendsNothing) {
  GuiObject* gui = prepare(1.0f, 0.0f, 2.0f, 0);
  EXPECT_TRUE(gui->close());
  EXPECT_TRUE(hostOpcodes().empty());
}

}  // namespace
