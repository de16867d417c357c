// A tool's command-line options as one table a tool (or a tool's command):
// the parser, the usage line and the help are all made from its rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace refhost {

// What the usage and the help show of an option.
struct OptionText {
  const char* name;      // "--timeout"
  const char* argument;  // "SECONDS", or null for a flag
  const char* help;      // the help's words, or null: not in the help
  bool inUsage;          // shown in the usage line
  bool repeatable;       // "[--at HZ]..."
};

// A row: `apply` sets what the option says in the settings `S`, given its
// argument (null for a flag, and for an option whose argument is missing),
// and returns what was wrong, or an empty string.
template <class S>
struct Option {
  OptionText text;
  std::string (*apply)(S& settings, const std::string* argument);
};

// "[--json] [--timeout SECONDS] [--at HZ]..." of the rows in the usage.
std::string usageOptions(const std::vector<OptionText>& options);
// `lead` and then `words`, broken before a bracketed option that would pass
// column `width`, each further line indented to line up after `lead`.
std::string wrapUsage(const std::string& lead, const std::string& words, std::size_t width = 110);
// "  --timeout SECONDS  seconds a group may take", a line an option with a
// help, the help's words lined up and broken at column 80.
std::string optionHelp(const std::vector<OptionText>& options);

template <class S, std::size_t N>
std::vector<OptionText> optionTexts(const Option<S> (&rows)[N]) {
  std::vector<OptionText> texts;
  for (const Option<S>& row : rows) texts.push_back(row.text);
  return texts;
}

// Parses `args` by the table of `count` rows (none: a command without
// options): each option found applied, the rest of the arguments (not
// starting "--") appended to `positional`. Returns what was wrong (an
// unknown option: "unknown option '--x'" and `context`), or an empty string.
template <class S>
std::string parseOptions(const std::vector<std::string>& args, const Option<S>* rows, std::size_t count, S& settings,
                         std::vector<std::string>& positional, const std::string& context = std::string()) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    const Option<S>* row = nullptr;
    for (std::size_t r = 0; r < count; ++r)
      if (a == rows[r].text.name) row = &rows[r];
    if (row == nullptr) return "unknown option '" + a + "'" + context;
    const std::string* argument = nullptr;
    if (row->text.argument != nullptr && i + 1 < args.size()) argument = &args[++i];
    std::string problem = row->apply(settings, argument);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

template <class S, std::size_t N>
std::string parseOptions(const std::vector<std::string>& args, const Option<S> (&rows)[N], S& settings,
                         std::vector<std::string>& positional, const std::string& context = std::string()) {
  return parseOptions(args, rows, N, settings, positional, context);
}

}  // namespace refhost
