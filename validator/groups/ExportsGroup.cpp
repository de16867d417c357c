/*
 * Calls the module's two entry points through the loaded library, with no reference host in
 * between, and judges the raw answers. Module 0 is described first, and its fields are judged if
 * that call answered 1. Then come indices and types that must be refused; wrong acceptances are
 * gathered in a list, so that one failed check names them together. The calling-convention check
 * comes last, after the calls it is to cover.
 */
#include <cstring>

#include "GroupSupport.h"

namespace qnval::exports_group {
namespace {

using refhost::Host;
using refhost::Library;

CheckList checks;

const Check kGetModuleProperties0Answers1{checks, "getModuleProperties(0) answers 1",
                                          "module 0 is described, with the answer 1"};
const Check kModuleTextsAreNotNull{checks, "module texts are not null",
                                   "name, id and about of module 0 are texts"};
const Check kSdkVersionIs2230{checks, "sdk_version is 2230",
                              "the description carries the SDK version 2230"};
const Check kGetModulePropertiesRefusesOtherIndices{checks, "getModuleProperties refuses other indices",
                                                    "indices 1, 2, -1 and the int32 extremes answer 0"};
const Check kMakeModuleRefusesABadIndexOrType{checks, "makeModule refuses a bad index or type",
                                              "a module index other than 0, or a type other than 1 and 2, makes no object"};
const Check kModule{checks, "module",
                    "the module's name and id"};

void run(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;

  QNModuleProperties p;
  // Zeroed first, so that a text the module leaves unset reads as null and fails the check below
  // instead of being a stray pointer.
  std::memset(&p, 0, sizeof p);
  const int32_t described = library->describe(0, &p);
  if (c.check(described == 1, kGetModuleProperties0Answers1, "answered " + std::to_string(described))) {
    c.check(p.name != nullptr && p.id != nullptr && p.about != nullptr, kModuleTextsAreNotNull,
            std::string(p.name == nullptr ? "name " : "") + (p.id == nullptr ? "id " : "") +
                (p.about == nullptr ? "about" : ""));
    c.check(p.sdk_version == QN_SDK_VERSION, kSdkVersionIs2230, "found " + std::to_string(p.sdk_version));
    // The null check above does not end the branch when it fails, so each pointer is tested again
    // before it is read.
    if (p.name != nullptr) c.info(kModule, std::string(p.name) + (p.id != nullptr ? std::string(", id ") + p.id : ""));
  }
  std::string accepted;
  // The neighbours of 0 and both ends of the range: a module that tests just for index > 0 would
  // still accept -1 and INT32_MIN.
  for (int32_t index : {1, 2, -1, INT32_MAX, INT32_MIN}) {
    QNModuleProperties q;
    std::memset(&q, 0, sizeof q);
    if (library->describe(index, &q) != 0) listAdd(accepted, std::to_string(index));
  }
  c.check(accepted.empty(), kGetModulePropertiesRefusesOtherIndices, accepted.empty() ? "" : "accepted " + accepted);

  std::string made;
  // Pairs of index and type. The first three pair a valid type with a bad index, the other four
  // pair index 0 with a bad type, so each refusal has a single cause.
  const int32_t refused[][2] = {{1, 1}, {1, 2}, {-1, 1}, {0, 0}, {0, 3}, {0, -1}, {0, 100}};
  for (const auto& r : refused) {
    void* record = library->make(r[0], r[1], &Host::callback, 0);
    if (record != nullptr) listAdd(made, "(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ")");
  }
  c.check(made.empty(), kMakeModuleRefusesABadIndexOrType, made.empty() ? "" : "made objects for " + made);
  // No host was made here, so the null leaves just the breaks the library recorded.
  checkConvention(c, *library, nullptr);
}

const Group kGroup{10, "exports", "the two entry points and their refusals", checks, run};

}  // namespace

}  // namespace qnval::exports_group
