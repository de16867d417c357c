// Texts from a module (names, descriptions, what it printed) are bytes of
// any kind; these turn them into valid JSON, XML and one-line forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace refhost {

// True when `text` is well-formed UTF-8.
bool validUtf8(const std::string& text);

// The text as UTF-8: every byte that does not begin a well-formed sequence
// becomes U+FFFD.
std::string asUtf8(const std::string& text);

// A quoted JSON string of the text made valid UTF-8.
std::string jsonString(const std::string& text);

// Character data or an attribute value for XML 1.0: markup escaped, invalid
// bytes and the control characters XML forbids as U+FFFD.
std::string xmlText(const std::string& text);

// The text as UTF-16 (bad bytes as U+FFFD).
std::u16string utf16(const std::string& text);

// Numbers as text and back, whatever the C locale says (a module may set
// one with a decimal comma): `decimals` places in fixed notation, e.g. "0.041".
std::string fixedDecimal(double value, int decimals);
// The shortest text that reads back to the same float, in fixed notation
// or (`scientific`) with an exponent.
std::string shortestFloat(float value, bool scientific);
// `digits` significant digits, with an exponent only where it is shorter
// ("158.78", "1.3e-09"); "nan", "inf", "-inf" for those.
std::string significantDigits(double value, int digits);
// A float from all of `text` ("0.5", "-3", "1e-3", "+2"); false when it is
// not one, or out of range.
bool parseFloatText(const std::string& text, float& out);
// A whole number in decimal digits alone (no sign, no point, no exponent),
// within [least, most]: the tools' counts, seconds and ports.
bool parseWholeNumber(const std::string& text, uint64_t least, uint64_t most, uint64_t& out);

// The text as a terminal may show it: valid UTF-8 but for control
// characters, which are written out ("\x1b", "\u009b"), and bytes that
// begin no well-formed sequence ("\xff"); line ends and tabs stay.
std::string printableText(const std::string& text);

// A stream that writes to `target` what printableText makes of it, a line
// at a time (or 4 KiB, whichever comes first; a character cut there waits
// for its rest). For a tool's text output, where a module's names and what
// it printed appear. Single-threaded; a failure of `target` fails it too.
class PrintableStream : public std::ostream {
 public:
  explicit PrintableStream(std::ostream& target);
  ~PrintableStream() override;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::ostream& target) : m_target(target) {}
    ~Buffer() override;

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

   private:
    bool send(bool all);
    std::ostream& m_target;
    std::string m_pending;
  };
  Buffer m_buffer;
};

// At most `most` bytes, cut on a character boundary, with a note of how much
// was left out.
std::string clipped(const std::string& text, std::size_t most);

}  // namespace refhost
