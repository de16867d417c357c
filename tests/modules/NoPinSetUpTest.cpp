// Both modules describe only user-interface pins, so their audio objects
// set up no pin, whatever pin count the host answers: each pin the base
// allocates stays as constructed (no module, no variable). Linked with one
// module's logic library at a time.
#include <gtest/gtest.h>

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModule_base.h"
#include "qn_sdk2/QNPin.h"
#include "refhost/Host.h"

namespace {

TEST(NoPinSetUpTest, OpenSetsUpNoPinWhateverTheCount) {
  auto library = refhost::Library::inProcess(&getModuleProperties, &makeModule, "module");
  for (int32_t count : {0, 1, 5, 6, 7, 8, 9, 64}) {
    SCOPED_TRACE(count);
    refhost::Host host(*library);
    host.setPinCount(count);
    refhost::AudioObject* audio = host.createAudio();
    ASSERT_NE(audio, nullptr);
    audio->open();
    auto* base = static_cast<QNModule_base*>(audio->audioRecord()->object);
    ASSERT_EQ(base->getPinCount(), count);
    for (int32_t i = 0; i < count; ++i) {
      QNPin* pin = base->getPin(i);
      EXPECT_EQ(pin->getModule(), nullptr) << "pin " << i << " was bound";
      EXPECT_EQ(pin->getVariable(), nullptr) << "pin " << i;
      EXPECT_EQ(pin->getIndex(), 0) << "pin " << i;
    }
    EXPECT_TRUE(audio->close());
  }
}

}  // namespace
