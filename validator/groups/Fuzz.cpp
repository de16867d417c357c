/*
 * Drives the module with random but legal calls drawn from the seed in the options, then judges
 * the number of wrong answers the driver counted. The same seed and strictness ask for the same
 * number of steps, which is what makes a replay possible.
 */
#include <cstring>

#include "Common.h"
#include "Groups.h"
#include "qnhost/Driver.h"

namespace qnval {
namespace {

using qnhost::Host;
using qnhost::Library;

CheckList checks;

const Check kNoAbortOrCrashUnderLegalDriving{checks, "no abort or crash under legal driving",
                                             "random legal calls with hostile numbers run to the end"};
const Check kAnswersWithinTheFormat{checks, "answers within the format",
                                    "no answer the format forbids under that driving"};
const Check kSeed{checks, "seed",
                  "the seed of this run, for --seed"};

void run(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  host.setTracing(false);
  qnhost::SeededEntropy entropy(c.options.seed);
  // Strictness 1 gives 1000 steps, 5 gives 198333 and 10 gives 1000000.
  const int steps = scaled(c, 1000, 1000000);
  c.info(kSeed, std::to_string(c.options.seed) + " (replay with --seed " + std::to_string(c.options.seed) + ")");
  qnhost::LegalDriver driver(host, entropy, 3);
  for (int k = 0; k < steps; ++k) driver.step();
  driver.finish();
  // Reaching this line is the pass: a crash or abort in the steps or in finish would have ended
  // the process earlier.
  c.check(true, kNoAbortOrCrashUnderLegalDriving, std::to_string(steps) + " steps");
  c.check(driver.wrongAnswers() == 0, kAnswersWithinTheFormat,
          driver.wrongAnswers() == 0 ? "" : std::to_string(driver.wrongAnswers()) + " unexpected answers");
  checkHostRequests(c, host);
}

}  // namespace

const Group& fuzzGroup() {
  static const Group group{"fuzz", "a legal host with hostile numbers, from a seed", checks, run};
  return group;
}

}  // namespace qnval
