/*
 * Reads JSON into a tree of Json values and checks that XML is well formed, each in one forward
 * pass over the text. JsonReader moves a single cursor, m_at: document() calls value(), which
 * calls itself for the members of arrays and objects, and then demands that nothing but white
 * space is left. checkXml() keeps a cursor of its own and a stack of open element names, so that
 * an end tag is held against the element opened last. Both report a failure by throwing
 * std::runtime_error with the byte offset of their cursor.
 */
#include "Parsers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qntest {
namespace {

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : m_text(text) {}

  Json document() {
    Json v = value();
    space();
    if (m_at != m_text.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(m_at));
  }
  void space() {
    while (m_at < m_text.size() && std::strchr(" \t\r\n", m_text[m_at])) ++m_at;
  }
  // Skips white space first, and that skip stays even when `c` is not there; only the character
  // itself is left unread on a mismatch.
  bool take(char c) {
    space();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    const std::size_t n = std::strlen(w);
    if (m_text.compare(m_at, n, w) != 0) return false;
    m_at += n;
    return true;
  }
  std::string string() {
    if (!take('"')) fail("expected a string");
    std::string out;
    while (m_at < m_text.size() && m_text[m_at] != '"') {
      char c = m_text[m_at++];
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c == '\\') {
        if (m_at >= m_text.size()) fail("bad escape");
        const char e = m_text[m_at++];
        switch (e) {
          case '"': case '\\': case '/': out += e; break;
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u':
            if (m_at + 4 > m_text.size()) fail("bad unicode escape");
            out += static_cast<char>(std::strtol(m_text.substr(m_at, 4).c_str(), nullptr, 16));
            m_at += 4;
            break;
          default: fail("bad escape");
        }
      } else {
        out += c;
      }
    }
    // The loop stops at a closing quote or at the end of the text, so a failure here means the
    // text ran out.
    if (!take('"')) fail("unterminated string");
    return out;
  }
  Json value() {
    space();
    if (m_at >= m_text.size()) fail("unexpected end");
    Json v;
    const char c = m_text[m_at];
    if (c == '{') {
      ++m_at;
      v.kind = Json::Object;
      // An empty object returns here because the loop below demands a member each time round; for
      // the same reason {"a":1,} fails, as string() finds '}' where a key must start.
      if (take('}')) return v;
      do {
        space();
        const std::string key = string();
        if (!take(':')) fail("expected ':'");
        // A key that comes twice keeps its later value.
        v.fields[key] = value();
      } while (take(','));
      if (!take('}')) fail("expected '}'");
    } else if (c == '[') {
      ++m_at;
      v.kind = Json::Array;
      if (take(']')) return v;
      do v.items.push_back(value());
      while (take(','));
      if (!take(']')) fail("expected ']'");
    } else if (c == '"') {
      v.kind = Json::String;
      v.text = string();
    } else if (word("true")) {
      v.kind = Json::Bool;
      v.boolean = true;
    } else if (word("false")) {
      v.kind = Json::Bool;
    } else if (word("null")) {
      v.kind = Json::Null;
    } else {
      const char* start = m_text.c_str() + m_at;
      char* end = nullptr;
      // Checked before the number is used because strtod by itself would also read words such as
      // nan.
      if (!(c == '-' || (c >= '0' && c <= '9'))) fail("unexpected character");
      v.kind = Json::Number;
      v.number = std::strtod(start, &end);
      if (end == start) fail("bad number");
      m_at += static_cast<std::size_t>(end - start);
    }
    return v;
  }

  // A reference, not a copy: the text must outlive the reader, which holds in parseJson() since
  // the reader is a temporary there.
  const std::string& m_text;
  std::size_t m_at = 0;
};

bool nameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

}  // namespace

Json parseJson(const std::string& text) { return JsonReader(text).document(); }

// `elements` is added to, not cleared, so a map used twice sums both texts, and counts made before
// a throw stay in it.
std::string checkXml(const std::string& text, std::map<std::string, int>& elements) {
  std::vector<std::string> open;
  std::string root;
  std::size_t at = 0;
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string("XML: ") + what + " at " + std::to_string(at));
  };
  while (at < text.size()) {
    if (text[at] != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(text[at]))) fail("text outside the root");
      if (text[at] == '&') {
        const std::size_t semi = text.find(';', at);
        const std::string entity = semi == std::string::npos ? "" : text.substr(at, semi - at + 1);
        // The entity is cut from '&' to the next ';' with both included; with no ';' left it is
        // empty and so fails.
        if (entity != "&lt;" && entity != "&gt;" && entity != "&amp;" && entity != "&quot;" &&
            entity != "&apos;")
          fail("bad entity");
      }
      ++at;
      continue;
    }
    if (text.compare(at, 5, "<?xml") == 0) {
      const std::size_t end = text.find("?>", at);
      if (end == std::string::npos || at != 0) fail("bad declaration");
      at = end + 2;
      continue;
    }
    if (text.compare(at, 2, "</") == 0) {
      std::size_t end = at + 2;
      while (end < text.size() && nameChar(text[end])) ++end;
      const std::string name = text.substr(at + 2, end - at - 2);
      if (open.empty() || open.back() != name || end >= text.size() || text[end] != '>')
        fail("mismatched end tag");
      open.pop_back();
      at = end + 1;
      continue;
    }
    // `end` scans ahead while `at` stays on the '<', so an error inside a tag reports where the
    // tag starts.
    std::size_t end = at + 1;
    while (end < text.size() && nameChar(text[end])) ++end;
    const std::string name = text.substr(at + 1, end - at - 1);
    if (name.empty()) fail("empty tag name");
    if (open.empty() && !root.empty()) fail("second root element");
    if (root.empty()) root = name;
    ++elements[name];
    // Attributes: name="value" pairs.
    while (true) {
      while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      if (end >= text.size()) fail("unterminated tag");
      if (text[end] == '>' || text.compare(end, 2, "/>") == 0) break;
      const std::size_t nameStart = end;
      while (end < text.size() && nameChar(text[end])) ++end;
      if (end == nameStart || end + 1 >= text.size() || text[end] != '=' || text[end + 1] != '"')
        fail("bad attribute");
      const std::size_t close = text.find('"', end + 2);
      if (close == std::string::npos) fail("unterminated attribute");
      if (text.substr(end + 2, close - end - 2).find('<') != std::string::npos) fail("'<' in an attribute");
      end = close + 1;
    }
    if (text[end] == '>') {
      // An element closed by "/>" is counted above but not pushed, as no end tag will come for it.
      open.push_back(name);
      at = end + 1;
    } else {
      at = end + 2;
    }
  }
  if (!open.empty()) fail("unclosed element");
  if (root.empty()) fail("no root element");
  return root;
}

}  // namespace qntest
