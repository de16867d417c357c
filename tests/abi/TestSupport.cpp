/*
 * Loads one build of the test module and pairs it with a reference host. SetUp loads the library,
 * looks up its pin setter and starts with an empty pin list. A test that needs pins calls setPins
 * before it creates objects, since that call discards the host. The free functions build pin
 * descriptions, name the builds and read exit statuses.
 */
#include "TestSupport.h"

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#endif

namespace qntest {

const Variant kVariants[2] = {
    {"qn_test_module2.qnm", 2, true},
    {"qn_test_module4.qnm", 4, false},
};

std::string variantName(const ::testing::TestParamInfo<Variant>& info) {
  return info.param.form == 2 ? "TwoWordAsserting" : "FourWordQuiet";
}

QNPinProperties pin(const char* name, int32_t direction, int32_t datatype, int32_t flags,
                    bool moduleVariable) {
  QNPinProperties p;
  std::memset(&p, 0, sizeof p);
  p.name = name;
  p.direction = direction;
  p.datatype = datatype;
  p.flags = flags;
  // Any non-null value asks the module to supply a variable of its own.
  static int32_t marker;
  p.module_variable = moduleVariable ? &marker : nullptr;
  return p;
}

bool abortedByAssertion(int status) {
#if defined(_WIN32)
  return status == 3;
#else
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
#endif
}

void ModuleTest::SetUp() {
  std::string error;
  library = refhost::Library::load(refhost::executableDirectory() + GetParam().file, error);
  ASSERT_TRUE(library) << error;
  setPinsFn = reinterpret_cast<TPSetPinsFn>(library->symbol("qnTestSetPins"));
  ASSERT_NE(setPinsFn, nullptr);
  setPins({});
}

void ModuleTest::setPins(const std::vector<QNPinProperties>& pins) {
  // The old host goes while the list it was made with is still in place; the new one is built only
  // after the list has changed.
  host.reset();
  setPinsFn(pins.data(), static_cast<int32_t>(pins.size()));
  host = std::make_unique<refhost::Host>(*library);
}

refhost::AudioObject* ModuleTest::openAudio() {
  refhost::AudioObject* audio = host->createAudio();
  if (audio != nullptr) audio->open();
  return audio;
}

}  // namespace qntest
