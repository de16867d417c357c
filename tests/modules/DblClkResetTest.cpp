// kb_dblClkReset's GUI logic with a controllable clock, generator and CTRL
// key, driven through the reference host in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DblClkReset.h"
#include "FakePlatform.h"
#include "refhost/Host.h"
#include "TraceQueries.h"

namespace {

using dblclk::GuiModule;
using refhost::Call;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs the module's code linked into the test, so that the fake platform decides time, random
// draws and CTRL, and the module object's own counters can be read directly.
class DblClkResetTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // A new host and GUI object with the platform reset: each case of a table
  // starts from this.
  void fresh() {
    host.reset();  // closes the last case's objects before their library goes
    // Done before the new object is created, so clock reads and key queries count from its
    // creation on.
    fake::platform() = fake::PlatformState{};
    library = refhost::Library::inProcess(&getModuleProperties, &makeModule, "kb_dblClkReset");
    host = std::make_unique<refhost::Host>(*library);
    gui = host->createGui();
    ASSERT_NE(gui, nullptr);
    // The module asks the host for these two while it handles a press, so a test can change them
    // at any time before pressAt().
    gui->setFloat(dblclk::PIN_RESET_VALUE, 0.25f);
    gui->setFloat(dblclk::PIN_INTERVAL, 200.0f);
  }
  // Interceptors capture the test's locals; the host's closing calls come later.
  void TearDown() override {
    if (host) host->interceptor = nullptr;
  }
  // Reaches the C++ object behind the host's record. The reference is good only until the next
  // fresh() or close(), which ends that object.
  GuiModule& module() { return *static_cast<GuiModule*>(gui->guiRecord()->object); }

  // The clock is set first because the module reads it while it handles the report.
  void pressAt(int32_t clock) {
    fake::platform().clock = clock;
    gui->reportInt(dblclk::PIN_MOUSE_DOWN, 1);
  }
  // The module's writes of "Animation Position", in order.
  std::vector<float> positions() const {
    std::vector<float> values;
    for (const Call& call : host->trace())
      if (call.toHost() && call.opcode == GUI_HOST_WRITE_PIN_VALUE &&
          call.index == dblclk::PIN_ANIMATION_POSITION)
        values.push_back(call.opt);
    return values;
  }
  std::vector<int32_t> hostOpcodes() const { return qntest::hostOpcodes(host->trace()); }

  std::unique_ptr<refhost::Library> library;
  std::unique_ptr<refhost::Host> host;
  refhost::GuiObject* gui = nullptr;
};

TEST_F(DblClkResetTest, SecondPressWithinTheIntervalIsADoubleClick) {
  const struct {
    float interval;
    int32_t gap;
    bool doubleClick;
  } cases[] = {
      {200.0f, 200, true},  {200.0f, 201, false}, {200.9f, 200, true}, {200.9f, 201, false},
      {200.0f, 0, true},    {0.5f, 0, true},      {0.5f, 1, false},    {-0.5f, 0, true},
      {-1.0f, 0, false},    {kNaN, 0, false},     {kInf, 0, false},    {-kInf, 0, false},
      {3e9f, 0, false},     {-3e9f, 0, false},    {2147483520.0f, 2000000000, true},
      {-2147483648.0f, 0, false},
      // A clock reading before the first press is within any interval >= 0.
      {200.0f, -200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval << " gap " << c.gap);
    fresh();
    gui->setFloat(dblclk::PIN_INTERVAL, c.interval);
    pressAt(1000);
    EXPECT_EQ(module().clickCount(), 1);
    EXPECT_TRUE(positions().empty());
    // The largest gap gives 1000 + 2000000000 = 2000001000, still below INT32_MAX, so the test's
    // own sum does not overflow.
    pressAt(1000 + c.gap);
    EXPECT_EQ(positions(), c.doubleClick ? std::vector<float>{0.25f} : std::vector<float>{});
    // A press that completes a double click leaves the count as it was; one that comes too late
    // raises it by one. Either way its time becomes the last click time.
    EXPECT_EQ(module().clickCount(), c.doubleClick ? 1 : 2);
    EXPECT_EQ(module().lastClickTime(), 1000 + c.gap);
  }
}

TEST_F(DblClkResetTest, PressesAcrossTheClocksWrapStillPair) {
  // 49 ticks up to INT32_MAX, one over the wrap and 50 more make 100. Compared as plain signed
  // numbers the second press would seem about four billion ticks earlier.
  pressAt(INT32_MAX - 49);
  pressAt(INT32_MIN + 50);  // 100 ticks later
  EXPECT_EQ(positions(), std::vector<float>{0.25f});
}

// The press that completes one double click also serves as the first press of the next: 50 pairs
// with 0, then 100 pairs with 50.
TEST_F(DblClkResetTest, ThreePressesInQuickSuccessionGiveTwoDoubleClicks) {
  pressAt(0);
  pressAt(50);
  pressAt(100);
  EXPECT_EQ(positions(), (std::vector<float>{0.25f, 0.25f}));
  EXPECT_EQ(module().clickCount(), 1);
}

TEST_F(DblClkResetTest, ALongPauseRearms) {
  pressAt(0);
  // 1000 ticks exceed the interval of 200, so this press starts a new attempt and the one at 1100,
  // 100 ticks later, completes it.
  pressAt(1000);
  EXPECT_TRUE(positions().empty());
  EXPECT_EQ(module().clickCount(), 2);
  pressAt(1100);
  EXPECT_EQ(positions(), std::vector<float>{0.25f});
  EXPECT_EQ(module().clickCount(), 2);
}

TEST_F(DblClkResetTest, OnlyAPressReadsTheClock) {
  // Only the exact value 1 is a press. 256 has a zero low byte and 2 a clear lowest bit, so the
  // table also covers a test on part of the word.
  for (int32_t value : {0, 2, -1, 256}) {
    host->clearTrace();
    gui->reportInt(dblclk::PIN_MOUSE_DOWN, value);
    EXPECT_TRUE(positions().empty()) << value;
  }
  EXPECT_EQ(fake::platform().clockReads, 0);
  EXPECT_TRUE(fake::platform().keysAsked.empty());
  EXPECT_EQ(module().clickCount(), 0);
}

// The value is the remainder of the draw by 1000, divided by 1000: 12345 leaves 345 and gives
// 0.345, 1000 leaves 0. Any nonzero second answer selects the random value; with zero the reset
// value 0.25 is written instead.
TEST_F(DblClkResetTest, ControlHeldWritesARandomThousandth) {
  const struct {
    int16_t first, second;
    int32_t rand;
    float expected;
  } cases[] = {
      {0, static_cast<int16_t>(0x8000), 12345, 0.345f},
      {1, 1, 0, 0.0f},
      {0, 1, 999, 0.999f},
      {0, -1, 1000, 0.0f},
      {0, 0x0101, 32767, 0.767f},
      // Only the second answer counts.
      {1, 0, 500, 0.25f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "/" << c.second << " rand " << c.rand);
    fresh();
    fake::platform().keyFirst = c.first;
    fake::platform().keySecond = c.second;
    fake::platform().rands = {c.rand};
    pressAt(0);
    pressAt(10);
    ASSERT_EQ(positions().size(), 1u);
    EXPECT_EQ(positions()[0], c.expected);
    EXPECT_EQ(fake::platform().keysAsked, (std::vector<int32_t>{0x11, 0x11}));
  }
}

TEST_F(DblClkResetTest, RandomValuesAreMultiplesOfAThousandthUpTo0999) {
  fake::platform().keySecond = 1;
  for (int32_t r = 0; r < 32768; r += 7) fake::platform().rands.push_back(r);
  const std::size_t n = fake::platform().rands.size();
  // One press more than there are draws, because the first only arms. Presses one tick apart then
  // each complete a double click and take one draw: 4682 values, for draws from 0 to 32767.
  for (std::size_t k = 0; k <= n; ++k) pressAt(static_cast<int32_t>(k));
  const std::vector<float> values = positions();
  ASSERT_EQ(values.size(), n);
  for (float v : values) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 0.999f);
    const float thousandths = std::round(v * 1000.0f);
    // Compares with the float nearest to k / 1000, so the module has to divide by 1000;
    // multiplying by a rounded 0.001f could differ in the last bit.
    EXPECT_EQ(v, thousandths / 1000.0f);
  }
}

TEST_F(DblClkResetTest, ResetCopiesTheResetValueOnEitherEdge) {
  for (int32_t value : {1, 0}) {
    host->clearTrace();
    gui->reportInt(dblclk::PIN_RESET, value);
    EXPECT_EQ(positions(), std::vector<float>{0.25f}) << value;
    for (const Call& call : host->trace()) {
      if (call.toHost()) {
        EXPECT_NE(call.index, dblclk::PIN_RESET);  // its value is not read
      }
    }
  }
  // Reset writes directly and bypasses the click logic, so it neither arms nor completes a double
  // click.
  EXPECT_EQ(module().clickCount(), 0);
}

// Unlike Reset, which acts on both edges, this pin acts only when it reads 0. CTRL is not held
// here, so the draw of 42 gives 0.042 without it.
TEST_F(DblClkResetTest, RandomizeActsWhenItReadsFalse) {
  fake::platform().rands = {42};
  gui->reportInt(dblclk::PIN_RANDOMIZE, 1);
  EXPECT_TRUE(positions().empty());
  gui->reportInt(dblclk::PIN_RANDOMIZE, 0);
  EXPECT_EQ(positions(), std::vector<float>{0.042f});
}

// Covers the module's passive pins and the indexes 6 and -1, which it does not have. The empty
// trace shows that it does not even read the changed pin.
TEST_F(DblClkResetTest, ChangesOfTheOtherPinsDoNothing) {
  for (int32_t pin : std::vector<int32_t>{dblclk::PIN_RESET_VALUE, dblclk::PIN_INTERVAL,
                                          dblclk::PIN_ANIMATION_POSITION, 6, -1}) {
    host->clearTrace();
    gui->changed(pin);
    EXPECT_TRUE(hostOpcodes().empty()) << pin;
  }
}

// Unset means equal to zero, which -0.0 is too. NaN compares unequal to zero and is left alone.
// With the flag true the interval is not even read, so a zero stays.
TEST_F(DblClkResetTest, InitialiseAppliesTheDefaultIntervalOnlyToAnUnsetOne) {
  const struct {
    bool flag;
    float interval;
    bool setsDefault;
  } cases[] = {
      {false, 0.0f, true}, {false, -0.0f, true}, {false, kNaN, false},
      {false, 150.0f, false}, {true, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.flag << " interval " << c.interval);
    fresh();
    gui->setFloat(dblclk::PIN_INTERVAL, c.interval);
    host->clearTrace();
    gui->initialise(c.flag);
    std::vector<int32_t> expected{GUI_HOST_OPCODE_22};
    if (!c.flag) expected.push_back(GUI_HOST_READ_PIN_VALUE);
    if (c.setsDefault) expected.push_back(GUI_HOST_WRITE_PIN_VALUE);
    EXPECT_EQ(hostOpcodes(), expected);
    if (c.setsDefault) {
      EXPECT_EQ(gui->slotFloat(dblclk::PIN_INTERVAL), 200.0f);
    } else if (!std::isnan(c.interval)) {
      EXPECT_EQ(gui->slotFloat(dblclk::PIN_INTERVAL), c.interval);
    }
  }
}

TEST_F(DblClkResetTest, Opcode10RefreshesTheTimeAndAnswersTrue) {
  for (int32_t clock : {5, 77, -3}) {
    fake::platform().clock = clock;
    EXPECT_EQ(gui->dispatch(GUI_OPCODE_10), 1);
    EXPECT_EQ(module().currentTime(), clock);
  }
}

TEST_F(DblClkResetTest, ATimeRefreshedDuringAPinRequestIsTheOneUsed) {
  // The host refreshes the module's time (opcode 10) while the module asks
  // for "Interval (ms)": the late time makes the press a new attempt.
  pressAt(0);
  // Limits the interceptor to the first matching request. Both interceptors capture this flag by
  // reference, so it has to be cleared before the second one is used.
  bool refreshed = false;
  host->interceptor = [&](refhost::Object* object, const Call& call, intptr_t&) {
    if (!refreshed && call.opcode == GUI_HOST_READ_PIN_VALUE && call.index == dblclk::PIN_INTERVAL) {
      refreshed = true;
      fake::platform().clock = 900;
      object->dispatch(GUI_OPCODE_10);
    }
    return false;
  };
  // At 100 the press would pair with the one at 0. The nested refresh moves the time to 900 during
  // the interval read, so the gap is compared as 900, beyond 200.
  pressAt(100);
  EXPECT_TRUE(positions().empty());
  EXPECT_EQ(module().lastClickTime(), 900);

  // Refreshed during the write of a completed double click: the new last
  // click time is the refreshed one.
  refreshed = false;
  host->interceptor = [&](refhost::Object* object, const Call& call, intptr_t&) {
    if (!refreshed && call.opcode == GUI_HOST_WRITE_PIN_VALUE) {
      refreshed = true;
      fake::platform().clock = 2000;
      object->dispatch(GUI_OPCODE_10);
    }
    return false;
  };
  // 950 is 50 ticks after the 900 kept above, so this completes a double click. The last click
  // time is taken from the current time after the write, hence 2000 and not 950.
  pressAt(950);
  EXPECT_EQ(positions(), std::vector<float>{0.25f});
  EXPECT_EQ(module().lastClickTime(), 2000);
}

// With echo on, the write comes back as a change of "Animation Position". The module ignores
// changes of that pin, so there is one write and no loop.
TEST_F(DblClkResetTest, EchoedWritesAreHarmless) {
  host->setEcho(true);
  pressAt(0);
  pressAt(10);
  EXPECT_EQ(positions(), std::vector<float>{0.25f});
  EXPECT_EQ(gui->slotFloat(dblclk::PIN_ANIMATION_POSITION), 0.25f);
}

TEST_F(DblClkResetTest, DestructionTellsTheHost) {
  host->clearTrace();
  EXPECT_TRUE(gui->close());
  EXPECT_EQ(hostOpcodes(), std::vector<int32_t>{GUI_HOST_OPCODE_22});
}

// C++ leaves converting an out-of-range float to an integer undefined, so intervalTicks has to
// give INT32_MIN itself. The table probes the edges: 2147483520 is the largest float that fits,
// 2147483648 the next one up; -2147483648 fits exactly and -2147483904 is the next one down.
TEST(DblClkResetArithmetic, IntervalConversionIsDefinedEverywhere) {
  const struct {
    float in;
    int32_t out;
  } cases[] = {
      {200.9f, 200},      {-0.5f, 0},           {-1.0f, -1},          {2147483520.0f, 2147483520},
      {2147483648.0f, INT32_MIN}, {-2147483648.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN},
      {kNaN, INT32_MIN},  {kInf, INT32_MIN},    {-kInf, INT32_MIN},   {1e-45f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dblclk::intervalTicks(c.in), c.out) << c.in;
  // The difference wraps modulo 2^32: from INT32_MAX to INT32_MIN is one tick forward. 0 -
  // INT32_MIN has no positive int32 and comes out as INT32_MIN again.
  EXPECT_EQ(dblclk::clockDifference(INT32_MIN, INT32_MAX), 1);
  EXPECT_EQ(dblclk::clockDifference(INT32_MAX, INT32_MIN), -1);
  EXPECT_EQ(dblclk::clockDifference(0, INT32_MIN), INT32_MIN);
  EXPECT_EQ(dblclk::clockDifference(5, 3), 2);
}

}  // namespace
