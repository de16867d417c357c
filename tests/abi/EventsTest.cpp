// Timed events and audio-side pins through a loaded library: status changes,
// EV_TYPE2, scheduled member-function calls, samples and the pin requests.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>

#include "TestSupport.h"

namespace qntest {
namespace {

using refhost::AudioObject;
using refhost::Call;

class EventsTest : public ModuleTest {
 protected:
  // Two audio-side pins (a float and a sample pin) and one GUI-only pin.
  AudioObject* openWithPins() {
    setPins({pin("Level", DR_IN, DT_FLOAT, 0), pin("Gui", DR_IN, DT_BOOL, IO_UI_COMMUNICATION),
             pin("Signal", DR_IN, DT_FSAMPLE, IO_REPEATING)});
    host->setPinCount(3);
    AudioObject* audio = openAudio();
    host->clearTrace();
    return audio;
  }
  void command(AudioObject* audio, int32_t cmd, int32_t index = 0, void* ptr = nullptr) {
    audio->dispatch(MOD_OPCODE_12, index, cmd, ptr);
  }
  static QNTimedEvent event(uint32_t time, int32_t type, int32_t data1, int32_t data2,
                            intptr_t data3) {
    return QNTimedEvent{time, type, data1, data2, data3, 0};
  }
  std::vector<Call> reports(int32_t opcode) {
    std::vector<Call> found;
    for (const auto& call : hostCalls(host->trace()))
      if (call.opcode == opcode) found.push_back(call);
    return found;
  }
};

TEST_P(EventsTest, PinStatusOneLastsOnlyForTheHook) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(1000);
  const struct {
    int32_t status;
    int32_t after;
  } cases[] = {{1, 0}, {2, 2}, {0, 0}, {-5, -5}};
  for (const auto& c : cases) {
    host->clearTrace();
    audio->deliver(event(1000, EV_PIN_STATUS, c.status, 0, 1));
    const auto seen = reports(TP_A_PIN_STATUS);
    ASSERT_EQ(seen.size(), 1u) << c.status;
    EXPECT_EQ(seen[0].index, 1);
    EXPECT_EQ(seen[0].value, c.status);
    EXPECT_EQ(seen[0].ptr, 1);  // the pin's module is the object
    TPPinState state{};
    command(audio, TP_CMD_PIN_STATE, 1, &state);
    EXPECT_EQ(state.status, c.after) << c.status;
  }
}

TEST_P(EventsTest, PinStatusForAPinWithoutBindingIsIgnored) {
  setPins({pin("Gui", DR_IN, DT_BOOL, IO_UI_COMMUNICATION)});
  host->setPinCount(2);  // two pins, none bound
  AudioObject* audio = openAudio();
  ASSERT_NE(audio, nullptr);
  for (intptr_t index : {intptr_t{0}, intptr_t{1}, intptr_t{2}, intptr_t{-1}, intptr_t{1} << 20}) {
    host->clearTrace();
    audio->deliver(event(0, EV_PIN_STATUS, 2, 0, index));
    EXPECT_TRUE(reports(TP_A_PIN_STATUS).empty()) << index;
  }
}

TEST_P(EventsTest, EventType2PassesTheLow16BitsSigned) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(77);
  const struct {
    int32_t data2;
    int32_t passed;
  } cases[] = {{65535, -1}, {65537, 1}, {0x7FFF, 32767}, {0x8000, -32768}, {-1, -1}, {0x12340005, 5}};
  for (const auto& c : cases) {
    host->clearTrace();
    audio->deliver(event(77, EV_TYPE2, 42, c.data2, 0));
    const auto seen = reports(TP_A_EVENT_TYPE2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].index, 42);
    EXPECT_EQ(seen[0].value, c.passed) << c.data2;
    EXPECT_EQ(seen[0].ptr, 77);
  }
}

TEST_P(EventsTest, OtherEventTypesChangeNothing) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  for (int32_t type : {1, 3, 6, 20, 22, -1}) {
    host->clearTrace();
    audio->deliver(event(0, type, 1, 1, 1));
    for (const auto& call : hostCalls(host->trace()))
      EXPECT_EQ(call.opcode, HOST_SAMPLE_CLOCK) << type;  // only the assertion's own check
  }
  TPPinState state{};
  command(audio, TP_CMD_PIN_STATE, 1, &state);
  EXPECT_EQ(state.status, 0);
}

TEST_P(EventsTest, HandlingAnEventAsksForTheClockOnlyWhereAssertionsAreActive) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  audio->deliver(event(0, 99, 0, 0, 0));
  const std::vector<int32_t> expected =
      GetParam().assertions ? std::vector<int32_t>{HOST_SAMPLE_CLOCK} : std::vector<int32_t>{};
  EXPECT_EQ(hostOpcodes(host->trace()), expected);
}

TEST_P(EventsTest, CallAtRunsTheMemberFunctionOnceAtItsTime) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  TPCodeWords code{};
  command(audio, TP_CMD_PROCESS_CODE, 0, &code);
  // The compiler's own form marks a virtual function by an odd code word.
  EXPECT_EQ(code.tickVirtual & 1u, 1u);
  EXPECT_EQ(code.tickPlain & 1u, 0u);

  const struct {
    int32_t cmd;
    uintptr_t codeWord;
    int32_t report;
  } cases[] = {
      {TP_CMD_CALL_AT_PLAIN, code.tickPlain, TP_A_TICK_PLAIN},
      {TP_CMD_CALL_AT_VIRTUAL, code.tickVirtual, TP_A_TICK_VIRTUAL},
  };
  for (const auto& c : cases) {
    host->setSampleClock(500);
    host->clearTrace();
    command(audio, c.cmd, 510);
    ASSERT_EQ(audio->pendingEvents().size(), 1u);
    const QNTimedEvent scheduled = audio->pendingEvents()[0];
    EXPECT_EQ(scheduled.time_stamp, 510u);
    EXPECT_EQ(scheduled.event_type, EV_CALL_FUNCTION);
    EXPECT_EQ(scheduled.data1, 0);
    EXPECT_EQ(scheduled.data2, 0);
    EXPECT_EQ(static_cast<uintptr_t>(scheduled.data3), c.codeWord);
    EXPECT_EQ(scheduled.next, 0);

    host->advance(9);
    EXPECT_TRUE(reports(c.report).empty());
    host->advance(100);
    const auto ran = reports(c.report);
    ASSERT_EQ(ran.size(), 1u);
    if (c.report == TP_A_TICK_VIRTUAL) {
      EXPECT_EQ(ran[0].ptr, reinterpret_cast<intptr_t>(audio->record()));  // on this object
    }
    EXPECT_TRUE(audio->pendingEvents().empty());
    EXPECT_EQ(host->sampleClock(), 609u);
  }
}

TEST_P(EventsTest, AddEventAtTheCurrentClockIsAccepted) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(300);
  QNTimedEvent e = event(300, EV_TYPE2, 1, 2, 0);
  e.next = 12345;  // the module builds its own record
  command(audio, TP_CMD_ADD_EVENT, 0, &e);
  const auto added = reports(HOST_ADD_EVENT);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].event.time_stamp, 300u);
  EXPECT_EQ(added[0].event.event_type, EV_TYPE2);
  EXPECT_EQ(added[0].event.data1, 1);
  EXPECT_EQ(added[0].event.data2, 2);
  EXPECT_EQ(added[0].event.next, 0);
  host->advance(0);
  EXPECT_EQ(reports(TP_A_EVENT_TYPE2).size(), 1u);
}

TEST_P(EventsTest, GetSampleReadsTheBufferAtTheClockOffset) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  // Audio-side pin 1 is "Signal" (the GUI-only pin has no audio index).
  float* buffer = audio->samples(1);
  for (std::size_t k = 0; k < 200; ++k) buffer[k] = static_cast<float>(k) * 0.5f;
  host->setSampleClock(10100);
  audio->bufferStart = 10000;
  float sample = -1.0f;
  command(audio, TP_CMD_GET_SAMPLE, 1, &sample);
  EXPECT_EQ(sample, 50.0f);
  const auto calls = hostCalls(host->trace());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].opcode, HOST_PIN_BUFFER_START);
  EXPECT_EQ(calls[0].index, 1);
  EXPECT_EQ(calls[1].opcode, HOST_SAMPLE_CLOCK);
}

TEST_P(EventsTest, TheClockWrapsWithoutEndingTheProcess) {
  // 256 samples before the 32-bit clock wraps, about 27 hours into a session.
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(0xFFFFFF00u);
  QNTimedEvent e = event(0x10, EV_TYPE2, 4, 5, 0);
  command(audio, TP_CMD_ADD_EVENT, 0, &e);
  ASSERT_EQ(audio->pendingEvents().size(), 1u);
  TPStatusArgs status{0x10, 2};
  command(audio, TP_CMD_TRANSMIT_STATUS, 0, &status);
  EXPECT_EQ(reports(HOST_PIN_STATUS).size(), 1u);

  host->clearTrace();
  host->advance(0x110);
  const auto seen = reports(TP_A_EVENT_TYPE2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(seen[0].ptr), 0x10u);  // delivered on its own stamp
}

// The host and the SDK read the clock's circle alike: a stamp exactly half
// the circle behind the clock is late (the SDK's assertion refuses to
// schedule it), so the host delivers it now, not 2^31 samples on.
TEST_P(EventsTest, AStampHalfTheCircleBehindIsLate) {
  // (A late event reaches the module off its stamp, which the asserting
  // build reports and stops at.)
  if (GetParam().assertions) GTEST_SKIP() << "the asserting build stops at a late event";
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(0x80000010u);
  host->post(*audio, event(0x10, EV_TYPE2, 1, 2, 0));
  host->clearTrace();
  host->advance(0);
  EXPECT_EQ(reports(TP_A_EVENT_TYPE2).size(), 1u);
}

TEST_P(EventsTest, GetSampleReadsOnlyTheBlockFromTheBufferStart) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  float* buffer = audio->samples(1);
  std::fill(buffer, buffer + refhost::kBufferLength, 1.0f);
  audio->dispatch(MOD_BLOCK_SIZE, 0, 256);
  const struct {
    uint32_t now;
    uint32_t start;
    float sample;
  } cases[] = {
      {1000, 1000, 1.0f},                // first of the block
      {1255, 1000, 1.0f},                // last of the block
      {1256, 1000, 0.0f},                // one past it, still inside the host's buffer
      {1000, 1001, 0.0f},                // a start after the clock
      {9000, 1000, 0.0f},                // far past the buffer
      {0x10, 0xFFFFFFF0u, 1.0f},         // a block across the wrap
  };
  for (const auto& c : cases) {
    host->setSampleClock(c.now);
    audio->bufferStart = c.start;
    float sample = -1.0f;
    command(audio, TP_CMD_GET_SAMPLE, 1, &sample);
    EXPECT_EQ(sample, c.sample) << c.now << " from " << c.start;
  }
}

TEST_P(EventsTest, SamplesAccessorGivesTheBufferOfSamplePinsOnly) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  float* samples = reinterpret_cast<float*>(1);
  command(audio, TP_CMD_SAMPLES, 1, &samples);
  EXPECT_EQ(samples, audio->samples(1));
  // A float pin holding 1.0: its storage's bits (0x3F800000) are no buffer.
  TPPinState state{};
  command(audio, TP_CMD_PIN_STATE, 0, &state);
  ASSERT_NE(state.variable, nullptr);
  const float one = 1.0f;
  std::memcpy(state.variable, &one, sizeof one);
  command(audio, TP_CMD_SAMPLES, 0, &samples);
  EXPECT_EQ(samples, nullptr);
}

TEST_P(EventsTest, UnboundPinsDoNothing) {
  // Two pins counted, none bound: their requests must not reach a module.
  setPins({pin("Gui", DR_IN, DT_BOOL, IO_UI_COMMUNICATION)});
  host->setPinCount(2);
  AudioObject* audio = openAudio();
  ASSERT_NE(audio, nullptr);
  host->clearTrace();
  TPStatusArgs status{0, 2};
  int32_t isSet = -1;
  TPPutArgs put{nullptr, 1};
  float* samples = reinterpret_cast<float*>(1);
  command(audio, TP_CMD_TRANSMIT_STATUS, 1, &status);
  command(audio, TP_CMD_IS_SET, 1, &isSet);
  command(audio, TP_CMD_PUT_VALUE, 0, &put);
  command(audio, TP_CMD_SAMPLES, 0, &samples);
  if (!GetParam().assertions) {  // elsewhere getSample's type check reports it
    float sample = -1.0f;
    command(audio, TP_CMD_GET_SAMPLE, 0, &sample);
    EXPECT_EQ(sample, 0.0f);
  }
  EXPECT_EQ(isSet, 0);
  EXPECT_EQ(samples, nullptr);
  EXPECT_TRUE(hostCalls(host->trace()).empty());
  EXPECT_TRUE(audio->close());
}

TEST_P(EventsTest, PinRequestsCarryThePinsIndex) {
  AudioObject* audio = openWithPins();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(40);
  audio->pinQuery[1] = 7;
  int32_t isSet = -1;
  command(audio, TP_CMD_IS_SET, 1, &isSet);
  EXPECT_EQ(isSet, 1);
  command(audio, TP_CMD_IS_SET, 0, &isSet);
  EXPECT_EQ(isSet, 0);

  int marker = 0;
  TPPutArgs put{&marker, -9};
  TPStatusArgs status{55, 3};  // ahead of the clock: the stamp given travels, not the clock
  host->clearTrace();
  command(audio, TP_CMD_PUT_VALUE, 1, &put);
  command(audio, TP_CMD_TRANSMIT_STATUS, 0, &status);
  std::vector<Call> calls;
  for (const auto& call : hostCalls(host->trace()))
    if (call.opcode != HOST_SAMPLE_CLOCK) calls.push_back(call);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].opcode, HOST_PIN_PUT);
  EXPECT_EQ(calls[0].index, 1);
  EXPECT_EQ(calls[0].value, -9);
  EXPECT_EQ(calls[0].ptr, reinterpret_cast<intptr_t>(&marker));
  EXPECT_EQ(calls[1].opcode, HOST_PIN_STATUS);
  EXPECT_EQ(calls[1].index, 0);
  EXPECT_EQ(calls[1].value, 3);
  EXPECT_EQ(calls[1].ptr, 55);
}

INSTANTIATE_TEST_SUITE_P(Builds, EventsTest, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
}  // namespace qntest
