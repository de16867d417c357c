/*
 * Checks and repairs UTF-8, escapes text for terminals, JSON and XML, converts it to UTF-16, and
 * formats and parses numbers without regard to the locale. One strict decoder decides what counts
 * as well formed, and the text conversions step through their input by the length it returns. The
 * stream gathers bytes until a newline, a size limit or a flush, then passes them on in printable
 * form, holding back a character whose last bytes have not arrived.
 */
#include "refhost/Text.h"

#include <charconv>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace refhost {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `at`, 0 if there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t sequenceAt(const std::string& s, std::size_t at, uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length;
  uint32_t least;
  // `least` is the smallest code point that needs this length. The bytes C0 AF decode to 0x2F,
  // below 0x80, and are refused as overlong.
  if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1Fu, least = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0Fu, least = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07u, least = 0x10000;
  else return 0;
  if (at + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0xC0 | 0x29 = 0xE9.
    code = (code << 6) | (byte(at + k) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool validUtf8(const std::string& text) {
  uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequenceAt(text, at, code);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// Only one byte is skipped after a failure, so decoding resumes at the next possible lead; a
// three-byte sequence cut after two bytes yields two replacements.
std::string asUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequenceAt(text, at, code);
    if (n == 0) {
      out += kReplacement;
      ++at;
    } else {
      out.append(text, at, n);
      at += n;
    }
  }
  return out;
}

namespace {
// How many bytes the sequence that `lead` begins takes; 0 for no lead.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Up to where `text` can be made printable now: a sequence cut short at its
// end waits for the rest.
std::size_t completeUpTo(const std::string& text) {
  // Three bytes back are enough, since the longest sequence has four. For 61 E2 82 the lead E2 is
  // found at back = 2 but needs 3, so the answer is 1 and two bytes wait.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation: look further back
    const std::size_t n = sequenceLength(c);
    return n > back ? text.size() - back : text.size();
  }
  return text.size();
}
}  // namespace

// Newline and tab pass unchanged; other control characters and malformed bytes become visible
// escapes, so ESC shows as \x1b. Backslashes in the text are not doubled, so the result cannot be
// turned back unambiguously.
std::string printableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  uint32_t code = 0;
  char escape[8];
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequenceAt(text, at, code);
    if (n == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
      out += escape;
      ++at;
      continue;
    }
    if ((code < 0x20 && code != '\n' && code != '\t') || code == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
      out += escape;
    } else if (code >= 0x80 && code <= 0x9F) {  // the C1 controls (CSI among them)
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
      out += escape;
    } else {
      out.append(text, at, n);
    }
    at += n;
  }
  return out;
}

// The base is built before `m_buffer` exists, so it starts with no buffer; setting one afterwards
// also clears the error state that a null buffer causes.
PrintableStream::PrintableStream(std::ostream& target) : std::ostream(nullptr), m_buffer(target) { rdbuf(&m_buffer); }
PrintableStream::~PrintableStream() { m_buffer.pubsync(); }

// Nothing more can arrive, so an unfinished sequence goes out now as escaped bytes. The target
// must still be alive here.
PrintableStream::Buffer::~Buffer() {
  send(true);
  m_target.flush();
}

bool PrintableStream::Buffer::send(bool all) {
  const std::size_t upTo = all ? m_pending.size() : completeUpTo(m_pending);
  if (upTo > 0) {
    m_target << printableText(m_pending.substr(0, upTo));
    // Erased whether or not the target accepted it, so a failed target does not make the pending
    // text grow; the result reports the failure.
    m_pending.erase(0, upTo);
  }
  return static_cast<bool>(m_target);
}

PrintableStream::Buffer::int_type PrintableStream::Buffer::overflow(int_type c) {
  // End-of-file means there is no character to add; any other value reports success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  m_pending += traits_type::to_char_type(c);
  if ((c == '\n' || m_pending.size() >= 4096) && !send(false)) return traits_type::eof();
  return c;
}

std::streamsize PrintableStream::Buffer::xsputn(const char* s, std::streamsize n) {
  m_pending.append(s, static_cast<std::size_t>(n));
  // Only the new bytes are searched, as an earlier newline has already caused a send. The size
  // limit bounds text that has no newlines.
  if ((m_pending.size() >= 4096 || std::char_traits<char>::find(s, static_cast<std::size_t>(n), '\n') != nullptr) &&
      !send(false))
    return 0;
  return n;
}

// An incomplete character held back does not count as a failure.
int PrintableStream::Buffer::sync() { return send(false) && m_target.flush() ? 0 : -1; }

std::u16string utf16(const std::string& text) {
  std::u16string out;
  uint32_t code = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = sequenceAt(text, at, code);
    if (n == 0) {
      code = 0xFFFD;
      ++at;
    } else {
      at += n;
    }
    if (code >= 0x10000) {
      // Code points past 0xFFFF take a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
      // 0xD83D and 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Going byte by byte is enough, because multi-byte characters consist of bytes from 0x80 up,
  // which pass through; a signed char would make them look like controls.
  for (unsigned char c : asUtf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string xmlText(const std::string& text) {
  std::string out;
  for (char c : asUtf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Written as references because an XML parser turns raw tabs and line breaks in attribute
      // values into spaces.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // XML 1.0 allows these controls not even as references, so they are replaced.
        if (u < 0x20) out += kReplacement;
        else out += c;
    }
  }
  return out;
}

std::string clipped(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text;
  // `text[cut]` is the first byte dropped, so it must not be a continuation. For 61 C3 A9 with
  // `most` 2, the cut moves back to 1 and two bytes are reported. The note comes on top of `most`.
  std::size_t cut = most;
  // Back to the start of a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "... (" + std::to_string(text.size() - cut) + " more bytes)";
}

std::string fixedDecimal(double value, int decimals) {
  // The largest double has 309 digits before the point, leaving room for a sign, the point and 89
  // decimals; a result that does not fit becomes "?".
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

std::string significantDigits(double value, int digits) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

// With no precision given, to_chars writes the fewest digits that read back as the same float, so
// 0.1f gives 0.1.
std::string shortestFloat(float value, bool scientific) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                               scientific ? std::chars_format::scientific : std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

bool parseFloatText(const std::string& text, float& out) {
  // from_chars takes no plus sign; a number written with one is still one.
  const std::size_t from = text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+' ? 1 : 0;
  const char* first = text.data() + from;
  const char* last = text.data() + text.size();
  if (first == last) return false;
  float v = 0.0f;
  const auto r = std::from_chars(first, last, v);
  // The whole text must be the number: trailing characters, leading spaces and out-of-range values
  // fail, and `out` keeps its old value.
  if (r.ec != std::errc() || r.ptr != last) return false;
  out = v;
  return true;
}

bool parseWholeNumber(const std::string& text, uint64_t least, uint64_t most, uint64_t& out) {
  // The largest 64-bit value has 20 digits; leading zeros count towards that length.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  uint64_t v = 0;
  for (char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, which would wrap. With v = 1844674407370955161, a last digit 5
    // passes, while for 6 the limit is one lower and the number is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;  // past 2^64
    v = v * 10 + digit;
  }
  if (v < least || v > most) return false;
  out = v;
  return true;
}

}  // namespace refhost
