// The audio-side base through a loaded library: dispatcher, pin set-up,
// process-function switching and the process-info record.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"

namespace qntest {
namespace {

using refhost::AudioObject;

// Drives audio objects through the module's dispatcher and compares three views of the result: the
// calls the host received, the public audio record, and the state the module writes into a struct
// passed through the test opcode. Pins and the host's pin count have to be set before an object is
// opened, because the open asks for the count and binds the pins then. The host's trace
// accumulates, so tests clear it just before the step whose calls they compare. The tests run once
// for each library variant, and a few expectations depend on that variant.
class AudioTest : public ModuleTest {
 protected:
  // The command travels in the dispatcher's value argument and its operand in the index. The
  // dispatcher's answer is dropped, so results come back only through ptr.
  void command(AudioObject* audio, int32_t cmd, int32_t index = 0, void* ptr = nullptr) {
    audio->dispatch(MOD_OPCODE_12, index, cmd, ptr);
  }
  // The struct starts zeroed, so a pin the module writes nothing for reads as not owned and
  // without a variable.
  TPPinState pinState(AudioObject* audio, int32_t pin) {
    TPPinState state{};
    command(audio, TP_CMD_PIN_STATE, pin, &state);
    return state;
  }
  int32_t pinCount(AudioObject* audio) {
    TPPinsState state{};
    command(audio, TP_CMD_PINS, 0, &state);
    return state.count;
  }
};

TEST_P(AudioTest, OpcodesOutsideTheTableDoNothing) {
  AudioObject* audio = openAudio();
  ASSERT_NE(audio, nullptr);
  host->clearTrace();
  // 3, 4 and 1.0f differ from the record's defaults, so an opcode that wrongly reached a setter
  // would show in the rate or block size below. -1 and INT32_MIN catch a range check that tests
  // only the upper end.
  for (int32_t opcode : {4, 5, 9, 11, 14, 15, 100, -1, INT32_MIN}) {
    EXPECT_EQ(audio->dispatch(opcode, 3, 4, nullptr, 1.0f), 0) << opcode;
  }
  EXPECT_TRUE(hostCalls(host->trace()).empty());
  EXPECT_EQ(audio->audioRecord()->sample_rate, 44100.0f);
  EXPECT_EQ(audio->audioRecord()->block_size, 1024);
}

TEST_P(AudioTest, SampleRateAndBlockSizeLiveInTheRecord) {
  AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  // What the module's own accessors answer, before and after the host sets them.
  auto asked = [&] {
    TPRateAndSize answer{};
    command(audio, TP_CMD_RATE_AND_SIZE, 0, &answer);
    return answer;
  };
  EXPECT_EQ(asked().sampleRate, 44100.0f);
  EXPECT_EQ(asked().blockSize, 1024);
  // The rate travels in the float argument and the block size in the value. Both are then read
  // from the record and through the module's accessors, which must agree because they share one
  // storage.
  EXPECT_EQ(audio->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(audio->dispatch(MOD_BLOCK_SIZE, 0, 256), 0);
  EXPECT_EQ(audio->audioRecord()->sample_rate, 48000.0f);
  EXPECT_EQ(audio->audioRecord()->block_size, 256);
  EXPECT_EQ(asked().sampleRate, 48000.0f);
  EXPECT_EQ(asked().blockSize, 256);
}

TEST_P(AudioTest, Opcode8CallsItsValueHookOnlyForPositiveIndices) {
  AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  // Index 3 gives the general report and then the value report, while 0 and -1 give the general
  // one alone, so the bound is strictly above zero.
  const struct {
    int32_t index;
    std::vector<int32_t> reports;
  } cases[] = {
      {0, {TP_A_OPCODE8}},
      {3, {TP_A_OPCODE8, TP_A_OPCODE8_VALUE}},
      {-1, {TP_A_OPCODE8}},
  };
  for (const auto& c : cases) {
    host->clearTrace();
    EXPECT_EQ(audio->dispatch(MOD_OPCODE_8, c.index), 0);
    EXPECT_EQ(hostOpcodes(host->trace()), c.reports) << c.index;
    if (c.reports.size() == 2) {
      EXPECT_EQ(hostCalls(host->trace())[1].index, c.index);
    }
  }
}

TEST_P(AudioTest, Opcode6AnswersWhetherThePinIsDescribed) {
  setPins({pin("In", DR_IN, DT_FLOAT, 0), pin("Out", DR_OUT, DT_FLOAT, IO_PATCH_STORE)});
  AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  QNPinProperties p{};
  EXPECT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, 1, 0, &p), 1);
  EXPECT_STREQ(p.name, "Out");
  EXPECT_EQ(p.flags, IO_PATCH_STORE);
  // With two descriptions, index 1 is the last valid one, 2 is the first past the end and -1 lies
  // before the start.
  for (int32_t index : {2, 3, -1}) {
    EXPECT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &p), 0) << index;
  }
  // The host learnt the same list.
  ASSERT_EQ(host->pins().size(), 2u);
  EXPECT_EQ(host->pins()[0].name, "In");
  EXPECT_EQ(host->pins()[1].direction, DR_OUT);
}

TEST_P(AudioTest, ProcessInfoDescribesTheAskingObjectsMemberPointer) {
  AudioObject* a = openAudio();
  AudioObject* b = openAudio();
  ASSERT_TRUE(a && b);
  // Gives A a different process function from B. With the same code address in both, the
  // comparisons at the end could not tell whose member pointer the record locates.
  command(a, TP_CMD_PROCESS_A);
  const intptr_t first = a->dispatch(MOD_GET_PROCESS_INFO);
  const intptr_t second = b->dispatch(MOD_GET_PROCESS_INFO);
  ASSERT_NE(first, 0);
  // Both objects answer with the same address: the record is shared, and each request points its
  // location at the asking object. A host must therefore use the answer before asking another
  // object.
  EXPECT_EQ(first, second);
  const auto* info = reinterpret_cast<const QNProcessInfo*>(second);
  EXPECT_EQ(info->kind, 1);
  const bool fourWord = GetParam().form == 4;
#if QN_ABI_32BIT
  // The four-word form is a 4-byte code address and three 4-byte integers, 16 bytes; the other
  // form is two 4-byte words.
  EXPECT_EQ(info->size, fourWord ? 16 : 8);
#else
  // Here the code address takes 8 bytes and the three integers 12, which makes 20, padded to 24
  // for alignment. The other form is two 8-byte words.
  EXPECT_EQ(info->size, fourWord ? 24 : 16);
#endif
  EXPECT_EQ(info->convention, fourWord ? 0 : 1002);
  ASSERT_NE(info->location, nullptr);

  // Ask for A again: the one record now points into A, whose first word is
  // the code address the record's process field holds.
  a->dispatch(MOD_GET_PROCESS_INFO);
  EXPECT_EQ(bytesAt<uintptr_t>(info->location, 0),
            reinterpret_cast<uintptr_t>(a->audioRecord()->process));
  EXPECT_EQ(bytesAt<intptr_t>(info->location, sizeof(uintptr_t)), 0);  // no adjustment
  if (fourWord) {
    // In a 32-bit build these offsets are 8 and 12, both past the word checked above. In a 64-bit
    // build they are 12 and 16, and the first overlaps the upper half of that 8-byte read.
    EXPECT_EQ(bytesAt<int32_t>(info->location, sizeof(uintptr_t) + 4), 0);
    EXPECT_EQ(bytesAt<int32_t>(info->location, sizeof(uintptr_t) + 8), 0);
  }
  // B's request moves the shared location, so the info pointer obtained earlier now shows B's code
  // address and no longer A's.
  b->dispatch(MOD_GET_PROCESS_INFO);
  EXPECT_NE(bytesAt<uintptr_t>(info->location, 0),
            reinterpret_cast<uintptr_t>(a->audioRecord()->process));
  EXPECT_EQ(bytesAt<uintptr_t>(info->location, 0),
            reinterpret_cast<uintptr_t>(b->audioRecord()->process));
}

TEST_P(AudioTest, SwitchingTheProcessFunctionTellsTheHostOncePerChange) {
  AudioObject* audio = host->createAudio();
  ASSERT_NE(audio, nullptr);
  TPCodeWords code{};
  // The module supplies the code addresses of its own process functions, so the steps can compare
  // the record's field with exact values.
  command(audio, TP_CMD_PROCESS_CODE, 0, &code);
  const auto initial = reinterpret_cast<uintptr_t>(audio->audioRecord()->process);

  // The second step selects A while A is already set, so the host must hear nothing. The last step
  // returns to A from B, which counts as a change again.
  const struct {
    int32_t cmd;
    bool changes;
    uintptr_t code;
    int32_t processReport;
  } steps[] = {
      {TP_CMD_PROCESS_A, true, code.processA, TP_A_PROCESS_A},
      {TP_CMD_PROCESS_A, false, code.processA, TP_A_PROCESS_A},
      {TP_CMD_PROCESS_B, true, code.processB, TP_A_PROCESS_B},
      {TP_CMD_PROCESS_A, true, code.processA, TP_A_PROCESS_A},
  };
  // What the record's process field holds as the host is told of a change:
  // a host may re-read it right then.
  uintptr_t seenWhenTold = 0;
  host->interceptor = [&seenWhenTold](refhost::Object* object, const refhost::Call& call, intptr_t&) {
    if (call.opcode == HOST_PROCESS_CHANGED)
      seenWhenTold = reinterpret_cast<uintptr_t>(static_cast<AudioObject*>(object)->audioRecord()->process);
    return false;
  };
  for (const auto& step : steps) {
    host->clearTrace();
    // Cleared so that an address seen in an earlier step cannot pass for this one's.
    seenWhenTold = 0;
    command(audio, step.cmd);
    EXPECT_EQ(hostOpcodes(host->trace()),
              step.changes ? std::vector<int32_t>{HOST_PROCESS_CHANGED} : std::vector<int32_t>{});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(audio->audioRecord()->process), step.code);
    if (step.changes) {
      EXPECT_EQ(seenWhenTold, step.code) << "the field was rewritten after the host was told";
    }
    // The initial function is neither A nor B, which is what makes the very first step a real
    // change.
    EXPECT_NE(step.code, initial);
    // The host calls the field as a plain C function with the object.
    host->clearTrace();
    audio->process();
    EXPECT_EQ(hostOpcodes(host->trace()), std::vector<int32_t>{step.processReport});
  }
}

TEST_P(AudioTest, OpenBindsAudioSidePinsAndRepeatsTheLastDescription) {
  // Two data types and module variables, so that repeating the wrong
  // description, or handing the repeats the module's variable, shows.
  const std::vector<QNPinProperties> pins = {
      pin("In", DR_IN, DT_INT32, 0, true),
      pin("Gui only", DR_IN, DT_BOOL, IO_UI_COMMUNICATION),
      pin("Out", DR_OUT, DT_FLOAT, IO_REPEATING, true),
  };
  enum Variable { Module, Own };
  // The GUI-only description takes no audio index, so with a count of 5 pin 0 is In, pin 1 is Out
  // and pins 2 to 4 repeat Out. Only the first pin made from a description gets the module's
  // variable; the repeats use storage of their own. A count of 1 stops before Out.
  const struct {
    int32_t hostCount;
    std::vector<int32_t> datatypes;  // per audio-side pin
    std::vector<Variable> variables;
  } cases[] = {
      {5, {DT_INT32, DT_FLOAT, DT_FLOAT, DT_FLOAT, DT_FLOAT}, {Module, Module, Own, Own, Own}},
      {1, {DT_INT32}, {Module}},
      {2, {DT_INT32, DT_FLOAT}, {Module, Module}},
      {0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostCount);
    setPins(pins);
    host->setPinCount(c.hostCount);
    AudioObject* audio = openAudio();
    ASSERT_NE(audio, nullptr);
    // Neither data type here is a sample type, so opening asks for no pin buffer and these two
    // calls are the whole trace.
    EXPECT_EQ(hostOpcodes(host->trace()), (std::vector<int32_t>{TP_A_OPEN, HOST_PIN_COUNT}));
    // The variable this object hands out in its descriptions.
    QNPinProperties described;
    std::memset(&described, 0, sizeof described);
    audio->dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, &described);
    ASSERT_NE(described.module_variable, nullptr);
    ASSERT_EQ(pinCount(audio), c.hostCount);
    for (int32_t j = 0; j < c.hostCount; ++j) {
      const auto k = static_cast<std::size_t>(j);
      const TPPinState state = pinState(audio, j);
      EXPECT_EQ(state.ownedByThis, 1) << j;
      EXPECT_EQ(state.index, j);
      EXPECT_EQ(state.datatype, c.datatypes[k]) << j;
      if (c.variables[k] == Module) {
        EXPECT_EQ(state.variable, described.module_variable) << j;
      } else {
        EXPECT_EQ(state.variableIsStorage, 1) << j;
        // A repeat's own storage starts at zero.
        EXPECT_EQ(state.storageWord, 0u) << j;
      }
    }
  }
}

TEST_P(AudioTest, TheHostCountsAudioSidePinsOnly) {
  // Its default answer to HOST_PIN_COUNT: GUI-only descriptions are no pins
  // of the audio side.
  const struct {
    std::vector<QNPinProperties> pins;
    int32_t count;
  } cases[] = {
      {{pin("A", DR_IN, DT_BOOL, IO_UI_COMMUNICATION), pin("B", DR_IN, DT_BOOL, IO_UI_COMMUNICATION),
        pin("C", DR_OUT, DT_FLOAT, IO_UI_COMMUNICATION)},
       0},
      {{pin("In", DR_IN, DT_FSAMPLE, 0), pin("Gui", DR_IN, DT_BOOL, IO_UI_COMMUNICATION),
        pin("Both", DR_IN, DT_FLOAT, IO_UI_COMMUNICATION | IO_AUDIO_SIDE)},
       2},
  };
  for (const auto& c : cases) {
    setPins(c.pins);
    EXPECT_EQ(host->pinCount(), c.count);
    AudioObject* audio = openAudio();
    ASSERT_NE(audio, nullptr);
    TPPinsState state{};
    command(audio, TP_CMD_PINS, 0, &state);
    EXPECT_EQ(state.count, c.count);
    EXPECT_TRUE(audio->close());
  }
}

TEST_P(AudioTest, OpenBindsNoGuiOnlyPin) {
  setPins({pin("A", DR_IN, DT_BOOL, IO_UI_COMMUNICATION),
           pin("B", DR_OUT, DT_FLOAT, IO_UI_COMMUNICATION | IO_REPEATING),
           pin("C", DR_OUT, DT_FLOAT, IO_UI_COMMUNICATION | IO_AUDIO_SIDE)});
  // Asks for more pins than the one the audio side has. B repeats but is GUI-only, and C is on the
  // audio side but does not repeat, so nothing may fill pins 1 and 2.
  host->setPinCount(3);
  AudioObject* audio = openAudio();
  ASSERT_NE(audio, nullptr);
  // Only C exists on the audio side; the pins past it stay unbound.
  EXPECT_EQ(pinState(audio, 0).ownedByThis, 1);
  EXPECT_EQ(pinState(audio, 0).datatype, DT_FLOAT);
  for (int32_t j : {1, 2}) {
    const TPPinState state = pinState(audio, j);
    EXPECT_EQ(state.ownedByThis, 0) << j;
    EXPECT_EQ(state.variable, nullptr) << j;
  }
}

TEST_P(AudioTest, PinStorageFollowsTheDataType) {
  // Without a module variable, only the five named data types get storage, and the numbered ones
  // get no location. A module variable gives a location whatever the type, and also spares a
  // sample pin the buffer request.
  const struct {
    int32_t datatype;
    bool moduleVariable;
    bool located;      // the pin has a value location
    bool asksBuffer;   // one HOST_PIN_BUFFER call
  } cases[] = {
      {DT_INT16, false, true, false},   {DT_BOOL, false, true, false},
      {DT_FLOAT, false, true, false},   {DT_INT32, false, true, false},
      {DT_FSAMPLE, false, true, true},  {DT_FSAMPLE, true, true, false},
      {1, false, false, false},         {2, false, false, false},
      {3, false, false, false},         {7, false, false, false},
      {9, false, false, false},         {7, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "datatype " << c.datatype << " variable " << c.moduleVariable);
    setPins({pin("P", DR_IN, c.datatype, 0, c.moduleVariable)});
    host->setPinCount(1);
    AudioObject* audio = openAudio();
    ASSERT_NE(audio, nullptr);
    std::vector<refhost::Call> buffers;
    for (const auto& call : hostCalls(host->trace()))
      if (call.opcode == HOST_PIN_BUFFER) buffers.push_back(call);
    // Stops the test on a mismatch, since buffers[0] is read further down.
    ASSERT_EQ(buffers.size(), c.asksBuffer ? 1u : 0u);
    const TPPinState state = pinState(audio, 0);
    EXPECT_EQ(state.variable != nullptr, c.located);
    if (c.moduleVariable) {
      EXPECT_EQ(state.variableIsStorage, 0);
      EXPECT_EQ(state.storageWord, 0u);
    } else if (c.located) {
      EXPECT_EQ(state.variableIsStorage, 1);
    }
    if (c.asksBuffer) {
      EXPECT_EQ(buffers[0].index, 0);
      // The host's answer, the pointer kept in the pin's storage and the host's own view of the
      // buffer must be one address.
      EXPECT_EQ(reinterpret_cast<intptr_t>(state.storagePointer), buffers[0].result);
      EXPECT_EQ(state.storagePointer, audio->samples(0));
    }
  }
}

TEST_P(AudioTest, SecondOpenRebuildsThePins) {
  setPins({pin("In", DR_IN, DT_FLOAT, IO_REPEATING)});
  host->setPinCount(2);
  AudioObject* audio = openAudio();
  ASSERT_NE(audio, nullptr);
  // Pin 3 can only exist if the second open discards the two pins and binds afresh from the
  // repeating description.
  host->setPinCount(4);
  host->clearTrace();
  audio->open();
  EXPECT_EQ(hostOpcodes(host->trace()), (std::vector<int32_t>{TP_A_OPEN, HOST_PIN_COUNT}));
  EXPECT_EQ(pinCount(audio), 4);
  EXPECT_EQ(pinState(audio, 3).ownedByThis, 1);
}

TEST_P(AudioTest, CloseRunsCloseThenTheDestructorAndAnswers1) {
  AudioObject* audio = openAudio();
  ASSERT_NE(audio, nullptr);
  host->clearTrace();
  EXPECT_TRUE(audio->close());
  // The destructor reports through the host callback too, so the callback must still work after
  // the close hook has run.
  EXPECT_EQ(hostOpcodes(host->trace()), (std::vector<int32_t>{TP_A_CLOSE, TP_A_DESTROYED}));
  EXPECT_FALSE(audio->alive());
}

TEST_P(AudioTest, WithoutAHostCallbackEveryRequestAnswersZero) {
  setPins({pin("In", DR_IN, DT_FSAMPLE, IO_REPEATING)});
  // Calls the library directly with a null callback, so no host object wraps the record and each
  // call below goes through the record's own dispatcher pointer.
  void* record = library->makeModule(0, QN_OBJECT_AUDIO, nullptr, 0);
  ASSERT_NE(record, nullptr);
  auto* mod = static_cast<QNModStruct*>(record);
  mod->dispatcher(record, MOD_OPEN, 0, 0, nullptr, 0.0f);
  TPPinsState pins{};
  mod->dispatcher(record, MOD_OPCODE_12, 0, TP_CMD_PINS, &pins, 0.0f);
  // The description repeats, yet an unanswered count request reads as zero, so no pin is made.
  EXPECT_EQ(pins.count, 0);
  // Scheduling without a host schedules nothing and checks against clock 0.
  mod->dispatcher(record, MOD_OPCODE_12, 5, TP_CMD_CALL_AT_PLAIN, nullptr, 0.0f);
  EXPECT_EQ(mod->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_P(AudioTest, BareBaseDescribesNothingAndIdles) {
  auto makeBare = reinterpret_cast<TPMakeBareFn>(library->symbol("qnTestMakeBare"));
  ASSERT_NE(makeBare, nullptr);
  // Three pins are promised but the bare base has no description for them, so open and process
  // must cope with pins that stay unbound.
  host->setPinCount(3);
  AudioObject* audio =
      host->adoptAudio(makeBare(QN_OBJECT_AUDIO, &refhost::Host::callback, host->nextHandle()));
  ASSERT_NE(audio, nullptr);
  QNPinProperties p{};
  EXPECT_EQ(audio->dispatch(MOD_GET_PIN_PROPERTIES, 0, 0, &p), 0);
  audio->open();
  audio->process();
  for (int32_t opcode : {MOD_OPCODE_8, MOD_OPCODE_12}) EXPECT_EQ(audio->dispatch(opcode, 2, 3), 0);
  // The base's own hooks report nothing, which leaves the pin count request made by open as the
  // only call.
  EXPECT_EQ(hostOpcodes(host->trace()), std::vector<int32_t>{HOST_PIN_COUNT});
  EXPECT_TRUE(audio->close());
}

TEST_P(AudioTest, ManyObjectsComeAndGo) {
  setPins({pin("In", DR_IN, DT_FLOAT, IO_REPEATING)});
  host->setPinCount(8);
  // Tracing is off because the 200 rounds compare no calls and would only pile them up.
  host->setTracing(false);
  for (int round = 0; round < 200; ++round) {
    AudioObject* audio = openAudio();
    refhost::GuiObject* gui = host->createGui();
    ASSERT_TRUE(audio && gui);
    if (round % 2 == 0) audio->open();  // a second open replaces the pins
    gui->initialise(false);
    audio->process();
    EXPECT_TRUE(audio->close());
    EXPECT_TRUE(gui->close());
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AudioTest, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
}  // namespace qntest
