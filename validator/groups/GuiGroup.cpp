/*
 * Puts one GUI object through its dispatcher: the opcodes of the table, a change of each pin,
 * opcodes outside the table, and finally random pin changes while the host echoes writes back. The
 * first three passes gather unexpected answers in lists, so one failure does not hide the next.
 * The echo pass ignores the answers and asks whether the object is still alive. Closing and the
 * host's own findings come last.
 */
#include <algorithm>
#include <cstring>

#include "GroupSupport.h"
#include "refhost/Driver.h"

namespace qnval::gui_group {
namespace {

using refhost::Call;
using refhost::GuiObject;
using refhost::Host;

CheckList checks;

const Check kOpcodes0To12Answered{checks, "opcodes 0 to 12 answered",
                                  "every opcode of the table answers what the format allows"};
const Check kPinChangesAnswer0{checks, "pin changes answer 0",
                               "opcode 7 answers 0 for every pin"};
const Check kOpcodesOutsideTheTableAnswer0{checks, "opcodes outside the table answer 0",
                                           "opcodes the dispatcher does not have answer 0"};
const Check kReEntryThroughEchoedWrites{checks, "re-entry through echoed writes",
                                        "the object survives every write coming back as a change before it returns"};

void run(Context& c) {
  Subject subject = loadWithHost(c);
  if (!subject) return;
  Host& host = *subject.host;
  GuiObject* g = host.createGui();
  if (!c.check(g != nullptr, kMakesGuiObjects)) return;
  // Gives opcodes that use their pointer argument real, zeroed memory to work on.
  std::vector<unsigned char> scratch(4096, 0);
  std::string wrong;
  if (g->dispatch(GUI_INITIALISE, 0) != 0) listAdd(wrong, "0");
  if (g->dispatch(GUI_INITIALISE, 1) != 0) listAdd(wrong, "0 (true)");
  for (int32_t op = 2; op <= 12; ++op) {
    // Left to the loop below, which gives it real pin indices and has a check of its own.
    if (op == GUI_PIN_VALUE_CHANGED) continue;
    const intptr_t r = g->dispatch(op, 0, 0, scratch.data(), 0.0f);
    // GUI_OPCODE_10 may answer 0 or 1; the others here must answer 0.
    if (op == GUI_OPCODE_10 ? (r != 0 && r != 1) : r != 0) listAdd(wrong, std::to_string(op));
  }
  c.check(wrong.empty(), kOpcodes0To12Answered, wrong.empty() ? "" : "unexpected answers to " + wrong);
  std::string pins;
  for (int32_t i = 0; i < static_cast<int32_t>(host.pins().size()); ++i)
    if (g->dispatch(GUI_PIN_VALUE_CHANGED, i) != 0) listAdd(pins, std::to_string(i));
  c.check(pins.empty(), kPinChangesAnswer0, pins.empty() ? "" : "answered for " + pins);
  std::string unknown;
  // Starts at 13, the first value past the table, and includes negative ones, which a test for the
  // upper bound alone would let through.
  for (int32_t op : {13, 14, 15, 20, 40, 100, -1, INT32_MIN})
    if (g->dispatch(op, 1, 1, scratch.data(), 1.0f) != 0) listAdd(unknown, std::to_string(op));
  c.check(unknown.empty(), kOpcodesOutsideTheTableAnswer0, unknown.empty() ? "" : "answered " + unknown);

  // Every write echoed back before it returns, as a real host does.
  host.setEcho(true);
  refhost::SeededEntropy entropy(c.options.seed);
  const int changes = scaled(c, 20, 20000);
  int deepest = 0;
  // The test for pins also keeps below() from being asked for a number out of none.
  for (int k = 0; k < changes && !host.pins().empty(); ++k) {
    const auto pin = static_cast<int32_t>(entropy.below(static_cast<uint32_t>(host.pins().size())));
    const bool isFloat = refhost::isFloatPin(host.pins(), pin);
    // The change call carries just the pin's index, so the new value has to be in the slot first.
    g->setSlot(pin, isFloat ? refhost::hostileFloatBits(entropy) : refhost::hostileWord(entropy));
    // Cleared each time, so the trace holds one change with its nested calls and does not grow
    // over thousands of rounds.
    host.clearTrace();
    g->dispatch(GUI_PIN_VALUE_CHANGED, pin);
    for (const Call& call : host.trace()) deepest = std::max(deepest, call.depth);
  }
  host.setEcho(false);
  c.check(g->alive(), kReEntryThroughEchoedWrites, std::to_string(changes) +
                                                            " changes, nesting up to " + std::to_string(deepest));
  // Closed before the host is judged, so that requests sent while closing count too.
  c.check(g->close(), kCloseAnswers1);
  checkHostRequests(c, host);
}

const Group kGroup{60, "gui", "the GUI-side dispatcher, with and without echoes", checks, run};

}  // namespace

}  // namespace qnval::gui_group
