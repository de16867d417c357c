// The records as the host sees them: bytes at their offsets, identities, the
// exports' refusals.
#include <gtest/gtest.h>

#include <cstddef>

#include "TestSupport.h"

namespace qntest {
namespace {

using refhost::AudioObject;
using refhost::GuiObject;

class RecordsTest : public ModuleTest {};

// Offsets of the fields a host reads, from the records' own definitions
// (their values are pinned per target in QNRecords.h).
struct Offsets {
  std::size_t modHandle, modObject, modReserved0, modDispatcher, modProcess, modEvent,
      modReserved1, modRate, modBlock, modSize;
  std::size_t guiDispatcher, guiHandle, guiObject, guiReserved, guiSize;
};
constexpr Offsets kOffsets{offsetof(QNModStruct, host_handle), offsetof(QNModStruct, object),
                           offsetof(QNModStruct, reserved0),   offsetof(QNModStruct, dispatcher),
                           offsetof(QNModStruct, process),     offsetof(QNModStruct, event_handler),
                           offsetof(QNModStruct, reserved1),   offsetof(QNModStruct, sample_rate),
                           offsetof(QNModStruct, block_size),  sizeof(QNModStruct),
                           offsetof(QNGuiStruct, dispatcher),  offsetof(QNGuiStruct, host_handle),
                           offsetof(QNGuiStruct, object),      offsetof(QNGuiStruct, reserved),
                           sizeof(QNGuiStruct)};

TEST_P(RecordsTest, AudioRecordHoldsItsFieldsAtTheirOffsets) {
  void* record = library->makeModule(0, QN_OBJECT_AUDIO, &refhost::Host::callback, 0x1234);
  ASSERT_NE(record, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(record);
  // "QNPL" most significant byte first: 4C 50 4E 51 in memory order.
  EXPECT_EQ(bytes[0], 0x4C);
  EXPECT_EQ(bytes[1], 0x50);
  EXPECT_EQ(bytes[2], 0x4E);
  EXPECT_EQ(bytes[3], 0x51);
  EXPECT_EQ(bytesAt<int32_t>(record, 4), 1);
  EXPECT_EQ(bytesAt<intptr_t>(record, kOffsets.modHandle), 0x1234);
  void* object = bytesAt<void*>(record, kOffsets.modObject);
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(bytesAt<uint32_t>(record, kOffsets.modReserved0), 0u);
  EXPECT_NE(bytesAt<void*>(record, kOffsets.modDispatcher), nullptr);
  EXPECT_NE(bytesAt<void*>(record, kOffsets.modProcess), nullptr);
  EXPECT_NE(bytesAt<void*>(record, kOffsets.modEvent), nullptr);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(bytesAt<uint32_t>(record, kOffsets.modReserved1 + 4 * k), 0u) << k;
  EXPECT_EQ(bytesAt<float>(record, kOffsets.modRate), 44100.0f);
  EXPECT_EQ(bytesAt<int32_t>(record, kOffsets.modBlock), 1024);
  // The record's bytes as the format counts them: the host's 32-bit layout,
  // and the 64-bit one its rule (every word widened) gives.
  EXPECT_EQ(kOffsets.modSize, sizeof(void*) == 4 ? 56u : 80u);
  EXPECT_EQ(kOffsets.modBlock + sizeof(int32_t), kOffsets.modSize);  // block_size ends it

  // The initial process function does nothing and calls nobody.
  auto* mod = static_cast<QNModStruct*>(record);
  mod->process(mod->object);
  EXPECT_EQ(mod->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_P(RecordsTest, GuiRecordHoldsItsFieldsAtTheirOffsets) {
  void* record = library->makeModule(0, QN_OBJECT_GUI, &refhost::Host::callback, 0x5678);
  ASSERT_NE(record, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(record);
  EXPECT_EQ(bytes[0], 0x4D);
  EXPECT_EQ(bytes[1], 0x50);
  EXPECT_EQ(bytes[2], 0x4E);
  EXPECT_EQ(bytes[3], 0x51);
  EXPECT_EQ(bytesAt<int32_t>(record, 4), 1);
  EXPECT_NE(bytesAt<void*>(record, kOffsets.guiDispatcher), nullptr);
  EXPECT_EQ(bytesAt<intptr_t>(record, kOffsets.guiHandle), 0x5678);
  EXPECT_NE(bytesAt<void*>(record, kOffsets.guiObject), nullptr);
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_EQ(bytesAt<uint32_t>(record, kOffsets.guiReserved + 4 * k), 0u) << k;
  EXPECT_EQ(sizeof(QNGuiStruct), kOffsets.guiSize);
  auto* gui = static_cast<QNGuiStruct*>(record);
  EXPECT_EQ(gui->dispatcher(record, GUI_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_P(RecordsTest, ObjectsHaveTheirOwnRecordsAndShareTheEntries) {
  AudioObject* a = host->createAudio();
  AudioObject* b = host->createAudio();
  GuiObject* g = host->createGui();
  GuiObject* h = host->createGui();
  ASSERT_TRUE(a && b && g && h);
  EXPECT_NE(a->record(), b->record());
  EXPECT_NE(a->audioRecord()->object, b->audioRecord()->object);
  EXPECT_EQ(a->audioRecord()->dispatcher, b->audioRecord()->dispatcher);
  EXPECT_EQ(a->audioRecord()->event_handler, b->audioRecord()->event_handler);
  EXPECT_EQ(a->audioRecord()->process, b->audioRecord()->process);
  EXPECT_NE(g->record(), h->record());
  EXPECT_NE(g->guiRecord()->object, h->guiRecord()->object);
  EXPECT_EQ(g->guiRecord()->dispatcher, h->guiRecord()->dispatcher);
  // Nothing reaches the host while objects are made.
  EXPECT_TRUE(hostCalls(host->trace()).empty());
}

TEST_P(RecordsTest, MakeModuleRefusesOtherIndicesAndTypes) {
  const struct {
    int32_t index, type;
  } refused[] = {{0, 0}, {0, 3}, {0, -1}, {1, 1}, {1, 2}, {-1, 1}};
  for (const auto& c : refused)
    EXPECT_EQ(library->makeModule(c.index, c.type, &refhost::Host::callback, 0), nullptr)
        << c.index << "," << c.type;
}

// The records header compiles as C, and a C compiler lays the records out
// as this C++ one does.
extern "C" std::size_t qnRecordSizeInC(int record);

TEST(RecordsInCTest, TheSameSizesInC) {
  const std::size_t sizes[] = {sizeof(QNModuleProperties), sizeof(QNModStruct), sizeof(QNGuiStruct),
                               sizeof(QNPinProperties),    sizeof(QNTimedEvent), sizeof(QNProcessInfo)};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(qnRecordSizeInC(k), sizes[k]) << "record " << k;
}

INSTANTIATE_TEST_SUITE_P(Builds, RecordsTest, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
}  // namespace qntest
