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

// At most `most` bytes, cut on a character boundary, with a note of how much
// was left out.
std::string clipped(const std::string& text, std::size_t most);

}  // namespace qnhost
