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

// What a command came to.
enum class Outcome { Done, Failed, Quit };

// Prints every call as it is made and keeps none of them, so memory stays
// flat however long a script runs; the values written are kept only for a
// plot.
class Session {
 public:
  Session(Library& library, std::ostream& out, bool json, bool keepSamples);
  ~Session();

  const std::vector<PinInfo>& pins() const { return m_host->pins(); }
  // False when makeModule made no audio object to learn the pins from.
  bool described() const { return m_host->pinsLearnt(); }
  bool ready() const { return m_audio != nullptr && m_gui != nullptr; }

  // Creates and opens the audio object, creates the GUI object and, unless
  // `initialiseGui` is false, initialises it with flag false.
  void start(bool initialiseGui);

  // Runs one command and prints the calls it made; its line is printed and
  // flushed before any call into the module, so a crash still shows it.
  // `failure` says what a failed command saw.
  Outcome run(const Command& command, std::string& failure);

  const std::vector<Sample>& samples() const { return m_samples; }
  int steps() const { return m_step; }

 private:
  void flush(int line);
  std::string valueOf(int32_t pin) const;
  bool expectHolds(const Command& c, std::string& failure) const;

  std::unique_ptr<Host> m_host;
  AudioObject* m_audio = nullptr;
  GuiObject* m_gui = nullptr;
  std::ostream& m_out;
  bool m_json;
  bool m_keepSamples;
  int m_step = 0;
  std::vector<Sample> m_samples;
};

}  // namespace qnhost
