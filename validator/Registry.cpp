/*
 * Collects the validator's groups and checks as their static objects are constructed, and turns
 * what a running group reports into results. Constructors add each object to a list held in a
 * function's own static, which works whatever order the source files are initialised in. Once main
 * runs, `groups` sorts what was registered, and the lookups search that. While a group runs, its
 * verdicts pass through `Context::report`, which notes failures and hands the result to the sink.
 */
#include "Registry.h"

#include <algorithm>

namespace qnval {

CheckList& sharedChecks() {
  static CheckList list;
  return list;
}

// Adds itself to the list on construction, so defining a check is enough to make it known there.
Check::Check(CheckList& list, const char* checkName, const char* what, int from)
    : name(checkName), description(what), fromStrictness(from) {
  list.add(*this);
}

namespace {

struct VerdictWords {
  const char* name;
  const char* tag;
};

VerdictWords words(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return {"pass", "PASS"};
    case Verdict::Fail: return {"fail", "FAIL"};
    case Verdict::Warning: return {"warning", "WARN"};
    case Verdict::Skipped: return {"skipped", "SKIP"};
    case Verdict::Info: return {"info", "info"};
  }
  // Reached for a value outside the enumerators, such as one cast from a number.
  return {"?", "?"};
}

// Filled while static objects are made: a function's own static, so that
// it exists before the first group adds itself.
std::vector<const Group*>& registered() {
  static std::vector<const Group*> all;
  return all;
}

}  // namespace

const char* verdictName(Verdict verdict) { return words(verdict).name; }
const char* verdictTag(Verdict verdict) { return words(verdict).tag; }

// The reverse of `verdictName`, not of the tags: "warning" is found, "WARN" is not. `verdict` is
// unchanged when nothing matches.
bool verdictFromName(const std::string& name, Verdict& verdict) {
  for (Verdict v : kVerdicts)
    if (name == verdictName(v)) {
      verdict = v;
      return true;
    }
  return false;
}

Group::Group(int position, const char* groupName, const char* what, const CheckList& list, void (*body)(Context&))
    : order(position), name(groupName), summary(what), checks(list), run(body) {
  // The registry keeps this address, so a group must stay alive and in place for the rest of the
  // run.
  registered().push_back(this);
}

void Context::report(Verdict verdict, const Check& check, const std::string& detail, std::vector<Finding> found,
                     std::string how) {
  // Set by failures alone and not cleared here; warnings and skips leave `failed` false.
  if (verdict == Verdict::Fail) m_failed = true;
  m_sink(Result{verdict, m_group, check.name, detail, std::move(how), std::move(found)});
}

bool Context::check(bool ok, const Check& check, const std::string& detail, std::vector<Finding> found) {
  report(ok ? Verdict::Pass : Verdict::Fail, check, detail, std::move(found));
  return ok;
}

void Context::warn(const Check& check, const std::string& detail, std::vector<Finding> found) {
  report(Verdict::Warning, check, detail, std::move(found));
}

void Context::endedEarly(const std::string& how, const std::string& detail) {
  report(Verdict::Fail, kRanToTheEnd, detail, {}, how);
}
void Context::skip(const Check& check, const std::string& why) { report(Verdict::Skipped, check, why); }
void Context::info(const Check& check, const std::string& detail) { report(Verdict::Info, check, detail); }

// To be asked before doing a check's work. At strictness 5, a check from 7 is reported as skipped
// and false is returned, so it still shows up in the results.
bool Context::runs(const Check& check) {
  if (options.strictness >= check.fromStrictness) return true;
  skip(check, "runs from strictness " + std::to_string(check.fromStrictness));
  return false;
}

const std::vector<const Group*>& groups() {
  // Sorted once, after every static object exists (main has begun).
  static const std::vector<const Group*> all = [] {
    std::vector<const Group*> sorted = registered();
    // Stable, so groups with equal `order` stay in the order they registered. The result is a
    // copy: a group made after the first call would not appear.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Group* a, const Group* b) { return a->order < b->order; });
    return sorted;
  }();
  return all;
}

const Group* findGroup(const std::string& name) {
  for (const Group* g : groups())
    if (name == g->name) return g;
  return nullptr;
}

const Check* findCheck(const Group& group, const std::string& name) {
  // The group's own checks come first, so they win over a shared check of the same name.
  for (const CheckList* list : {&group.checks, static_cast<const CheckList*>(&sharedChecks())})
    for (const Check* check : list->all())
      if (name == check->name) return check;
  return nullptr;
}

}  // namespace qnval
