// Texts from a module (names, descriptions, what it printed) are bytes of
// any kind; these turn them into valid JSON, XML and one-line forms.
#pragma once

#include <cstddef>
#include <string>

namespace qnhost {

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
// A float from all of `text` ("0.5", "-3", "1e-3", "+2"); false when it is
// not one, or out of range.
bool parseFloatText(const std::string& text, float& out);

// At most `most` bytes, cut on a character boundary, with a note of how much
// was left out.
std::string clipped(const std::string& text, std::size_t most);

}  // namespace qnhost
