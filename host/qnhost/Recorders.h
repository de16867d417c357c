// What a session keeps of what it sees, one observer a job: the latest
// run's figures (which the expectations read), the printed trace, a plot's
// data and WAV files. Each recorder is told what the session sees and keeps
// its own part; the session owns them (the last two when Session::Options
// asks for them) and is single-threaded, as they are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Session.h"

namespace qnhost {

class SessionRecorder {
 public:
  virtual ~SessionRecorder() = default;
  // A step of the script begins: its command as written.
  virtual void step(const std::string& /*command*/) {}
  // Something the script sent the audio side, at the session's sample `at`.
  virtual void marked(uint64_t /*at*/, const std::string& /*label*/) {}
  // A run begins at `rate`.
  virtual void runStarts(double /*rate*/) {}
  // A block's samples of a sample input as fed, or of an output as the
  // module wrote them; `at` is the session's sample of the first.
  virtual void fed(int32_t /*pin*/, uint64_t /*at*/, const float* /*samples*/, int32_t /*n*/) {}
  virtual void took(int32_t /*pin*/, uint64_t /*at*/, const float* /*samples*/, int32_t /*n*/) {}
  // A call as the trace shows it, made in the step of the script's line
  // `line` (0: the session's own opening and closing).
  virtual void traced(const Call& /*call*/, int /*line*/) {}
  // The calls of that step the trace did not keep (Host::traceDropped).
  virtual void dropped(uint64_t /*calls*/, int /*line*/) {}
};

// The latest run's figures: every sample output's, and the first
// Session::kKeptSamples of each sample pin, an input's as fed and an
// output's as written.
class RunStatistics final : public SessionRecorder {
 public:
  struct Output {
    uint64_t count = 0;
    float lowest = 0.0f, highest = 0.0f;
    double peak = 0.0, squares = 0.0;
    bool notANumber = false;
    uint64_t firstNonFinite = UINT64_MAX;  // the first NaN or infinity
    std::vector<float> first;  // the first kKeptSamples
    double rms() const;
  };
  void runStarts(double rate) override;
  void fed(int32_t pin, uint64_t at, const float* samples, int32_t n) override;
  void took(int32_t pin, uint64_t at, const float* samples, int32_t n) override;
  // Null when the latest run wrote none of the output's samples.
  const Output* output(int32_t pin) const;
  const std::map<int32_t, Output>& outputs() const { return m_outputs; }
  // The input's samples as fed, or null when the latest run fed it none.
  const std::vector<float>* fedSamples(int32_t pin) const;
  // Whether every sample the latest run fed was finite.
  bool inputsFinite() const { return m_inputsFinite; }

 private:
  std::map<int32_t, Output> m_outputs;            // by audio-side pin
  std::map<int32_t, std::vector<float>> m_fed;    // by audio-side pin
  bool m_inputsFinite = true;
};

// The trace as the session prints it: a line a call, indented by its
// depth, or a JSON object a line.
class TracePrinter final : public SessionRecorder {
 public:
  TracePrinter(const Host& host, std::ostream& out, bool json) : m_host(host), m_out(out), m_json(json) {}
  void traced(const Call& call, int line) override;
  void dropped(uint64_t calls, int line) override;

 private:
  const Host& m_host;
  std::ostream& m_out;
  bool m_json;
};

// What a plot of the session shows (PlotData, but its rate).
class PlotRecorder final : public SessionRecorder {
 public:
  explicit PlotRecorder(const Host& host) : m_host(host) {}
  void step(const std::string& command) override;
  void marked(uint64_t at, const std::string& label) override { m_data.markers.push_back(Marker{at, label}); }
  void fed(int32_t pin, uint64_t at, const float* samples, int32_t n) override { wave(pin, at, samples, n); }
  void took(int32_t pin, uint64_t at, const float* samples, int32_t n) override { wave(pin, at, samples, n); }
  void traced(const Call& call, int line) override;
  PlotData data() const;

 private:
  void wave(int32_t pin, uint64_t at, const float* samples, int32_t n);
  const Host& m_host;
  PlotData m_data;                          // but its waves
  std::map<int32_t, Waveform> m_waveforms;  // by audio-side pin
};

// Every sample output's samples as DIR/pin<N>-<name>.wav, at the rate of
// the run that first wrote it.
class WavRecorder final : public SessionRecorder {
 public:
  WavRecorder(const Host& host, std::string folder) : m_host(host), m_folder(std::move(folder)) {}
  void runStarts(double rate) override { m_rate = rate; }
  void took(int32_t pin, uint64_t at, const float* samples, int32_t n) override;
  // Completes the files; false and the reason when one could not be written.
  bool finish(std::string& error);

 private:
  const Host& m_host;
  std::string m_folder;
  double m_rate = 44100.0;
  std::map<int32_t, std::unique_ptr<WavWriter>> m_wavs;  // by audio-side pin
  std::string m_error;
};

}  // namespace qnhost
