/*
 * Runs seeded random legal driving like a soak test, bounded both by a step count from the
 * strictness and by half the group's time-out. Whichever bound comes first ends the loop; the
 * driver then finishes, and its wrong answers and the host's recorded violations are judged.
 */
#include <cstring>

#include "GroupSupport.h"
#include "refhost/Text.h"
#include "refhost/Driver.h"

namespace qnval {
namespace {

using refhost::Host;

CheckList checks;

const Check kNoAbortOrCrashUnderLegalDriving{checks, "no abort or crash under legal driving",
                                             "random legal calls with hostile numbers run to the end"};
const Check kAnswersWithinTheFormat{checks, "answers within the format",
                                    "no answer the format forbids under that driving"};
const Check kSeed{checks, "seed",
                  "the seed of this run, for --seed"};

void run(Context& c) {
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  refhost::SeededEntropy entropy(c.options.seed);
  const int steps = scaled(c, 1000, 1000000);
  c.info(kSeed, std::to_string(c.options.seed) + " (replay with --seed " + std::to_string(c.options.seed) + ")");
  refhost::LegalDriver driver(host, entropy, 3);
  TimeBudget budget(c, 0.5);
  int ran = 0;
  // The budget reads the clock on every 64th call only, so up to 64 steps can still run after the
  // time is up.
  for (; ran < steps && !budget.spent(); ++ran) driver.step();
  driver.finish();
  // Passes by being reached. The detail tells a full run from a shortened one, so fewer steps on a
  // slow machine are visible but not a failure.
  c.check(true, kNoAbortOrCrashUnderLegalDriving,
          std::to_string(ran) + " steps" +
              (ran < steps ? " (of " + std::to_string(steps) + ": the rest past half the time-out, " +
                                 refhost::fixedDecimal(budget.seconds(), 0) + " s)"
                           : ""));
  c.check(driver.wrongAnswers() == 0, kAnswersWithinTheFormat,
          driver.wrongAnswers() == 0 ? "" : std::to_string(driver.wrongAnswers()) + " unexpected answers");
  checkHostRequests(c, host);
}

const Group kGroup{80, "fuzz", "a legal host with hostile numbers, from a seed", checks, run};

}  // namespace

}  // namespace qnval
