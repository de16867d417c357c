/// @file
/// Owned, zero-terminated texts for the GUI pin accessors.
///
/// A module library is built without exceptions and links its C++ runtime
/// statically; the standard strings bring the exception runtime with them
/// (a quarter of a megabyte on 32-bit Windows). These hold their characters
/// on the C runtime's heap instead, and turn into a standard string only
/// where a module asks for one (and pays for it there).
///
/// A text that cannot get memory for its characters is empty.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

template <class Char>
class QNBasicText {
 public:
  QNBasicText() noexcept = default;
  /// The first `length` characters at `chars`, then a zero.
  QNBasicText(const Char* chars, std::size_t length) noexcept { assign(chars, length); }
  QNBasicText(const QNBasicText& other) noexcept { assign(other.m_chars, other.m_length); }
  QNBasicText(QNBasicText&& other) noexcept : m_chars(other.m_chars), m_length(other.m_length) {
    other.m_chars = nullptr;
    other.m_length = 0;
  }
  QNBasicText& operator=(const QNBasicText& other) noexcept {
    if (this != &other) {
      release();
      assign(other.m_chars, other.m_length);
    }
    return *this;
  }
  QNBasicText& operator=(QNBasicText&& other) noexcept {
    if (this != &other) {
      release();
      m_chars = other.m_chars;
      m_length = other.m_length;
      other.m_chars = nullptr;
      other.m_length = 0;
    }
    return *this;
  }
  ~QNBasicText() { release(); }

  const Char* c_str() const noexcept { return m_chars != nullptr ? m_chars : kEmpty; }
  const Char* data() const noexcept { return c_str(); }
  std::size_t size() const noexcept { return m_length; }
  std::size_t length() const noexcept { return m_length; }
  bool empty() const noexcept { return m_length == 0; }
  Char operator[](std::size_t i) const noexcept { return c_str()[i]; }
  const Char* begin() const noexcept { return c_str(); }
  const Char* end() const noexcept { return c_str() + m_length; }

  /// Against a zero-terminated text.
  bool operator==(const Char* other) const noexcept {
    if (other == nullptr) return m_length == 0;
    std::size_t n = 0;
    while (other[n] != Char(0)) ++n;
    return n == m_length && std::memcmp(c_str(), other, n * sizeof(Char)) == 0;
  }
  bool operator!=(const Char* other) const noexcept { return !(*this == other); }
  bool operator==(const QNBasicText& other) const noexcept {
    return m_length == other.m_length && std::memcmp(c_str(), other.c_str(), m_length * sizeof(Char)) == 0;
  }
  bool operator!=(const QNBasicText& other) const noexcept { return !(*this == other); }
  bool operator==(const std::basic_string<Char>& other) const noexcept {
    return m_length == other.size() && std::memcmp(c_str(), other.data(), m_length * sizeof(Char)) == 0;
  }
  bool operator!=(const std::basic_string<Char>& other) const noexcept { return !(*this == other); }

  /// The standard string, for code that wants one.
  operator std::basic_string<Char>() const { return std::basic_string<Char>(c_str(), m_length); }

 private:
  static constexpr Char kEmpty[1] = {Char(0)};

  void assign(const Char* chars, std::size_t length) noexcept {
    m_chars = nullptr;
    m_length = 0;
    if (chars == nullptr || length == 0) return;
    if (length >= static_cast<std::size_t>(-1) / sizeof(Char)) return;
    void* memory = std::malloc((length + 1) * sizeof(Char));
    if (memory == nullptr) return;
    m_chars = static_cast<Char*>(memory);
    std::memcpy(m_chars, chars, length * sizeof(Char));
    m_chars[length] = Char(0);
    m_length = length;
  }
  void release() noexcept {
    std::free(m_chars);
    m_chars = nullptr;
    m_length = 0;
  }

  Char* m_chars = nullptr;
  std::size_t m_length = 0;
};

template <class Char>
bool operator==(const Char* a, const QNBasicText<Char>& b) noexcept {
  return b == a;
}
template <class Char>
bool operator!=(const Char* a, const QNBasicText<Char>& b) noexcept {
  return !(b == a);
}

typedef QNBasicText<char> QNText;         // 8-bit text
typedef QNBasicText<char16_t> QNWideText;  // 16-bit units
