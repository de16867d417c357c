/*
 * Turns a table of option descriptions into the text a tool prints about itself: a row of
 * bracketed options, that row broken to a width, and an aligned help list. The breaking step
 * relies on the row's shape, as it cuts only where a space comes before an opening bracket.
 */
#include "refhost/OptionTable.h"

#include <algorithm>

namespace refhost {

std::string usageOptions(const std::vector<OptionText>& options) {
  std::string out;
  for (const OptionText& o : options) {
    if (!o.inUsage) continue;
    out += (out.empty() ? "[" : " [") + std::string(o.name);
    if (o.argument != nullptr) out += " " + std::string(o.argument);
    out += o.repeatable ? "]..." : "]";
  }
  return out;
}

std::string wrapUsage(const std::string& lead, const std::string& words, std::size_t width) {
  const std::string indent(lead.size(), ' ');
  std::string out = lead, line = lead;
  std::size_t at = 0;
  // After the first round `at` rests on the space before an option, so the search starts one past
  // it; otherwise it would find that space again and never advance.
  while (at < words.size()) {
    // A bracketed option and its argument stay together.
    std::size_t end = words.find(" [", at + 1);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    const std::string piece = word.front() == ' ' ? word.substr(1) : word;
    // A line holding only the lead or the indent is never broken, so an overlong piece still goes
    // out whole.
    if (line.size() > indent.size() && line.size() + 1 + piece.size() > width) {
      out += "\n" + indent;
      line = indent;
    } else if (line.size() > 0 && line.back() != ' ') {
      out += " ";
      line += " ";
    }
    out += piece;
    line += piece;
    at = end;
  }
  return out + "\n";
}

std::string optionHelp(const std::vector<OptionText>& options) {
  std::size_t column = 0;
  auto head = [](const OptionText& o) {
    return std::string("  ") + o.name + (o.argument != nullptr ? std::string(" ") + o.argument : std::string());
  };
  for (const OptionText& o : options)
    if (o.help != nullptr) column = std::max(column, head(o).size() + 2);
  std::string out;
  for (const OptionText& o : options) {
    if (o.help == nullptr) continue;
    std::string line = head(o);
    // The column is two past the longest head shown, so this pads and never cuts: heads of 5 and
    // 10 characters give column 12.
    line.resize(column, ' ');
    const std::string words = o.help;
    std::size_t at = 0;
    bool first = true;
    while (at < words.size()) {
      std::size_t end = words.find(' ', at);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(at, end - at);
      if (!first && line.size() + 1 + word.size() > 80) {
        out += line + "\n";
        line = std::string(column, ' ');
        first = true;
      }
      line += (first ? "" : " ") + word;
      first = false;
      at = end + 1;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace refhost
