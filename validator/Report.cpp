/*
 * Turns the results of a run into its outputs: lines of text for a console, one JSON document,
 * JUnit XML, and the list of known checks as text, JSON or Markdown. The reports are built from
 * FileReport records and the RunInfo of the run, the lists from the registered groups and the
 * shared checks through forEachList. Documents are put together as strings, with the small helpers
 * at the top doing the escaping and the repeated fragments. Nothing here runs a check or alters a
 * result.
 */
#include "Report.h"

#include <algorithm>

#include "refhost/Text.h"

namespace qnval {
namespace {

using refhost::jsonString;
using refhost::xmlText;

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A run of members without braces or outer commas, so that it fits both a file's object and the
// totals of the whole report.
std::string jsonCounts(const Counts& c) {
  return "\"passed\":" + std::to_string(c.passed) + ",\"failed\":" + std::to_string(c.failed) +
         ",\"warnings\":" + std::to_string(c.warnings) + ",\"skipped\":" + std::to_string(c.skipped);
}

// Starts with a space, so calls can be chained straight after a tag's name. Only the value is
// escaped; the name has to be a plain literal.
std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + xmlText(value) + "\"";
}

// The checks of every group, the shared ones under the name "every group".
template <class Each>
void forEachList(Each each) {
  // The shared checks come first and belong to no Group, so code that walks groups() alone does
  // not see them.
  each("every group", "checks any group may report", sharedChecks());
  for (const Group* g : groups()) each(g->name, g->summary, g->checks);
}

// A number as the child wrote it, or as text where it is not one (the
// result file passed through the module's process).
std::string jsonValue(const Field& f) {
  if (f.number && (f.value == "true" || f.value == "false")) return f.value;
  // At most 19 characters, all digits after an optional minus: "-42" goes out bare, while "1.5" is
  // quoted as text. A lone "-" needs its own test, since the search starts behind it and finds
  // nothing wrong. The test for empty must come first, because value[0] is read after it.
  const bool digits = !f.value.empty() && f.value.size() < 20 &&
                      f.value.find_first_not_of("0123456789", f.value[0] == '-' ? 1 : 0) == std::string::npos &&
                      f.value != "-";
  return f.number && digits ? f.value : jsonString(f.value);
}

// Continues an object already begun, hence the leading commas; a result with neither `how` nor
// findings adds nothing.
std::string jsonHowAndFound(const Result& r) {
  std::string json;
  if (!r.how.empty()) json += ",\"how\":" + jsonString(r.how);
  if (r.found.empty()) return json;
  // Each finding becomes an object with its field names as keys, so two findings of one field
  // `pin` give [{"pin":0},{"pin":3}].
  json += ",\"found\":[";
  for (std::size_t k = 0; k < r.found.size(); ++k) {
    json += k ? ",{" : "{";
    for (std::size_t j = 0; j < r.found[k].size(); ++j)
      json += (j ? "," : "") + jsonString(r.found[k][j].name) + ":" + jsonValue(r.found[k][j]);
    json += "}";
  }
  return json + "]";
}

}  // namespace

// Info matches none of these, so facts found on the way enter no total.
void Counts::add(Verdict v) {
  if (v == Verdict::Pass) ++passed;
  if (v == Verdict::Fail) ++failed;
  if (v == Verdict::Warning) ++warnings;
  if (v == Verdict::Skipped) ++skipped;
}

void printResult(std::ostream& out, const Result& r) {
  out << verdictTag(r.verdict) << "  " << r.group << ": " << r.check;
  if (!r.detail.empty()) out << " (" << r.detail << ")";
  out << "\n";
}

void printSummary(std::ostream& out, const FileReport& file, const RunInfo& run) {
  const Counts& c = file.counts;
  out << "qnval: " << c.passed << " checks passed, " << c.failed << " failed, "
      << plural(c.warnings, "warning", "warnings") << ", " << c.skipped << " skipped, in "
      << plural(file.groups, "group", "groups") << " (strictness " << run.strictness << ", seed " << run.seed
      << "): " << file.loaded << "\n";
  // Without measured times the second line is left out altogether.
  if (file.seconds.empty()) return;
  out << "qnval: time by group:";
  for (std::size_t k = 0; k < file.seconds.size(); ++k)
    out << (k ? ", " : " ") << file.seconds[k].first << " " << refhost::fixedDecimal(file.seconds[k].second, 2) << " s";
  out << "\n";
}

// The files' part is built first because the totals, which stand before it in the document, are
// known only after the last file.
std::string jsonReport(const std::vector<FileReport>& files, const RunInfo& run) {
  Counts all;
  std::string body;
  for (const FileReport& f : files) {
    all.passed += f.counts.passed, all.failed += f.counts.failed;
    all.warnings += f.counts.warnings, all.skipped += f.counts.skipped;
    // Every file adds text, so an empty body means that this is the first one and needs no comma.
    body += body.empty() ? "" : ",";
    body += "{\"file\":" + jsonString(f.given) + ",\"loaded\":" + jsonString(f.loaded);
    // The key is present only on failure; the counts, seconds and checks follow either way, so a
    // reader finds the same keys in each file's object.
    if (!f.error.empty()) body += ",\"error\":" + jsonString(f.error);
    body += "," + jsonCounts(f.counts) + ",\"groups\":" + std::to_string(f.groups) + ",\"seconds\":{";
    for (std::size_t k = 0; k < f.seconds.size(); ++k)
      body += (k ? "," : "") + jsonString(f.seconds[k].first) + ":" + refhost::fixedDecimal(f.seconds[k].second, 3);
    body += "},\"checks\":[";
    for (std::size_t k = 0; k < f.results.size(); ++k) {
      const Result& r = f.results[k];
      // The std::string is needed here: the comma and the literal are both char pointers, which
      // cannot be added.
      body += (k ? "," : "") + std::string("{\"group\":") + jsonString(r.group) +
              ",\"check\":" + jsonString(r.check) + ",\"verdict\":\"" + verdictName(r.verdict) +
              "\",\"detail\":" + jsonString(r.detail) + jsonHowAndFound(r) + "}";
    }
    body += "]}";
  }
  return "{\"strictness\":" + std::to_string(run.strictness) + ",\"seed\":" + std::to_string(run.seed) + "," +
         jsonCounts(all) + ",\"files\":[" + body + "]}\n";
}

std::string jsonError(const std::string& message) { return "{\"error\":" + jsonString(message) + "}\n"; }

// One test suite per file and group, one test case per verdict; infos are
// the suite's properties.
std::string junitReport(const std::vector<FileReport>& files, const RunInfo& run) {
  std::string suites;
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  for (const FileReport& f : files) {
    // A file with an error becomes a suite of one errored test, and its results, if it has some,
    // are not written.
    if (!f.error.empty()) {
      ++tests, ++errors;
      suites += "  <testsuite" + attribute("name", f.given) + " tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\">\n"
                "    <testcase" + attribute("classname", "qnval") + attribute("name", "library loads") +
                ">\n      <error" + attribute("message", f.error) + "/>\n    </testcase>\n  </testsuite>\n";
      continue;
    }
    // Group names in order of first appearance. Each group then gathers its results from the whole
    // list, so they need not stand next to each other.
    std::vector<std::string> order;
    for (const Result& r : f.results)
      if (std::find(order.begin(), order.end(), r.group) == order.end()) order.push_back(r.group);
    for (const std::string& group : order) {
      std::string cases, properties;
      Counts c;
      // Counts test cases only: three passes, a failure and an info give tests="4" and
      // failures="1", the info going to the properties.
      int n = 0;
      for (const Result& r : f.results) {
        if (r.group != group) continue;
        if (r.verdict == Verdict::Info) {
          properties += "      <property" + attribute("name", r.check) + attribute("value", r.detail) + "/>\n";
          continue;
        }
        ++n;
        c.add(r.verdict);
        cases += "    <testcase" + attribute("classname", "qnval." + group) + attribute("name", r.check);
        if (r.verdict == Verdict::Pass) {
          cases += "/>\n";
        } else if (r.verdict == Verdict::Fail) {
          cases += ">\n      <failure" + attribute("message", r.detail) + ">" + xmlText(r.detail) +
                   "</failure>\n    </testcase>\n";
        } else if (r.verdict == Verdict::Skipped) {
          cases += ">\n      <skipped" + attribute("message", r.detail) + "/>\n    </testcase>\n";
        } else {
          // Only warnings get here, infos having left the loop body above. JUnit has no such
          // outcome, so a warning is a passing case with a text, counted in tests but in neither
          // failures nor skipped.
          cases += ">\n      <system-out>warning: " + xmlText(r.detail) + "</system-out>\n    </testcase>\n";
        }
      }
      tests += n, failures += c.failed, skipped += c.skipped;
      // Stays empty for a group without a recorded time, and the suite then has no time attribute.
      std::string time;
      for (const auto& [name, seconds] : f.seconds)
        if (name == group) time = attribute("time", refhost::fixedDecimal(seconds, 3));
      suites += "  <testsuite" + attribute("name", f.loaded + ": " + group) + time + " tests=\"" + std::to_string(n) +
                "\" failures=\"" + std::to_string(c.failed) + "\" errors=\"0\" skipped=\"" +
                std::to_string(c.skipped) + "\">\n    <properties>\n" + properties +
                "      <property name=\"strictness\" value=\"" + std::to_string(run.strictness) +
                "\"/>\n      <property name=\"seed\" value=\"" + std::to_string(run.seed) +
                "\"/>\n    </properties>\n" + cases + "  </testsuite>\n";
    }
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"qnval\" tests=\"" + std::to_string(tests) +
         "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
         std::to_string(skipped) + "\">\n" + suites + "</testsuites>\n";
}

std::string listText() {
  std::string text;
  forEachList([&](const char* name, const char* summary, const CheckList& list) {
    text += std::string(name) + ": " + summary + "\n";
    for (const Check* c : list.all()) {
      text += "  " + std::string(c->name) + " - " + c->description;
      // Strictness 1 is the lowest, so a check starting there always runs and gets no note. The
      // JSON list gives the number for every check instead.
      if (c->fromStrictness > 1) text += " (from strictness " + std::to_string(c->fromStrictness) + ")";
      text += "\n";
    }
  });
  return text;
}

std::string listJson() {
  std::string json;
  forEachList([&](const char* name, const char* summary, const CheckList& list) {
    // Commas between groups depend on json being empty, those between checks on the index, as json
    // already holds text by then.
    json += (json.empty() ? "" : ",") + std::string("{\"name\":") + jsonString(name) +
            ",\"summary\":" + jsonString(summary) + ",\"checks\":[";
    for (std::size_t k = 0; k < list.all().size(); ++k) {
      const Check* c = list.all()[k];
      json += (k ? "," : "") + std::string("{\"name\":") + jsonString(c->name) +
              ",\"description\":" + jsonString(c->description) +
              ",\"from_strictness\":" + std::to_string(c->fromStrictness) + "}";
    }
    json += "]}";
  });
  return "{\"groups\":[" + json + "]}\n";
}

namespace {

// Text for a Markdown table cell: a bar would end the cell, and an option's
// "--" would become a dash in some renderers (the API reference's).
std::string markdownCell(const std::string& text) {
  std::string cell;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Of a run of dashes only the first gets a backslash, which is enough to break the pair:
    // "--seed" becomes "\--seed", while "in-process" stays as it is.
    if (text[k] == '|' || (text[k] == '-' && k + 1 < text.size() && text[k + 1] == '-' && (k == 0 || text[k - 1] != '-')))
      cell += '\\';
    cell += text[k];
  }
  return cell;
}

}  // namespace

std::string listMarkdown() {
  std::string groupsTable = "| Group | What it covers |\n|---|---|\n";
  // This table has the real groups only; the shared checks appear in the second one, in rows named
  // "every group".
  for (const Group* g : groups()) groupsTable += "| " + std::string(g->name) + " | " + markdownCell(g->summary) + " |\n";
  std::string table = groupsTable + "\n| Group | Check | What it checks |\n|---|---|---|\n";
  forEachList([&](const char* name, const char*, const CheckList& list) {
    for (const Check* c : list.all()) {
      table += "| " + std::string(name) + " | " + c->name + " | " + markdownCell(c->description);
      if (c->fromStrictness > 1) table += " (from strictness " + std::to_string(c->fromStrictness) + ")";
      table += " |\n";
    }
  });
  return table;
}

}  // namespace qnval
