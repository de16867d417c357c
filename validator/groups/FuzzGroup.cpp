/*
 * Drives one module through a seeded run of legal calls with hostile numbers, then judges what was
 * gathered on the way. Nothing is judged step by step: the driver counts wrong answers, the host
 * counts faulty sample blocks and bad requests, and run reads these once the driver has finished.
 * The seed fixes the random choices, while the time budget may end the run before its full count
 * of steps.
 */
#include <cstring>

#include "GroupSupport.h"
#include "refhost/Text.h"
#include "refhost/Driver.h"

namespace qnval::fuzz_group {
namespace {

using refhost::Host;

CheckList checks;

const Check kNoAbortOrCrashUnderLegalDriving{checks, "no abort or crash under legal driving",
                                             "random legal calls with hostile numbers run to the end"};
const Check kAnswersWithinTheFormat{checks, "answers within the format",
                                    "no answer the format forbids under that driving"};
const Check kWritesUnderDriving{checks, "writes every output sample under that driving",
                                "every process call of that driving writes samples 0 to n-1 of every sample "
                                "output (as the samples group checks with its own inputs)"};
const Check kLeavesInputsUnderDriving{checks, "leaves its inputs as they were under that driving",
                                      "no process call of that driving changes a sample of an input's block"};
const Check kSeed{checks, "seed",
                  "the seed of this run, for --seed"};

void run(Context& c) {
  // Tracing is off: up to a million steps run here and nothing reads the trace.
  Subject subject = loadWithHost(c, false);
  if (!subject) return;
  Host& host = *subject.host;
  // Has to be on before the first step, since the two block checks at the end read the counts it
  // gathers.
  host.blockChecks.on = true;
  refhost::SeededEntropy entropy(c.options.seed);
  const int steps = scaled(c, 1000, 1000000);
  // Handed over before the first step, so that it precedes a crash the driving may cause.
  c.info(kSeed, std::to_string(c.options.seed) + " (replay with --seed " + std::to_string(c.options.seed) + ")");
  refhost::LegalDriver driver(host, entropy, 3);
  TimeBudget budget(c, 0.5);
  int ran = 0;
  for (; ran < steps && !budget.spent(); ++ran) driver.step();
  driver.finish();
  // Reaching this line is the proof, so the condition is plain true: a crash or abort would have
  // ended the process earlier. The detail is honest about a shortened run: 640 steps done of 1000
  // reads "640 steps (of 1000: ...".
  c.check(true, kNoAbortOrCrashUnderLegalDriving,
          std::to_string(ran) + " steps" +
              (ran < steps ? " (of " + std::to_string(steps) + ": the rest past half the time-out, " +
                                 refhost::fixedDecimal(budget.seconds(), 0) + " s)"
                           : ""));
  c.check(driver.wrongAnswers() == 0, kAnswersWithinTheFormat,
          driver.wrongAnswers() == 0 ? "" : std::to_string(driver.wrongAnswers()) + " unexpected answers");
  const Host::BlockChecks& b = host.blockChecks;
  // The fault text is built when the count is not zero, because without a faulty block there is no
  // first fault to tell.
  c.check(b.unwrittenBlocks == 0, kWritesUnderDriving,
          b.unwrittenBlocks == 0 ? "" : blockFault(host, b.unwritten, b.unwrittenBlocks, "did not write samples "));
  c.check(b.inputWrittenBlocks == 0, kLeavesInputsUnderDriving,
          b.inputWrittenBlocks == 0 ? "" : blockFault(host, b.inputWritten, b.inputWrittenBlocks, "wrote sample "));
  checkHostRequests(c, host);
}

const Group kGroup{80, "fuzz", "a legal host with hostile numbers, from a seed", checks, run};

}  // namespace

}  // namespace qnval::fuzz_group
