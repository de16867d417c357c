// The report's stream over a descriptor of its own (see reportOutput).
#include "ReportOutput.h"

namespace refhost {

DescriptorBuffer::DescriptorBuffer(int descriptor, long (*writeSome)(int, const char*, std::size_t))
    : m_descriptor(descriptor), m_writeSome(writeSome) {
  setp(m_buffer, m_buffer + sizeof m_buffer);
}

// Writes what is buffered, going on after partial writes: if 1000 of 4096 bytes are taken, the
// next call gets the other 3096. An answer of 0 counts as failure, or the loop might never end.
bool DescriptorBuffer::drain() {
  std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  // Emptied before writing, so bytes that fail are dropped and not sent again.
  setp(m_buffer, m_buffer + sizeof m_buffer);
  if (n > 0 && m_descriptor < 0) return false;
  for (const char* at = m_buffer; n > 0;) {
    const long w = m_writeSome(m_descriptor, at, n);
    if (w <= 0) return false;
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace refhost
