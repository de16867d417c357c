/*
 * Turns the calls and sample blocks a session reports into run figures, trace lines, plot data and
 * WAV files. The figures are reset when a run starts, whereas plot data and WAV files go on
 * growing across runs. Per-pin state sits in maps keyed by audio-side pin, an entry appearing with
 * the pin's first block. A step has to be announced before its calls, because plotted values are
 * stamped with the current step count.
 */
#include "Recorders.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "refhost/TraceFormat.h"

namespace qnhost {

void PlotRecorder::step(const std::string& command) {
  // Steps count from 1, so commands[k] belongs to step k + 1, and a value traced before the first
  // step gets step 0.
  ++m_data.steps;
  m_data.commands.push_back(command);
}

void RunStatistics::runStarts(double) {
  m_outputs.clear();
  m_fed.clear();
  m_inputsFinite = true;
}

void RunStatistics::fed(int32_t pin, uint64_t, const float* samples, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (!std::isfinite(samples[k])) m_inputsFinite = false;
  std::vector<float>& kept = m_fed[pin];
  // kept never outgrows kKeptSamples, so the unsigned subtraction cannot wrap; once it is full,
  // nothing more is copied.
  kept.insert(kept.end(), samples,
              samples + std::min<std::size_t>(static_cast<std::size_t>(n), Session::kKeptSamples - kept.size()));
}

void RunStatistics::took(int32_t pin, uint64_t, const float* samples, int32_t n) {
  Output& s = m_outputs[pin];
  for (int32_t k = 0; k < n; ++k) {
    const float v = samples[k];
    if (std::isnan(v)) s.notANumber = true;
    // count is still this sample's index and runs on across blocks: a NaN as the run's third
    // sample gives 2.
    if (!std::isfinite(v) && s.firstNonFinite == UINT64_MAX) s.firstNonFinite = s.count;
    // Seeded from the first sample, as starting at 0 would give an all-positive signal a lowest of
    // 0.
    if (s.count == 0) s.lowest = s.highest = v;
    s.lowest = std::min(s.lowest, v);
    s.highest = std::max(s.highest, v);
    s.peak = std::max(s.peak, std::fabs(static_cast<double>(v)));
    s.squares += static_cast<double>(v) * v;
    if (s.first.size() < Session::kKeptSamples) s.first.push_back(v);
    ++s.count;
  }
}

double RunStatistics::Output::rms() const { return std::sqrt(squares / static_cast<double>(count)); }

const RunStatistics::Output* RunStatistics::output(int32_t pin) const {
  // A block of no samples also creates an entry, so count is checked too; rms() would divide by
  // zero there.
  const auto found = m_outputs.find(pin);
  return found != m_outputs.end() && found->second.count > 0 ? &found->second : nullptr;
}

const std::vector<float>* RunStatistics::fedSamples(int32_t pin) const {
  const auto found = m_fed.find(pin);
  return found != m_fed.end() ? &found->second : nullptr;
}

void TracePrinter::traced(const Call& call, int line) {
  if (m_json)
    m_out << callToJson(call, m_host.pins(), line) << "\n";
  else
    m_out << std::string(4 + 2 * static_cast<std::size_t>(call.depth), ' ') << describeCall(call, m_host.pins()) << "\n";
}

void TracePrinter::dropped(uint64_t calls, int line) {
  if (m_json)
    m_out << "{\"more_calls\":" << calls << ",\"line\":" << line << "}\n";
  else
    m_out << "    ... and " << calls << " more calls\n";
}

void PlotRecorder::traced(const Call& call, int) {
  if (!call.toHost() || call.side != Side::Gui || call.opcode != GUI_HOST_WRITE_PIN_VALUE) return;
  const bool isFloat = isFloatPin(m_host.pins(), call.index);
  m_data.values.push_back(
      Sample{m_data.steps, call.index, isFloat ? static_cast<double>(call.opt) : static_cast<double>(call.value)});
}

void PlotRecorder::wave(int32_t pin, uint64_t at, const float* samples, int32_t n) {
  Waveform& w = m_waveforms[pin];
  // Only the first block sets the start; later ones are appended whatever their `at`.
  if (w.samples == 0) {
    w.pin = m_host.audioPinDescription(pin);
    w.from = at;
  }
  for (int32_t k = 0; k < n; ++k) w.add(samples[k]);
}

PlotData PlotRecorder::data() const {
  // The waves are added to a copy, so repeated calls do not duplicate them.
  PlotData d = m_data;
  for (const auto& entry : m_waveforms) d.waves.push_back(entry.second);
  return d;
}

void WavRecorder::took(int32_t pin, uint64_t, const float* samples, int32_t n) {
  std::unique_ptr<WavWriter>& wav = m_wavs[pin];
  if (!wav) {
    wav = std::make_unique<WavWriter>();
    const PinInfo* info = m_host.audioPin(pin);
    std::string name = "pin" + std::to_string(pin);
    if (info != nullptr && info->named && !info->name.empty()) name += "-" + info->name;
    // The pin's name as a file name: letters, digits, '-' and '_' only.
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
    const std::string path = m_folder + "/" + name + ".wav";
    // A rate that is NaN, not positive or at least 4.0e9 becomes 44100, which keeps the conversion
    // to uint32_t in range.
    if (!wav->open(path, static_cast<uint32_t>(m_rate > 0.0 && m_rate < 4.0e9 ? m_rate : 44100.0)) && m_error.empty())
      m_error = "cannot write '" + path + "'";
  }
  wav->write(samples, static_cast<std::size_t>(n));
}

bool WavRecorder::finish(std::string& error) {
  for (auto& entry : m_wavs)
    if (!entry.second->finish() && m_error.empty())
      m_error = "cannot complete the WAV file of pin " + std::to_string(entry.first);
  error = m_error;
  return m_error.empty();
}

}  // namespace qnhost
