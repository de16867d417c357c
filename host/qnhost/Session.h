// A module driven as a host would drive it: one audio object opened, one
// GUI object initialised, and script commands run against them with every
// call traced.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Script.h"
#include "qnhost/Host.h"

namespace qnhost {

// A value the module wrote to a pin, at a step of the scenario.
struct Sample {
  int step;
  int32_t pin;
  double value;
};

class Session {
 public:
  Session(Library& library, std::ostream& out, bool json);
  ~Session();

  const std::vector<PinInfo>& pins() const { return m_host->pins(); }
  bool ready() const { return m_audio != nullptr && m_gui != nullptr; }

  // Creates and opens the audio object, creates the GUI object and, unless
  // `initialiseGui` is false, initialises it with flag false.
  void start(bool initialiseGui);

  // Runs one command and prints the calls it made. False when an
  // expectation failed (`failure` says what it saw) or the session ended.
  bool run(const Command& command, std::string& failure);
  bool quitRequested() const { return m_quit; }

  const std::vector<Sample>& samples() const { return m_samples; }
  int steps() const { return m_step; }

 private:
  void flush(int line);
  std::string valueOf(int32_t pin) const;

  std::unique_ptr<Host> m_host;
  AudioObject* m_audio = nullptr;
  GuiObject* m_gui = nullptr;
  std::ostream& m_out;
  bool m_json;
  bool m_quit = false;
  std::size_t m_printed = 0;
  int m_step = 0;
  std::vector<Sample> m_samples;
};

}  // namespace qnhost
