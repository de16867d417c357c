// The host's two ways of answering a request, the traced one and the fast
// lane (untraced, no interceptor), answer every request of the format alike:
// the same result, the same effect on the object, the same violation told.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "refhost/Requests.h"

namespace qntest {
namespace {

using refhost::Request;
using refhost::Side;

class LanesTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    setPins({pin("In", DR_IN, DT_FSAMPLE, 0), pin("Level", DR_IN, DT_FLOAT, 0),
             pin("Count", DR_OUT, DT_INT32, IO_UI_COMMUNICATION)});
    host->setPinCount(2);
    audio = openAudio();
    gui = host->createGui();
    ASSERT_TRUE(audio != nullptr && gui != nullptr);
    audio->samples(0);  // made, as open makes the buffers a module asks for
    gui->opcode20Answer = 5;
  }

  // What one request did: its answer (an address as what it points at)
  // and what it left behind.
  struct Outcome {
    intptr_t result = 0;
    std::string pointedAt, texts, slots;
    std::size_t pending = 0;
    int violations = 0;
  };

  Outcome send(bool traced, const Request& request, int32_t index, bool nullPointer) {
    host->setTracing(traced);
    refhost::Object* object = request.side == Side::Audio ? static_cast<refhost::Object*>(audio) : gui;
    const bool gui_ = request.side == Side::Gui;
    gui->texts[index] = "before";
    gui->wideTexts[index] = u"wide";
    uint32_t slot = 0;
    char16_t wide[8] = {};
    QNTimedEvent event{0, EV_PIN_STATUS, 0, 0, 0, 0};
    void* ptr = nullptr;
    int32_t value = 7;
    if (!nullPointer) {
      ptr = &slot;
      if (gui_ && request.opcode == GUI_HOST_WRITE_PIN_TEXT) ptr = const_cast<char*>("after");
      if (gui_ && request.opcode == GUI_HOST_READ_PIN_WIDE_TEXT) ptr = wide, value = 8;
      if (!gui_ && request.opcode == HOST_ADD_EVENT) ptr = &event;
    }
    const int before = host->violations().count;
    Outcome out;
    out.result = refhost::Host::callback(object->record(), request.opcode, index, value, ptr, 0.25f);
    if (out.result != 0 && gui_ && request.opcode == GUI_HOST_READ_PIN_TEXT)
      out.pointedAt = reinterpret_cast<const char*>(out.result);
    if (out.result != 0 && !gui_ && request.opcode == HOST_PIN_BUFFER)
      out.pointedAt = out.result == reinterpret_cast<intptr_t>(audio->samples(index)) ? "its buffer" : "elsewhere";
    if (!out.pointedAt.empty()) out.result = 1;
    out.texts = gui->texts[index] + "|";
    for (char16_t unit : wide) out.texts += std::to_string(unit) + " ";
    out.slots = std::to_string(slot);
    for (int32_t k = 0; k < 3; ++k) out.slots += " " + std::to_string(gui->slot(k));
    out.pending = audio->pendingEvents().size();
    out.violations = host->violations().count - before;
    return out;
  }

  refhost::AudioObject* audio = nullptr;
  refhost::GuiObject* gui = nullptr;
};

TEST_P(LanesTest, EveryRequestIsAnsweredAlikeTracedOrNot) {
  for (const Request& request : refhost::kRequests)
    for (int32_t index : {0, 1, 2, -1, 3, 1 << 30})
      for (bool nullPointer : {false, true}) {
        SCOPED_TRACE(testing::Message() << request.name << ", pin " << index << (nullPointer ? ", null" : ""));
        const Outcome traced = send(true, request, index, nullPointer);
        const Outcome fast = send(false, request, index, nullPointer);
        EXPECT_EQ(fast.result, traced.result);
        EXPECT_EQ(fast.pointedAt, traced.pointedAt);
        EXPECT_EQ(fast.texts, traced.texts);
        EXPECT_EQ(fast.slots, traced.slots);
        EXPECT_EQ(fast.violations, traced.violations);
        // Each lane's event is kept (and only a well-formed one).
        const bool scheduled = request.side == Side::Audio && request.opcode == HOST_ADD_EVENT && !nullPointer;
        EXPECT_EQ(fast.pending - traced.pending, scheduled ? 1u : 0u);
      }
}

INSTANTIATE_TEST_SUITE_P(Builds, LanesTest, ::testing::ValuesIn(kVariants), variantName);

}  // namespace
}  // namespace qntest
