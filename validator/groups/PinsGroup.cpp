/*
 * Asks the module for its pin descriptions through two audio objects, compares the answers with
 * each other and with the format's rules, then probes indices outside the list. The pin count held
 * by the host sets the bounds: 0 to n-1 are read as descriptions, while n to n+7 and four negative
 * indices must answer 0. Offending pins are gathered as text in the loops, and a check passes when
 * its list stays empty.
 */
#include <cstring>

#include "GroupSupport.h"

namespace qnval::pins_group {
namespace {

using refhost::AudioObject;
using refhost::Host;

CheckList checks;

const Check kPins0ToN1Described{checks, "pins 0 to n-1 described",
                                "the module describes at least one pin, from 0 upwards"};
const Check kPinNamesNotNull{checks, "pin names not null",
                             "every described pin has a name"};
const Check kPatchStoreRule{checks, "patch-store rule",
                            "a patch-stored input is private or talks to the user interface"};
const Check kDescriptionsTheSameForEveryObject{checks, "descriptions the same for every object",
                                               "two objects describe every pin alike"};
const Check kRefusesIndicesPastTheEnd{checks, "refuses indices past the end",
                                      "the eight indices after the last pin answer 0"};
const Check kRefusesNegativeIndices{checks, "refuses negative indices",
                                    "negative pin indices answer 0"};
const Check kPinCount{checks, "pin count",
                      "how many pins the module describes"};
const Check kUnusualDirectionsOrDataTypes{checks, "unusual directions or data types",
                                          "pins with a direction or data type outside the format's lists"};

// Names count as equal by their text, so two objects may return separate copies of the same
// string. The pointer test comes first and also settles two null names; strcmp runs only when both
// are non-null, so a null name against a real one is a difference.
bool samePin(const QNPinProperties& x, const QNPinProperties& y) {
  return x.direction == y.direction && x.datatype == y.datatype && x.flags == y.flags &&
         (x.name == y.name || (x.name != nullptr && y.name != nullptr && std::strcmp(x.name, y.name) == 0));
}

void run(Context& c) {
  Subject subject = loadWithHost(c);
  if (!subject) return;
  Host& host = *subject.host;
  const std::vector<AudioObject*> objects = makeAudio(c, host, 2);
  if (objects.empty()) return;
  AudioObject* a = objects[0];
  AudioObject* b = objects[1];
  const auto n = static_cast<int32_t>(host.pins().size());
  c.info(kPinCount, std::to_string(n) + " pins described");

  std::string unnamed, rule, unstable, odd;
  for (int32_t i = 0; i < n; ++i) {
    // Cleared for each pin, so a name the module leaves unset reads as null and lands in the
    // unnamed list. The answers of both calls are not looked at here.
    QNPinProperties p, q;
    std::memset(&p, 0, sizeof p);
    std::memset(&q, 0, sizeof q);
    a->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p);
    b->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &q);
    if (p.name == nullptr) listAdd(unnamed, std::to_string(i));
    // A pin breaks the rule only if it is stored, not private, not an output and lacks the
    // user-interface flag. IO_PATCH_STORE alone is accepted on a DR_OUT pin but listed on a DR_IN
    // pin.
    const bool store = (p.flags & IO_PATCH_STORE) != 0;
    if (store && (p.flags & IO_PRIVATE) == 0 && p.direction != DR_OUT && (p.flags & IO_UI_COMMUNICATION) == 0)
      listAdd(rule, pinLabel(i, p));
    if (!samePin(p, q)) listAdd(unstable, pinLabel(i, p));
    if ((p.direction != DR_IN && p.direction != DR_OUT) ||
        !(p.datatype == DT_INT16 || p.datatype == DT_BOOL || p.datatype == DT_FSAMPLE ||
          p.datatype == DT_FLOAT || p.datatype == DT_INT32))
      listAdd(odd, pinLabel(i, p));
  }
  c.check(n > 0, kPins0ToN1Described, std::to_string(n) + " pins");
  c.check(unnamed.empty(), kPinNamesNotNull, unnamed.empty() ? "" : "null names: " + unnamed);
  c.check(rule.empty(), kPatchStoreRule, rule.empty() ? "" : "broken by pins " + rule);
  c.check(unstable.empty(), kDescriptionsTheSameForEveryObject, unstable.empty() ? "" : "differ: " + unstable);
  // Reported only when something was found, and then as a warning rather than a failure.
  if (!odd.empty()) c.warn(kUnusualDirectionsOrDataTypes, "pins " + odd);

  std::string past;
  // With 5 pins this asks for 5 to 12; with none it starts at 0.
  for (int32_t i = n; i < n + 8; ++i) {
    QNPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (a->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p) != 0) listAdd(past, std::to_string(i));
  }
  c.check(past.empty(), kRefusesIndicesPastTheEnd, past.empty() ? "" : "answered " + past);
  std::string negative;
  // INT32_MIN is included because negating it overflows, so code that flips the sign before
  // testing the range can go wrong there.
  for (int32_t i : {-1, -2, -1000, INT32_MIN}) {
    QNPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (a->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p) != 0) listAdd(negative, std::to_string(i));
  }
  c.check(negative.empty(), kRefusesNegativeIndices, negative.empty() ? "" : "answered " + negative);
  checkHostRequests(c, host);
}

const Group kGroup{30, "pins", "the pin list", checks, run};

}  // namespace

}  // namespace qnval::pins_group
