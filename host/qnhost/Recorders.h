// What a session keeps of its runs for others than its expectations: a
// plot's data and WAV files. Each recorder is told what the session sees
// and keeps its own part; the session owns them (Session::Options asks for
// them) and is single-threaded, as they are.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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
  // A call as the trace shows it.
  virtual void traced(const Call& /*call*/) {}
};

// What a plot of the session shows (PlotData, but its rate).
class PlotRecorder final : public SessionRecorder {
 public:
  explicit PlotRecorder(const Host& host) : m_host(host) {}
  void step(const std::string& command) override;
  void marked(uint64_t at, const std::string& label) override { m_data.markers.push_back(Marker{at, label}); }
  void fed(int32_t pin, uint64_t at, const float* samples, int32_t n) override { wave(pin, at, samples, n); }
  void took(int32_t pin, uint64_t at, const float* samples, int32_t n) override { wave(pin, at, samples, n); }
  void traced(const Call& call) override;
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
