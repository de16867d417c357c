// Between reportOutput (platform/<system>/<System>DynamicLibrary.cpp) and its
// stream: a buffer that writes to a descriptor through the platform's own
// write. Single-threaded, as the tools' reports are.
#pragma once

#include <cstddef>
#include <streambuf>

namespace refhost {

class DescriptorBuffer : public std::streambuf {
 public:
  // `writeSome` writes some of the bytes and answers how many, or -1.
  DescriptorBuffer(int descriptor, long (*writeSome)(int, const char*, std::size_t));

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  int m_descriptor;
  long (*m_writeSome)(int, const char*, std::size_t);
  char m_buffer[4096];
};

}  // namespace refhost
