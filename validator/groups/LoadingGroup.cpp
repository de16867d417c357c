/*
 * Loads the library under test again and again, asks it each time to describe index 0, and checks
 * that the two steps together average under 500 ms. The unique_ptr lives inside the loop, so each
 * pass destroys its library before the next load begins.
 */
#include <chrono>
#include <cstdio>
#include <cstring>

#include "GroupSupport.h"
#include "refhost/Text.h"

namespace qnval::loading_group {
namespace {

using refhost::Library;

CheckList checks;

const Check kLibraryLoadsWithEverySymbolResolved{checks, "library loads with every symbol resolved",
                                                 "the library loads with every import resolved at once"};
const Check kLoadAndDescriptionAreQuick{checks, "load and description are quick",
                                        "loading and describing take under 500 ms on average"};

void run(Context& c) {
  const int loads = scaled(c, 3, 50);
  double total = 0;
  for (int k = 0; k < loads; ++k) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<Library> library = Library::load(c.options.file, error);
    if (!library) {
      // One failed load ends the group here, so the timing check gets no result.
      c.check(false, kLibraryLoadsWithEverySymbolResolved, error);
      return;
    }
    QNModuleProperties p;
    std::memset(&p, 0, sizeof p);
    library->describe(0, &p);
    // Read before the library is destroyed, so its destruction is not timed; passes of 100, 200
    // and 300 ms give a mean of 200.
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  c.check(true, kLibraryLoadsWithEverySymbolResolved);
  const double mean = total / loads;
  c.check(mean < 500.0, kLoadAndDescriptionAreQuick,
          refhost::fixedDecimal(mean, 3) + " ms on average over " + std::to_string(loads) + " loads");
}

const Group kGroup{100, "loading", "loading and describing, timed", checks, run};

}  // namespace

}  // namespace qnval::loading_group
