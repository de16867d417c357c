// A module driven as a host would drive it: one audio object opened, one
// GUI object initialised, and script commands run against them with every
// call traced. Audio runs through the reference host's audio model.
#pragma once

#include <cstdint>
#include <map>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Script.h"
#include "refhost/Host.h"
#include "refhost/Wav.h"

namespace qnhost {

class SessionRecorder;
class RunStatistics;
class TracePrinter;
class PlotRecorder;
class WavRecorder;

// A value the module wrote to a pin, at a step of the scenario.
struct Sample {
  int step;
  int32_t pin;
  double value;
};

// A sample input or output over a whole session, as a plot draws it: the
// lowest and highest sample of each stretch of `stretch` samples, from the
// session's sample `from` on.
struct Waveform {
  int32_t pin = -1;  // the description
  uint64_t from = 0;
  uint64_t stretch = 1;
  std::vector<std::pair<float, float>> ranges;
  uint64_t samples = 0;
  void add(float sample);

 private:
  std::pair<float, float> m_open{0.0f, 0.0f};
  uint64_t m_inOpen = 0;
};

// Something the script sent the audio side (an event, a status, a value),
// at the session's sample where it took effect: the command as written.
struct Marker {
  uint64_t at;
  std::string label;
};

// What a plot of a session shows.
struct PlotData {
  std::vector<Sample> values;   // the GUI values, by step
  int steps = 0;
  std::vector<std::string> commands;  // each step's command as written (step k: commands[k - 1])
  std::vector<Waveform> waves;  // inputs fed and outputs, by pin
  std::vector<Marker> markers;
  double sampleRate = 44100.0;  // the latest announced
};

// Prints every call as it is made and keeps none of them, so memory stays
// flat however long a script runs; the values written are kept only for a
// plot, and output samples only as far as the expectations need them.
class Session {
 public:
  struct Options {
    bool json = false;
    bool keepSamples = false;  // for a plot
    std::string wavDir;        // every output pin's samples as DIR/<pin>.wav
    // Where a relative file name in the script is found: the script's own
    // folder, made absolute before the module is loaded (it may chdir).
    std::filesystem::path scriptFolder;
  };
  Session(Library& library, std::ostream& out, const Options& options);
  ~Session();

  const std::vector<PinInfo>& pins() const { return m_host->pins(); }
  // False when makeModule made no audio object to learn the pins from.
  bool described() const { return m_host->pinsLearnt(); }
  bool ready() const { return m_audio != nullptr && m_gui != nullptr; }
  // The block size `process` runs at now.
  int32_t blockSize() const { return m_blockSize; }

  // Creates and opens the audio object, creates the GUI object and, unless
  // `initialiseGui` is false, initialises it with flag false.
  void start(bool initialiseGui);

  // Runs one command and prints the calls it made; its line is printed and
  // flushed before any call into the module, so a crash still shows it.
  // `failure` says what a failed command saw.
  Outcome run(const Command& command, std::string& failure);
  // The commands, one member each: the script's table (Script.cpp) names
  // them, and run() calls them through it.
  Outcome set(const Command& c, std::string& failure);
  Outcome change(const Command& c, std::string& failure);  // and press, release
  Outcome report(const Command& c, std::string& failure);
  Outcome init(const Command& c, std::string& failure);
  Outcome wait(const Command& c, std::string& failure);
  Outcome process(const Command& c, std::string& failure);
  Outcome runSamplesCommand(const Command& c, std::string& failure);
  Outcome block(const Command& c, std::string& failure);
  Outcome rate(const Command& c, std::string& failure);
  Outcome clock(const Command& c, std::string& failure);
  Outcome pinCount(const Command& c, std::string& failure);
  Outcome fill(const Command& c, std::string& failure);
  Outcome status(const Command& c, std::string& failure);
  Outcome event2(const Command& c, std::string& failure);
  Outcome gui(const Command& c, std::string& failure);
  Outcome audio(const Command& c, std::string& failure);
  Outcome echo(const Command& c, std::string& failure);
  Outcome key(const Command& c, std::string& failure);
  Outcome expect(const Command& c, std::string& failure);
  Outcome help(const Command& c, std::string& failure);
  Outcome listPins(const Command& c, std::string& failure);
  Outcome show(const Command& c, std::string& failure);
  Outcome quit(const Command& c, std::string& failure);

  // Completes the WAV files; false and the reason when one could not be
  // written.
  bool finish(std::string& error);

  // Closes the objects still alive (the destructor does too); false, with
  // the failure, when closing wrote outside a block.
  bool close(std::string& failure);

  // Findings of the latest command that fail nothing by themselves (NaN
  // output from finite input; calls without a bound in process or an
  // event, where this build watches them), each once; taken, they are gone.
  std::vector<std::string> takeWarnings() { return std::move(m_warnings); }

  // What was kept for a plot (Options::keepSamples).
  PlotData plotData() const;

  // What a run keeps of each sample pin, from its start.
  static constexpr std::size_t kKeptSamples = std::size_t{1} << 20;
  // The latest run's samples of a sample pin, the first kKeptSamples of
  // them: an input's as fed, an output's as written. Null when it had none.
  const std::vector<float>* latestSamples(int32_t pin) const;
  // The sample rate the audio object was given last.
  double sampleRate() const;
  // A pin's value as the shell shows it (a sample pin: its latest run's
  // peak and RMS); the module is not called.
  std::string valueOf(int32_t pin);

 private:
  // A sample input's signal, sample after sample.
  struct Source {
    SignalKind kind = SignalKind::Constant;
    double a = 0.0, b = 0.0;
    uint64_t at = 0;  // samples given so far
    uint64_t noise = 0;
    std::shared_ptr<WavReader> wav;  // read as it plays
    float next(double rate);
  };

  void flush(int line);
  bool readValue(int32_t pin, uint32_t& bits, std::string& failure);
  bool expectHolds(const Command& c, std::string& failure);
  bool expectSamples(const Command& c, std::string& failure) const;
  bool expectState(const Command& c, std::string& failure) const;
  // The latest run's response of output `j` to the impulse an input was
  // fed, from the impulse's sample on, per unit of its amplitude.
  bool impulseResponse(int32_t j, std::vector<double>& h, std::string& failure) const;
  bool expectAnalysed(const Command& c, std::string& failure) const;
  // What the module did in the latest command that fails it: writes
  // outside the block, a return that broke the calling convention.
  bool faultsHeld(std::string& failure);
  // Runs `samples` samples in blocks of the announced size.
  void runSamples(uint64_t samples, int line);
  // The first audio-side pin bound from description `pin`; -1 if none.
  int32_t audioIndex(int32_t pin) const;
  // Where the live audio object keeps an audio-side pin's value; null when
  // it keeps it out of the host's reach.
  void* variable(int32_t pin);
  bool guiPin(int32_t pin) const;
  bool guiAlive(std::string& failure) const;
  bool audioAlive(std::string& failure) const;
  Outcome unbound(const Command& c, std::string& failure) const;
  bool setValue(const Command& c, std::string& failure);
  // Where an audio-side pin's value lives in the module and its bytes there.
  bool variableBytes(const Command& c, Host::ValueWrite& write, std::string& failure);
  // An event of the script's for the audio object, `c.count` samples from
  // now (delivered at once when 0), with `write` made just before it.
  void post(const Command& c, int32_t type, int32_t data1, int32_t data2, intptr_t data3,
            const Host::ValueWrite& write = {});

  std::unique_ptr<Host> m_host;
  AudioObject* m_audio = nullptr;
  GuiObject* m_gui = nullptr;
  std::ostream& m_out;
  Options m_options;
  // The block size the script runs `process` at: the one announced when
  // the object opened, then what `block` or a raw opcode 3 announced (a
  // block the model splits at an event, or a run's last and shorter one,
  // does not change it; the host's object knows only the last announced).
  int32_t m_blockSize = QN_DEFAULT_BLOCK_SIZE;
  std::map<int32_t, Source> m_sources;    // by audio-side pin
  // By audio-side pin: the latest run's first sample that the module left
  // as the host's buffer held it.
  std::map<int32_t, uint64_t> m_firstUnwritten;
  // The recorders (Recorders.h), told in this order: the figures and the
  // trace always, the plot and the WAV files when the options ask.
  std::unique_ptr<RunStatistics> m_statistics;
  std::unique_ptr<TracePrinter> m_printer;
  std::unique_ptr<PlotRecorder> m_plot;
  std::unique_ptr<WavRecorder> m_wav;
  std::vector<SessionRecorder*> m_recorders;
  uint64_t m_samplesRun = 0;  // by the audio model, this session
  // Seen of the host's counts so far, so that each finding is told once.
  int m_strayWritesTold = 0;
  int m_breaksTold = 0;
  std::size_t m_exportBreaksTold = 0;
  // The process's unguarded buffers when the session began, and when last told.
  uint64_t m_unguardedBefore = unguardedBuffers();
  uint64_t m_unguardedTold = m_unguardedBefore;
  // Whether the latest run's last process call asked for idle, and whether
  // any run has been.
  bool m_lastProcessIdle = false;
  bool m_ran = false;
  std::map<int32_t, int32_t> m_statuses;  // by audio-side pin: the latest the module sent
  std::vector<std::string> m_warnings;
  // Whether the module's keyboard is the host's (the first `key` makes it so).
  bool m_keyboardAnswered = false;
};

}  // namespace qnhost
