#include "Registry.h"

#include "groups/Groups.h"

namespace qnval {

CheckList& sharedChecks() {
  static CheckList list;
  return list;
}

Check::Check(CheckList& list, const char* checkName, const char* what, int from)
    : name(checkName), description(what), fromStrictness(from) {
  list.add(*this);
}

const char* verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Fail: return "fail";
    case Verdict::Warning: return "warning";
    case Verdict::Skipped: return "skipped";
    case Verdict::Info: return "info";
  }
  return "?";
}

void Context::report(Verdict verdict, const Check& check, const std::string& detail) {
  if (verdict == Verdict::Fail) m_failed = true;
  m_sink(Result{verdict, m_group, check.name, detail});
}

bool Context::check(bool ok, const Check& check, const std::string& detail) {
  report(ok ? Verdict::Pass : Verdict::Fail, check, detail);
  return ok;
}

void Context::warn(const Check& check, const std::string& detail) { report(Verdict::Warning, check, detail); }
void Context::skip(const Check& check, const std::string& why) { report(Verdict::Skipped, check, why); }
void Context::info(const Check& check, const std::string& detail) { report(Verdict::Info, check, detail); }

bool Context::runs(const Check& check) {
  if (options.strictness >= check.fromStrictness) return true;
  skip(check, "runs from strictness " + std::to_string(check.fromStrictness));
  return false;
}

const std::vector<const Group*>& groups() {
  static const std::vector<const Group*> all = {
      &exportsGroup(),   &recordsGroup(), &pinsGroup(),      &audioGroup(),   &samplesGroup(), &guiGroup(),
      &lifecycleGroup(), &fuzzGroup(),    &isolationGroup(), &loadingGroup(), &importsGroup(),
  };
  return all;
}

const Group* findGroup(const std::string& name) {
  for (const Group* g : groups())
    if (name == g->name) return g;
  return nullptr;
}

const Check* findCheck(const Group& group, const std::string& name) {
  for (const CheckList* list : {&group.checks, static_cast<const CheckList*>(&sharedChecks())})
    for (const Check* check : list->all())
      if (name == check->name) return check;
  return nullptr;
}

}  // namespace qnval
