// The GUI-side base through a loaded library: the dispatcher's hooks and
// their arguments, the accessor's requests, and re-entry through echoes.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"

namespace qntest {
namespace {

using refhost::Call;
using refhost::GuiObject;

// Each test gets a module with two pins, 0 an integer input and 1 a float output, and one GUI
// object. The object is made after setPins, because setPins throws the host away and builds a new
// one. Index 2 is therefore the first one outside the list.
class GuiTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    setPins({pin("Count", DR_IN, DT_INT32, IO_UI_COMMUNICATION),
             pin("Level", DR_OUT, DT_FLOAT, IO_UI_COMMUNICATION)});
    gui = host->createGui();
    ASSERT_NE(gui, nullptr);
  }
  // Runs an accessor command in the module; returns the host calls it made
  // (the hook's own report left out).
  std::vector<Call> run(TPGuiCommand& c) {
    host->clearTrace();
    // Opcode 2 carries the command in its pointer. The hook reports itself to the host before it
    // runs the command, so the first host call is that report. It is dropped below, and what
    // remains are the accessor's own requests.
    gui->dispatch(GUI_OPCODE_2, 0, 0, &c);
    std::vector<Call> calls = hostCalls(host->trace());
    calls.erase(calls.begin());
    return calls;
  }
  static TPGuiCommand command(int32_t op, int32_t pin = 0) {
    // Value-initialised, so a field the test leaves alone does not hold a random argument or a
    // result that happens to match.
    TPGuiCommand c{};
    c.op = op;
    c.pin = pin;
    return c;
  }

  GuiObject* gui = nullptr;
};

TEST_P(GuiTest, EachOpcodeCallsItsHookWithItsArguments) {
  int marker = 0;
  const intptr_t p = reinterpret_cast<intptr_t>(&marker);
  // The rows pin what the dispatcher changes on the way. Initialise reports 1 for index 1 alone;
  // 0, 2 and -1 all give 0. Opcode 6 swaps its arguments: index 3, value 7 arrive as index 7,
  // value 3. Opcode 2 drops its value 9, and a changed pin is reported with value 1.
  const struct {
    int32_t opcode, index, value;
    float opt;
    // What the hook reported: opcode, index, value, ptr, opt.
    int32_t report, reportIndex, reportValue;
    intptr_t reportPtr;
    float reportOpt;
  } cases[] = {
      {GUI_INITIALISE, 1, 0, 0.0f, TP_G_INITIALISE, 0, 1, 0, 0.0f},
      {GUI_INITIALISE, 0, 0, 0.0f, TP_G_INITIALISE, 0, 0, 0, 0.0f},
      {GUI_INITIALISE, 2, 0, 0.0f, TP_G_INITIALISE, 0, 0, 0, 0.0f},
      {GUI_INITIALISE, -1, 0, 0.0f, TP_G_INITIALISE, 0, 0, 0, 0.0f},
      {GUI_OPCODE_2, 4, 9, 0.0f, TP_G_OPCODE2, 4, 0, 0, 0.0f},
      {GUI_OPCODE_3, 10, 20, 0.25f, TP_G_OPCODE3, 10, 20, p, 0.25f},
      {GUI_OPCODE_4, 10, 20, -3.5f, TP_G_OPCODE4, 10, 20, p, -3.5f},
      {GUI_OPCODE_5, -7, 8, 1e30f, TP_G_OPCODE5, -7, 8, p, 1e30f},
      {GUI_OPCODE_6, 3, 7, 0.0f, TP_G_OPCODE6, 7, 3, p, 0.0f},
      {GUI_OPCODE_8, 1, 2, 0.0f, TP_G_OPCODE8, 0, 0, p, 0.0f},
      {GUI_OPCODE_9, 1, 2, 0.0f, TP_G_OPCODE9, 0, 0, p, 0.0f},
      {GUI_OPCODE_11, 6, 2, 0.0f, TP_G_OPCODE11, 6, 0, 0, 0.0f},
      {GUI_OPCODE_12, -2, 2, 0.0f, TP_G_OPCODE12, -2, 0, 0, 0.0f},
      {GUI_PIN_VALUE_CHANGED, 5, 0, 0.0f, TP_G_PIN_CHANGED, 5, 1, 0, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " index " << c.index);
    host->clearTrace();
    // Opcode 2 with a pointer would run a command: give it none.
    void* ptr = c.opcode == GUI_OPCODE_2 ? nullptr : &marker;
    EXPECT_EQ(gui->dispatch(c.opcode, c.index, c.value, ptr, c.opt), 0);
    const auto calls = hostCalls(host->trace());
    // The single call is the hook's own report, so the hook ran once and asked the host for
    // nothing else. The assertion stops the test before calls[0] is read from an empty list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, c.report);
    EXPECT_EQ(calls[0].index, c.reportIndex);
    EXPECT_EQ(calls[0].value, c.reportValue);
    EXPECT_EQ(calls[0].ptr, c.reportPtr);
    EXPECT_EQ(calls[0].opt, c.reportOpt);
  }
}

TEST_P(GuiTest, Opcode10AnswersWhatTheHookReturns) {
  // Before a command has set an answer, the hook's answer is 0.
  EXPECT_EQ(gui->dispatch(GUI_OPCODE_10), 0);
  // Going 1, 0, 1 shows that the answer follows the hook both ways and does not stick at the first
  // 1.
  for (int32_t answer : {1, 0, 1}) {
    TPGuiCommand c = command(TP_GUI_ANSWER10);
    c.intValue = answer;
    run(c);
    EXPECT_EQ(gui->dispatch(GUI_OPCODE_10), answer);
  }
}

TEST_P(GuiTest, UnknownOpcodesAnswerZeroAndCallNoHook) {
  host->clearTrace();
  // The negative values matter as much as the large ones: a dispatcher that compared signed
  // opcodes with an upper bound alone would let -1 and INT32_MIN through.
  for (int32_t opcode : {13, 14, 100, -1, INT32_MIN}) EXPECT_EQ(gui->dispatch(opcode, 1, 1), 0);
  EXPECT_TRUE(hostCalls(host->trace()).empty());
}

TEST_P(GuiTest, CloseRunsCloseThenTheDestructorAndAnswers1) {
  host->clearTrace();
  EXPECT_EQ(gui->dispatch(GUI_CLOSE), 1);
  // The order matters: the close hook reports first, while the object still exists, and the
  // destructor after it. Once the dispatcher has answered 1 the object is gone and must not be
  // called again.
  EXPECT_EQ(hostOpcodes(host->trace()), (std::vector<int32_t>{TP_G_CLOSE, TP_G_DESTROYED}));
  EXPECT_FALSE(gui->alive());
}

TEST_P(GuiTest, BareBaseAnswersEveryOpcodeWithoutEffect) {
  auto makeBare = reinterpret_cast<TPMakeBareFn>(library->symbol("qnTestMakeBare"));
  ASSERT_NE(makeBare, nullptr);
  // This object is made by the module's own factory function, not by createGui. The host adopts
  // the record so that the test can dispatch to it and close it like the others.
  GuiObject* bare =
      host->adoptGui(makeBare(QN_OBJECT_GUI, &refhost::Host::callback, host->nextHandle()));
  ASSERT_NE(bare, nullptr);
  host->clearTrace();
  int marker = 0;
  for (int32_t opcode = 0; opcode <= 12; ++opcode) {
    // Closing would destroy the object before the remaining opcodes are tried, so it is left to
    // the end of the test. Opcode 2 does get a non-null pointer here, since the bare base runs no
    // commands.
    if (opcode == GUI_CLOSE) continue;
    EXPECT_EQ(bare->dispatch(opcode, 1, 2, &marker, 3.0f), 0) << opcode;
  }
  EXPECT_TRUE(hostCalls(host->trace()).empty());
  EXPECT_TRUE(bare->close());
}

TEST_P(GuiTest, ReadingAValueFillsASlotOfTheModule) {
  gui->setFloat(1, 1.0f);
  TPGuiCommand asInt = command(TP_GUI_GET_INT, 1);
  auto calls = run(asInt);
  // The integer read takes the slot's bits as they are, without converting: 1.0f is 0x3F800000,
  // which is 1065353216. A converting read would give 1.
  EXPECT_EQ(asInt.intResult, 1065353216);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, GUI_HOST_READ_PIN_VALUE);
  EXPECT_EQ(calls[0].index, 1);
  EXPECT_EQ(calls[0].value, 0);
  // The pointer is the address of the module's slot, which the host fills; the value does not come
  // back as the call's result.
  EXPECT_NE(calls[0].ptr, 0);
  EXPECT_EQ(calls[0].opt, 0.0f);

  TPGuiCommand asFloat = command(TP_GUI_GET_FLOAT, 1);
  run(asFloat);
  EXPECT_EQ(asFloat.floatResult, 1.0f);

  gui->setInt(0, -5);
  TPGuiCommand count = command(TP_GUI_GET_INT, 0);
  run(count);
  EXPECT_EQ(count.intResult, -5);
}

// A request for a pin outside the module's list is told, whether the host
// traces or answers on its fast lane; the pin one past the last included.
TEST_P(GuiTest, RequestsForPinsOutsideTheListAreToldTracedOrNot) {
  for (bool tracing : {true, false}) {
    host->setTracing(tracing);
    for (int32_t opcode : {GUI_HOST_READ_PIN_VALUE, GUI_HOST_WRITE_PIN_VALUE})
      for (int32_t index : {-1, 2, 3, 1 << 30}) {
        SCOPED_TRACE(testing::Message() << "tracing " << tracing << ", opcode " << opcode << ", pin " << index);
        // The count is compared before and after each request, so every single one must be told
        // exactly once, on both lanes. Index 1 << 30 times a four-byte slot is 2^32, which wraps
        // to 0 in 32 bits, so a check made after scaling would miss it.
        const int before = host->violations().count;
        uint32_t slot = 0;
        // The callback is called directly with the object's record, so the request reaches the
        // host without passing through the module's accessor.
        EXPECT_EQ(refhost::Host::callback(gui->record(), opcode, index, 1, &slot, 0.5f), 0);
        EXPECT_EQ(host->violations().count, before + 1);
      }
  }
  // The refused writes carried 1 and 0.5, so slots still at 0 show that none of them landed on a
  // neighbouring pin.
  EXPECT_EQ(gui->slotInt(0), 0);
  EXPECT_EQ(gui->slotInt(1), 0);
}

TEST_P(GuiTest, WritingAValueSendsOpcode15) {
  TPGuiCommand asInt = command(TP_GUI_SET_INT, 0);
  asInt.intValue = 7;
  auto calls = run(asInt);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, GUI_HOST_WRITE_PIN_VALUE);
  EXPECT_EQ(calls[0].index, 0);
  EXPECT_EQ(calls[0].value, 7);
  EXPECT_EQ(calls[0].ptr, 0);
  EXPECT_EQ(calls[0].opt, 0.0f);
  EXPECT_EQ(gui->slotInt(0), 7);

  // A float travels in opt and leaves value at 0; the integer above travelled in value and left
  // opt at 0.
  TPGuiCommand asFloat = command(TP_GUI_SET_FLOAT, 1);
  asFloat.floatValue = 0.5f;
  calls = run(asFloat);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, 0);
  EXPECT_EQ(calls[0].ptr, 0);
  EXPECT_EQ(calls[0].opt, 0.5f);
  // The host stores the float's bits for a float pin.
  EXPECT_EQ(gui->slotFloat(1), 0.5f);
}

TEST_P(GuiTest, SharedAccessorFollowsTheLatestGetPin) {
  // The second object is made after gui, so owners equal to gui's object show that the accessor
  // belongs to the object that was asked and not to the newest one.
  GuiObject* other = host->createGui();
  ASSERT_NE(other, nullptr);
  TPGuiCommand c = command(TP_GUI_GET_PIN_TWICE, 2);
  c.intValue = 3;
  run(c);
  // The command names pins 2 and 3, and both results are 3: what the first request returned now
  // stands for the later pin. A caller must finish with one pin before it asks for the next.
  EXPECT_EQ(c.intResult, 3);
  EXPECT_EQ(c.secondResult, 3);
  EXPECT_EQ(c.ownerFirst, gui->guiRecord()->object);
  EXPECT_EQ(c.ownerSecond, gui->guiRecord()->object);
}

TEST_P(GuiTest, TextsAreCopiedBothWays) {
  gui->texts[1] = "forty-two";
  TPGuiCommand get = command(TP_GUI_GET_TEXT, 1);
  auto calls = run(get);
  EXPECT_STREQ(get.textResult, "forty-two");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, GUI_HOST_READ_PIN_TEXT);
  // No buffer is passed: the host's answer is itself the pointer to the text, which is why a null
  // answer needs its own test.
  EXPECT_EQ(calls[0].ptr, 0);

  TPGuiCommand set = command(TP_GUI_SET_TEXT, 0);
  set.text = "hello";
  calls = run(set);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].opcode, GUI_HOST_WRITE_PIN_TEXT);
  EXPECT_EQ(calls[0].text, "hello");
  EXPECT_EQ(gui->texts[0], "hello");
}

TEST_P(GuiTest, NullTextAnswerGivesAnEmptyText) {
  // Returning true puts result in place of the host's answer; returning false leaves the other
  // requests, such as the hook's report, to the host.
  host->interceptor = [](refhost::Object*, const Call& call, intptr_t& result) {
    if (call.opcode != GUI_HOST_READ_PIN_TEXT) return false;
    result = 0;
    return true;
  };
  TPGuiCommand get = command(TP_GUI_GET_TEXT, 1);
  run(get);
  EXPECT_EQ(get.length, 0);
}

TEST_P(GuiTest, WideTextIsReadInTwoRequests) {
  gui->wideTexts[1] = u"abcde";
  TPGuiCommand get = command(TP_GUI_GET_WIDE_TEXT, 1);
  const auto calls = run(get);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].opcode, GUI_HOST_READ_PIN_WIDE_TEXT);
  EXPECT_EQ(calls[0].value, 0);
  EXPECT_EQ(calls[0].ptr, 0);
  // With no buffer the host answers the units needed, five letters and the closing zero. The
  // second request passes that 6 with a buffer, and the length the module gives leaves the zero
  // out.
  EXPECT_EQ(calls[0].result, 6);
  EXPECT_EQ(calls[1].opcode, GUI_HOST_READ_PIN_WIDE_TEXT);
  EXPECT_EQ(calls[1].value, 6);
  EXPECT_NE(calls[1].ptr, 0);
  EXPECT_EQ(get.length, 5);
  EXPECT_EQ(std::u16string(get.wideResult, 5), u"abcde");
}

TEST_P(GuiTest, HostileWideTextAnswersStayBounded) {
  // Count answers of 0 or less: nothing more is asked. A buffer filled to
  // the end without a zero: the text ends with the buffer.
  const struct {
    intptr_t count;
    bool fillWithoutZero;
    std::size_t requests;
    int32_t length;
  } cases[] = {{0, false, 1, 0}, {-3, false, 1, 0}, {4, true, 2, 4}, {1, true, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // The lambda holds the current row by reference, so a new one is installed in each round.
    host->interceptor = [&c](refhost::Object*, const Call& call, intptr_t& result) {
      if (call.opcode != GUI_HOST_READ_PIN_WIDE_TEXT) return false;
      if (call.ptr == 0) {
        result = c.count;
      } else {
        auto* units = reinterpret_cast<char16_t*>(call.ptr);
        // Fills exactly the units the module offered and writes no zero. For a count of 4 that is
        // four letters, and the text must end at length 4 without reading a fifth.
        for (int32_t k = 0; k < call.value; ++k) units[k] = u'x';
        result = 0;
      }
      return true;
    };
    TPGuiCommand get = command(TP_GUI_GET_WIDE_TEXT, 1);
    const auto calls = run(get);
    EXPECT_EQ(calls.size(), c.requests);
    EXPECT_EQ(get.length, c.length);
  }
}

TEST_P(GuiTest, FurtherSendersUseTheirOpcodes) {
  char text[] = "p";
  const intptr_t p = reinterpret_cast<intptr_t>(static_cast<const char*>(text));
  const struct {
    int32_t op;
    int32_t opcode, index, value;
  } cases[] = {
      {TP_GUI_CALL8, GUI_HOST_OPCODE_8, 4, 9},
      {TP_GUI_CALL18, GUI_HOST_OPCODE_18, 0, 0},
      {TP_GUI_CALL19, GUI_HOST_OPCODE_19, 0, 0},
      {TP_GUI_CALL20, GUI_HOST_OPCODE_20, 0, 0},
  };
  // Every command gets pin 4 and value 9, but only the first sender passes them on; the others
  // send 0 for both. The pointer must equal the caller's own, so the text is not copied on the
  // way.
  for (const auto& c : cases) {
    TPGuiCommand cmd = command(c.op, 4);
    cmd.intValue = 9;
    cmd.text = text;
    const auto calls = run(cmd);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].opcode, c.opcode);
    EXPECT_EQ(calls[0].index, c.index);
    EXPECT_EQ(calls[0].value, c.value);
    EXPECT_EQ(calls[0].ptr, p);
    EXPECT_EQ(calls[0].opt, 0.0f);
  }
  for (intptr_t answer : {intptr_t{0}, intptr_t{1}, intptr_t{-1}}) {
    gui->opcode20Answer = answer;
    TPGuiCommand cmd = command(TP_GUI_CALL20);
    run(cmd);
    // Any non-zero answer counts as yes: -1 gives 1, not -1.
    EXPECT_EQ(cmd.intResult, answer != 0 ? 1 : 0);
  }
}

TEST_P(GuiTest, AnEchoedWriteReentersTheDispatcherBeforeTheWriteReturns) {
  host->setEcho(true);
  TPGuiCommand set = command(TP_GUI_SET_INT, 0);
  set.intValue = 3;
  run(set);
  std::vector<std::pair<refhost::Entry, int32_t>> order;
  // The trace holds calls in both directions in the order they began, so the nesting can be read
  // from it. It starts at opcode 2 because run clears it first.
  for (const auto& call : host->trace()) order.emplace_back(call.entry, call.opcode);
  using E = refhost::Entry;
  const std::vector<std::pair<E, int32_t>> expected = {
      {E::Dispatcher, GUI_OPCODE_2},     {E::Callback, TP_G_OPCODE2},
      {E::Callback, GUI_HOST_WRITE_PIN_VALUE}, {E::Dispatcher, GUI_PIN_VALUE_CHANGED},
      {E::Callback, TP_G_PIN_CHANGED},
  };
  EXPECT_EQ(order, expected);
  EXPECT_EQ(host->trace()[3].depth, 1);  // inside the outer opcode 2
}

TEST_P(GuiTest, TwoObjectsKeepTheirOwnRecords) {
  GuiObject* other = host->createGui();
  ASSERT_NE(other, nullptr);
  host->clearTrace();
  // Dispatched in the reverse order of creation and with different indices, so a report credited
  // to the wrong object would show. This opcode hands its index to the hook unchecked, so 4 and 6
  // may lie outside the pin list.
  other->dispatch(GUI_PIN_VALUE_CHANGED, 4);
  gui->dispatch(GUI_PIN_VALUE_CHANGED, 6);
  const auto calls = hostCalls(host->trace());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].object, other->id());
  EXPECT_EQ(calls[0].index, 4);
  EXPECT_EQ(calls[0].value, 1);
  EXPECT_EQ(calls[1].object, gui->id());
  EXPECT_EQ(calls[1].index, 6);
}

// Runs every GuiTest case once for each build of the module listed in kVariants.
INSTANTIATE_TEST_SUITE_P(Builds, GuiTest, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
}  // namespace qntest
