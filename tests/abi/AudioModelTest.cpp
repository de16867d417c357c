// The reference host's audio model, seen from a module: what each block
// holds, when the clock and the buffer start move, where events split a
// block, and which writes outside a block it finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "TestSupport.h"

namespace qntest {
namespace {

using refhost::AudioObject;
using refhost::Call;
using refhost::Entry;
using refhost::kBufferLength;

class AudioModelTest : public ModuleTest {
 protected:
  // Audio-side pin 0 "In", 1 "Out", with a GUI-only pin between them.
  AudioObject* openCopier(int32_t stray = 0) {
    setPins({pin("In", DR_IN, DT_FSAMPLE, 0), pin("Gui", DR_IN, DT_BOOL, IO_UI_COMMUNICATION),
             pin("Out", DR_OUT, DT_FSAMPLE, 0)});
    AudioObject* audio = openAudio();
    if (audio != nullptr) audio->dispatch(MOD_OPCODE_12, stray, TP_CMD_PROCESS_COPY);
    host->clearTrace();
    return audio;
  }
  // The input at each clock: the clock itself, as a float.
  static void ramp(int32_t, uint32_t clock, float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) samples[k] = static_cast<float>(clock + static_cast<uint32_t>(k));
  }
  // (block size, clock) of each process call, and the announced sizes.
  struct Seen {
    std::vector<std::pair<int32_t, uint32_t>> blocks;
    std::vector<int32_t> announced;
  };
  Seen seen() const {
    Seen s;
    for (const Call& c : host->trace()) {
      if (c.toHost() && c.opcode == TP_A_BLOCK) s.blocks.emplace_back(c.index, static_cast<uint32_t>(c.value));
      if (c.entry == Entry::Dispatcher && c.opcode == MOD_BLOCK_SIZE) s.announced.push_back(c.value);
    }
    return s;
  }
};

TEST_P(AudioModelTest, BlocksCarryTheirSamplesAndTheirClock) {
  AudioObject* audio = openCopier();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(500);
  std::map<uint32_t, float> out;
  audio->run(3000, 1024, ramp, [&](int32_t pin, uint32_t clock, const float* samples, int32_t n) {
    EXPECT_EQ(pin, 1);
    for (int32_t k = 0; k < n; ++k) out[clock + static_cast<uint32_t>(k)] = samples[k];
  });
  const Seen s = seen();
  EXPECT_EQ(s.blocks, (std::vector<std::pair<int32_t, uint32_t>>{{1024, 500}, {1024, 1524}, {952, 2548}}));
  EXPECT_EQ(s.announced, std::vector<int32_t>{952});  // 1024 is the record's own size
  ASSERT_EQ(out.size(), 3000u);
  for (const auto& [clock, sample] : out) ASSERT_EQ(sample, 2.0f * static_cast<float>(clock)) << clock;
  EXPECT_EQ(host->sampleClock(), 3500u);
  EXPECT_EQ(audio->bufferStart, 2548u);
  EXPECT_EQ(audio->strayWriteCount(), 0);
}

TEST_P(AudioModelTest, GetSampleFollowsTheBlocksPastTheBufferLength) {
  AudioObject* audio = openCopier();
  ASSERT_NE(audio, nullptr);
  audio->run(12 * 1024, 1024, ramp);  // more samples than a buffer holds
  int blocks = 0;
  for (const Call& c : host->trace()) {
    if (!c.toHost() || c.opcode != TP_A_BLOCK) continue;
    float first;
    const auto bits = static_cast<uint32_t>(c.ptr);
    std::memcpy(&first, &bits, sizeof first);
    EXPECT_EQ(first, static_cast<float>(static_cast<uint32_t>(c.value))) << c.value;
    ++blocks;
  }
  EXPECT_EQ(blocks, 12);
}

TEST_P(AudioModelTest, AnEventSplitsItsBlock) {
  AudioObject* audio = openCopier();
  ASSERT_NE(audio, nullptr);
  audio->dispatch(MOD_OPCODE_12, 1500, TP_CMD_CALL_AT_PLAIN);
  host->clearTrace();
  audio->run(3000, 1024, ramp);
  std::vector<std::string> order;
  for (const Call& c : host->trace()) {
    if (c.toHost() && c.opcode == TP_A_BLOCK) order.push_back("block " + std::to_string(c.value) + "+" + std::to_string(c.index));
    if (c.toHost() && c.opcode == TP_A_TICK_PLAIN) order.push_back("tick");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"block 0+1024", "block 1024+476", "tick", "block 1500+1024",
                                             "block 2524+476"}));
}

TEST_P(AudioModelTest, TheClockCrossesTheWrapInsideABlock) {
  AudioObject* audio = openCopier();
  ASSERT_NE(audio, nullptr);
  host->setSampleClock(0xFFFFFF00u);
  audio->dispatch(MOD_OPCODE_12, 0x80, TP_CMD_CALL_AT_PLAIN);  // after the wrap
  host->clearTrace();
  std::map<uint32_t, float> out;
  audio->run(1024, 1024, ramp, [&](int32_t, uint32_t clock, const float* samples, int32_t n) {
    for (int32_t k = 0; k < n; ++k) out[clock + static_cast<uint32_t>(k)] = samples[k];
  });
  EXPECT_EQ(seen().blocks, (std::vector<std::pair<int32_t, uint32_t>>{{384, 0xFFFFFF00u}, {640, 0x80u}}));
  EXPECT_EQ(out.size(), 1024u);
  EXPECT_EQ(out[0x7Fu], 2.0f * 127.0f);  // the ramp wraps with the clock
}

TEST_P(AudioModelTest, BlockSizesStayWithinTheBuffers) {
  AudioObject* audio = openCopier();
  ASSERT_NE(audio, nullptr);
  audio->run(3 * kBufferLength, 1 << 20, ramp);
  const Seen s = seen();
  ASSERT_EQ(s.blocks.size(), 3u);
  EXPECT_EQ(s.blocks[0].first, kBufferLength);
  EXPECT_EQ(s.announced, std::vector<int32_t>{kBufferLength});
}

TEST_P(AudioModelTest, AWriteOnePastTheBlockIsFound) {
  AudioObject* audio = openCopier(1);
  ASSERT_NE(audio, nullptr);
  audio->run(2048, 1024, ramp);
  ASSERT_EQ(audio->strayWriteCount(), 2);
  const refhost::StrayWrite& w = audio->strayWrites()[1];
  EXPECT_EQ(w.pin, 1);
  EXPECT_EQ(w.at, 1024);
  EXPECT_EQ(w.block, 1024);
  EXPECT_EQ(w.clock, 1024u);
}

// A write anywhere past the block is found, whatever block came before:
// once an object has run a few blocks the host compares only the pages
// past the block that something wrote, so
// a write on each page beyond, on the block's own last page and at the
// buffer's last sample is each one stray write, and the next block is clean.
TEST_P(AudioModelTest, AWriteAnywherePastTheBlockIsFound) {
  const int32_t blocks[] = {1, 16, 17, 1000, 1024, 1040, 1041, 4096, 8191};
  for (int32_t block : blocks) {
    std::vector<int32_t> targets{block + 1, kBufferLength - 1};
    for (int32_t at = 1024; at < kBufferLength; at += 1024) targets.push_back(std::max(at - 9, block + 1));
    for (int32_t at : targets) {
      if (at < 2 || at <= block || at >= kBufferLength) continue;
      SCOPED_TRACE(testing::Message() << "block " << block << ", write at " << at);
      AudioObject* audio = openCopier(0);
      ASSERT_NE(audio, nullptr);
      // Blocks before, without a write: enough for the pages to be watched.
      audio->run(static_cast<uint64_t>(block) * 40, block, ramp);
      audio->dispatch(MOD_OPCODE_12, at, TP_CMD_PROCESS_COPY);
      audio->run(static_cast<uint64_t>(block), block, ramp);
      ASSERT_EQ(audio->strayWriteCount(), 1);
      EXPECT_EQ(audio->strayWrites()[0].pin, 1);
      EXPECT_EQ(audio->strayWrites()[0].at, at);
      audio->dispatch(MOD_OPCODE_12, 0, TP_CMD_PROCESS_COPY);
      audio->run(static_cast<uint64_t>(block) * 2, block, ramp);
      audio->run(1024, 1024, ramp);
      EXPECT_EQ(audio->strayWriteCount(), 1);
      EXPECT_TRUE(audio->close());
    }
  }
}

// A closed object's events are never delivered, whenever the host lets go
// of the object itself; the others' keep their turn.
TEST_P(AudioModelTest, AClosedObjectsEventsGoAndTheOthersStay) {
  AudioObject* gone = openCopier();
  AudioObject* kept = openAudio();
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(kept, nullptr);
  gone->dispatch(MOD_OPCODE_12, 100, TP_CMD_CALL_AT_PLAIN);
  kept->dispatch(MOD_OPCODE_12, 200, TP_CMD_CALL_AT_PLAIN);
  gone->dispatch(MOD_OPCODE_12, 300, TP_CMD_CALL_AT_PLAIN);
  ASSERT_TRUE(gone->close());
  host->collect();
  host->clearTrace();
  kept->run(1024, 1024, ramp);
  std::vector<int> ticks;
  for (const Call& c : host->trace())
    if (c.toHost() && c.opcode == TP_A_TICK_PLAIN) ticks.push_back(c.object);
  EXPECT_EQ(ticks, std::vector<int>{kept->id()});
  EXPECT_TRUE(kept->pendingEvents().empty());
}

// Closing an object costs its own pending events, not everyone's: with a
// million events pending for another object, opening and closing objects
// takes about as long as with none (it took some 100 times as long when
// every close went through all of them). Times are compared, never pinned.
TEST_P(AudioModelTest, ClosingDoesNotGoThroughTheOthersEvents) {
  openCopier();
  AudioObject* busy = openAudio();
  ASSERT_NE(busy, nullptr);
  auto cycles = [&] {
    double least = 1e9;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < 300; ++k) {
        AudioObject* a = openAudio();
        if (a == nullptr || !a->close()) return -1.0;
      }
      host->collect();
      least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return least;
  };
  const double alone = cycles();
  for (uint32_t k = 0; k + 1 < refhost::Host::kEventsKept; ++k)
    host->post(*busy, QNTimedEvent{1u << 30, EV_TYPE2, 0, 0, 0, 0});
  const double crowded = cycles();
  ASSERT_GT(alone, 0.0);
  EXPECT_LT(crowded, 10 * alone + 0.05) << "alone " << alone << " s, with a million pending " << crowded << " s";
  EXPECT_EQ(busy->pendingEvents().size(), refhost::Host::kEventsKept - 1);
}

// Past the cap an event is refused and told once; it must not be kept
// anyway, or a module that doubles its events takes the memory after all.
TEST_P(AudioModelTest, EventsPastTheCapAreToldAndNotScheduled) {
  AudioObject* audio = openCopier();
  ASSERT_NE(audio, nullptr);
  const refhost::Host::Violations before = host->violations();
  for (uint32_t k = 0; k < refhost::Host::kEventsKept + 3; ++k)
    host->post(*audio, QNTimedEvent{1u << 30, EV_TYPE2, 0, 0, 0, 0});
  EXPECT_EQ(audio->pendingEvents().size(), refhost::Host::kEventsKept);
  EXPECT_EQ(host->violations().count, before.count + 3);
  ASSERT_EQ(host->violations().first.size(), before.first.size() + 1);
  EXPECT_NE(host->violations().first.back().find("events pending at once: the rest were not scheduled"),
            std::string::npos);
}

// A closed object's events are never delivered, and no longer count
// against the cap: the others may schedule as many as before.
TEST_P(AudioModelTest, AClosedObjectsEventsLeaveRoomForOthers) {
  AudioObject* other = openCopier();
  AudioObject* closing = openAudio();
  ASSERT_TRUE(other && closing);
  for (uint32_t k = 0; k + 1 < refhost::Host::kEventsKept; ++k)
    host->post(*closing, QNTimedEvent{1u << 30, EV_TYPE2, 0, 0, 0, 0});
  ASSERT_TRUE(closing->close());
  const int before = host->violations().count;
  for (int k = 0; k < 10; ++k) host->post(*other, QNTimedEvent{1u << 30, EV_TYPE2, 0, 0, 0, 0});
  EXPECT_EQ(other->pendingEvents().size(), 10u);
  EXPECT_EQ(host->violations().count, before);
}

// One sample before the buffer lies in the guard that the memory checkers
// watch: under them the write is theirs to report.
#if !defined(__SANITIZE_ADDRESS__)
TEST_P(AudioModelTest, AWriteOneBeforeTheBlockIsFound) {
  AudioObject* audio = openCopier(-1);
  ASSERT_NE(audio, nullptr);
  audio->run(1024, 1024, ramp);
  ASSERT_EQ(audio->strayWriteCount(), 1);
  EXPECT_EQ(audio->strayWrites()[0].at, -1);
}

// The guard past the buffer's end shares the buffer's last page.
TEST_P(AudioModelTest, AWriteIntoTheGuardPastTheBufferIsFound) {
  AudioObject* audio = openCopier(kBufferLength + 15);
  ASSERT_NE(audio, nullptr);
  audio->run(2048, 1024, ramp);
  ASSERT_EQ(audio->strayWriteCount(), 2);
  EXPECT_EQ(audio->strayWrites()[1].at, kBufferLength + 15);
}
#endif

INSTANTIATE_TEST_SUITE_P(Builds, AudioModelTest, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
}  // namespace qntest
