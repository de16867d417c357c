// The copy of qnhost that runs the module for `qnhost serve`, with pipes on
// its standard streams: a module that crashes or hangs ends that copy, never
// the server. Made per system in platform/<system>/.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qnhost {

// Lines out of a pipe read in chunks: `read(buffer, size)` answers the bytes
// it read, 0 at the pipe's end. A last line without its end is a line; a
// CR before the LF is dropped. One reader a pipe.
class LineSplitter {
 public:
  template <typename Read>
  bool next(std::string& line, Read read) {
    while (true) {
      const std::size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        line = m_buffer.substr(0, end > 0 && m_buffer[end - 1] == '\r' ? end - 1 : end);
        m_buffer.erase(0, end + 1);
        return true;
      }
      char chunk[65536];
      const std::size_t n = read(chunk, sizeof chunk);
      if (n == 0) {
        if (m_buffer.empty()) return false;
        line.swap(m_buffer);
        m_buffer.clear();
        return true;
      }
      m_buffer.append(chunk, n);
    }
  }

 private:
  std::string m_buffer;
};

class BenchProcess {
 public:
  // Starts this executable again with `args` (without the program name);
  // null and the reason in `error` when it could not be started.
  static std::unique_ptr<BenchProcess> start(const std::vector<std::string>& args, std::string& error);
  // Ends the copy if it still runs.
  virtual ~BenchProcess() = default;

  // One line to its standard input; false once it is gone.
  virtual bool writeLine(const std::string& line) = 0;
  // The next line of its standard output, or of its standard error (each
  // from one thread only); false at the stream's end.
  bool readLine(std::string& line) {
    return m_lines.next(line, [this](char* into, std::size_t most) { return read(Stream::Output, into, most); });
  }
  bool readErrorLine(std::string& line) {
    return m_errors.next(line, [this](char* into, std::size_t most) { return read(Stream::Error, into, most); });
  }
  // Waits for its end and says how it ended ("exited with code 3", "killed
  // by signal 11 (Segmentation fault)", "ended by exception 0xc0000005").
  virtual std::string wait() = 0;
  // Ends it now (a hung module); from any thread.
  virtual void kill() = 0;

 protected:
  BenchProcess() = default;
  enum class Stream { Output, Error };
  // The bytes one read of the stream gave; 0 at its end or on an error.
  virtual std::size_t read(Stream stream, char* into, std::size_t most) = 0;

 private:
  LineSplitter m_lines, m_errors;
};

}  // namespace qnhost
