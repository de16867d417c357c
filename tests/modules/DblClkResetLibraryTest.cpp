// The shipped kb_dblClkReset library, loaded as the host loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "refhost/Host.h"
#include "KeyStateHook.h"
#include "TraceQueries.h"

namespace {

using refhost::Call;

// Each test gets its own library and host. The host is declared after the library, so it is
// destroyed first, while the module code its objects point into is still loaded.
class DblClkResetLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A failed load ends SetUp at the ASSERT and gtest skips the test body, so no test runs with a
    // null host.
    library = refhost::Library::load(refhost::executableDirectory() + "kb_dblClkReset.qnm", error);
    ASSERT_TRUE(library) << error;
    host = std::make_unique<refhost::Host>(*library);
  }
  std::vector<int32_t> hostOpcodes() const { return qntest::hostOpcodes(host->trace()); }

  std::unique_ptr<refhost::Library> library;
  std::unique_ptr<refhost::Host> host;
};

// A known byte pattern lets a test tell a field the module wrote from one it left alone. Tests
// copy the filled struct beforehand and compare afterwards.
QNModuleProperties filledWith(unsigned char byte) {
  QNModuleProperties p;
  std::memset(&p, byte, sizeof p);
  return p;
}

TEST_F(DblClkResetLibraryTest, DescribesItself) {
  QNModuleProperties p = filledWith(0xA5);
  ASSERT_EQ(library->getModuleProperties(0, &p), 1);
  EXPECT_STREQ(p.name, "kb_dblClkReset");
  EXPECT_EQ(p.id, p.name);  // one string, one address
  EXPECT_STREQ(p.about,
               "double clicking attached bitmap causes reset\n"
               "CTRL + double click = randomize\n"
               "and single bool to input pins for reset and randomize do the same too");
  EXPECT_EQ(p.flags1, 512);
  EXPECT_EQ(p.flags2, 256);
  EXPECT_EQ(p.sdk_version, 2230);
}

// Index 0 is the one module this library describes. For the others the call answers 0 yet still
// fills in the version. The test puts the old version back and compares the whole struct bytewise,
// so a change to any other field would show.
TEST_F(DblClkResetLibraryTest, ARefusedIndexWritesOnlyTheVersion) {
  for (int32_t index : {1, -1, 2}) {
    QNModuleProperties p = filledWith(0x5A);
    const QNModuleProperties before = p;
    EXPECT_EQ(library->getModuleProperties(index, &p), 0);
    EXPECT_EQ(p.sdk_version, 2230);
    p.sdk_version = before.sdk_version;
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << index;
  }
}

TEST_F(DblClkResetLibraryTest, ListsItsSixPins) {
  const struct {
    const char* name;
    int32_t direction, datatype;
  } expected[] = {
      {"Mouse Down", DR_OUT, DT_BOOL},       {"Reset Value", DR_IN, DT_FLOAT},
      {"Interval (ms)", DR_IN, DT_FLOAT},    {"Animation Position", DR_OUT, DT_FLOAT},
      {"Reset", DR_IN, DT_BOOL},             {"Randomize", DR_IN, DT_BOOL},
  };
  refhost::AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    QNPinProperties p;
    // The pattern stands for memory the caller already used. The checks on module_variable and the
    // reserved fields below hold the module to leaving them untouched.
    std::memset(&p, 0x77, sizeof p);
    const QNPinProperties before = p;
    ASSERT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p), 1);
    EXPECT_STREQ(p.name, expected[i].name);
    EXPECT_EQ(p.direction, expected[i].direction);
    EXPECT_EQ(p.datatype, expected[i].datatype);
    EXPECT_EQ(p.flags, IO_UI_COMMUNICATION);
    // What the module does not describe stays as the caller put it.
    EXPECT_EQ(p.module_variable, before.module_variable);
    EXPECT_EQ(std::memcmp(p.reserved0, before.reserved0, sizeof p.reserved0), 0);
    EXPECT_EQ(p.reserved1, before.reserved1);
  }
  // Indexes 6 and 7 lie past the last pin and -1 before the first. The answer must be 0 and the
  // struct unchanged to the last byte.
  for (int32_t i : {6, 7, -1}) {
    QNPinProperties p;
    std::memset(&p, 0x77, sizeof p);
    const QNPinProperties before = p;
    EXPECT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p), 0);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << i;
  }
  EXPECT_EQ(host->pins().size(), 6u);
}

TEST_F(DblClkResetLibraryTest, OpenAnnouncesTheProcessFunctionFirstAndProcessIdles) {
  // The host may count as many pins as the module lists, none, or far more. The calls made on
  // opening must be the same for all three.
  for (int32_t count : {6, 0, 40}) {
    SCOPED_TRACE(count);
    host->setPinCount(count);
    host->clearTrace();
    refhost::AudioObject* audio = host->createAudio();
    ASSERT_NE(audio, nullptr);
    // Kept to show that open() swaps the process function in the record, which is the change
    // HOST_PROCESS_CHANGED announces.
    const auto initial = audio->audioRecord()->process;
    audio->open();
    // No pin is set up: nothing is asked beyond the count.
    EXPECT_EQ(hostOpcodes(), (std::vector<int32_t>{HOST_PROCESS_CHANGED, HOST_PIN_COUNT}));
    EXPECT_NE(audio->audioRecord()->process, initial);
    host->clearTrace();
    audio->process();
    audio->process();
    EXPECT_EQ(hostOpcodes(), (std::vector<int32_t>{HOST_IDLE, HOST_IDLE}));
    // The dispatcher answers with an address in its integer result, hence the cast back to a
    // pointer.
    const auto* info = reinterpret_cast<const QNProcessInfo*>(audio->dispatch(MOD_GET_PROCESS_INFO));
    EXPECT_EQ(info->convention, 1002);
    // Two pointers: 16 bytes on a 64-bit target, 8 on a 32-bit one.
    EXPECT_EQ(static_cast<std::size_t>(info->size), 2 * sizeof(void*));
    EXPECT_TRUE(audio->close());
  }
}

TEST_F(DblClkResetLibraryTest, GuiTellsTheHostOnInitialiseAndDestruction) {
  refhost::GuiObject* gui = host->createGui();
  ASSERT_NE(gui, nullptr);
  // With true the module sends opcode 22 and leaves the pins alone. With false it also reads a
  // pin, finds the interval unset at zero, and writes the default of 200 to pin 2.
  gui->initialise(true);
  EXPECT_EQ(hostOpcodes(), std::vector<int32_t>{GUI_HOST_OPCODE_22});
  host->clearTrace();
  gui->initialise(false);
  EXPECT_EQ(hostOpcodes(), (std::vector<int32_t>{GUI_HOST_OPCODE_22, GUI_HOST_READ_PIN_VALUE,
                                                 GUI_HOST_WRITE_PIN_VALUE}));
  EXPECT_EQ(gui->slotFloat(2), 200.0f);
  host->clearTrace();
  EXPECT_TRUE(gui->close());
  EXPECT_EQ(hostOpcodes(), std::vector<int32_t>{GUI_HOST_OPCODE_22});
}

TEST_F(DblClkResetLibraryTest, DoubleClickInRealTime) {
  refhost::GuiObject* gui = host->createGui();
  ASSERT_NE(gui, nullptr);
  gui->initialise(false);  // interval 200 ms
  gui->setFloat(1, 0.75f);
  // Counts the writes to pin 3, "Animation Position", since the trace was last cleared; one write
  // stands for one completed double click.
  auto positions = [&] {
    int writes = 0;
    for (const Call& call : host->trace())
      if (call.toHost() && call.opcode == GUI_HOST_WRITE_PIN_VALUE && call.index == 3) ++writes;
    return writes;
  };
  // Two presses a few microseconds apart: a double click.
  host->clearTrace();
  gui->reportInt(0, 1);
  // The release in between must neither write nor disarm: of these three reports only the second
  // press may produce a write.
  gui->reportInt(0, 0);
  gui->reportInt(0, 1);
  EXPECT_EQ(positions(), 1);
  EXPECT_EQ(gui->slotFloat(3), 0.75f);
  // A second and a half later: well past the interval, however slow the
  // machine; the press only re-arms.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  host->clearTrace();
  gui->reportInt(0, 1);
  EXPECT_EQ(positions(), 0);
}

// CTRL on the shipped binary: its import of GetAsyncKeyState points at the
// test's own function, which shows the two queries of VK_CONTROL, and that
// only the second answer counts. (Windows only: elsewhere the module asks no
// key state.)
TEST_F(DblClkResetLibraryTest, CtrlIsTheSecondOfTwoQueries) {
  const struct {
    std::vector<int16_t> answers;
    bool random;
  } cases[] = {
      {{0, 0}, false},
      {{static_cast<int16_t>(0x8000), 0}, false},  // the first answer is discarded
      {{0, 1}, true},                              // any bit of the second
      {{0, static_cast<int16_t>(0x8000)}, true},
  };
  // The two answers are handed out in the order of the queries, so {0x8000, 0} means held at the
  // first query and up at the second, and must count as no CTRL.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "answers " << c.answers[0] << ", " << c.answers[1]);
    qntest::KeyStateHook hook;
    hook.answers = c.answers;
    if (!qntest::installKeyStateHook("kb_dblClkReset.qnm", hook)) GTEST_SKIP() << "no key-state import here";
    refhost::GuiObject* gui = host->createGui();
    ASSERT_NE(gui, nullptr);
    gui->initialise(false);
    gui->setFloat(1, 0.75f);  // not a multiple of 0.001 a random draw could give
    gui->reportInt(0, 1);
    gui->reportInt(0, 0);
    gui->reportInt(0, 1);
    // The hook is a local of this loop pass, so the import is restored before the hook goes out of
    // scope and before the object is closed.
    qntest::removeKeyStateHook("kb_dblClkReset.qnm");
    // Two queries for three reports: only the press that completes the double click asks for the
    // key, and it asks twice.
    EXPECT_EQ(hook.asked, (std::vector<int32_t>{0x11, 0x11}));
    if (c.random) {
      EXPECT_NE(gui->slotFloat(3), 0.75f);
    } else {
      EXPECT_EQ(gui->slotFloat(3), 0.75f);
    }
    EXPECT_TRUE(gui->close());
  }
}

}  // namespace
