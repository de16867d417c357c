/*
 * Runs the commands of a scenario against one module inside the reference host and judges what
 * came of them. A command enters through run, which echoes it, calls its table member, passes the
 * host's trace on to the recorders with flush, and then looks for new faults that turn a finished
 * command into a failed one. Sample runs pull input from the sources that fill sets up and hand
 * the output to the same recorders, whose statistics later answer the expectations. Commands name
 * pins by description index, while sources, statistics and statuses are keyed by audio-side index,
 * with audioIndex translating between them. The order is start, then commands, then close, which
 * reports faults that surface only while the objects shut down.
 */
#include "Session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "Analysis.h"
#include "Recorders.h"
#include "refhost/Bits.h"
#include "refhost/Files.h"
#include "refhost/Numbers.h"
#include "refhost/Realtime.h"
#include "refhost/TraceFormat.h"

namespace qnhost {
namespace {

// An even number, so that folding neighbours in pairs leaves none over. A long waveform moves
// between half this many ranges and this many.
constexpr std::size_t kWaveformRanges = 2048;

// The double is narrowed to float first, so two values that differ only below float precision read
// alike in a message.
std::string floatText(double v) { return formatFloat(static_cast<float>(v)); }

}  // namespace

// Keeps the lowest and highest sample of each stretch in bounded memory. If stretch is 1 when the
// 2048th range is pushed, the fold leaves 1024 ranges and stretch becomes 2, so the next range
// takes two samples to close.
void Waveform::add(float sample) {
  // The first sample seeds both ends; otherwise the previous stretch's extremes would leak into
  // this one.
  if (m_inOpen == 0) m_open = {sample, sample};
  m_open.first = std::min(m_open.first, sample);
  m_open.second = std::max(m_open.second, sample);
  ++samples;
  if (++m_inOpen < stretch) return;
  ranges.push_back(m_open);
  m_inOpen = 0;
  if (ranges.size() < kWaveformRanges) return;
  // Halve the resolution: two stretches become one.
  for (std::size_t k = 0; k < ranges.size() / 2; ++k)
    ranges[k] = {std::min(ranges[2 * k].first, ranges[2 * k + 1].first),
                 std::max(ranges[2 * k].second, ranges[2 * k + 1].second)};
  // The fold comes right after a range closed, with m_inOpen at 0, so stretch can double without a
  // half-filled range counted by the old length.
  ranges.resize(ranges.size() / 2);
  stretch *= 2;
}

// Each call moves the source on by one sample, so it must be called exactly once per sample fed.
// The position carries over from one run to the next until a new fill replaces the source. A ramp
// with a = 1 and b = 0.5 gives 1, 1.5, 2.
float Session::Source::next(double rate) {
  const uint64_t k = at++;
  switch (kind) {
    case SignalKind::Constant: return static_cast<float>(a);
    case SignalKind::Ramp: return static_cast<float>(a + b * static_cast<double>(k));
    case SignalKind::Sine: {
      // The phase from the sample index modulo the period keeps long runs exact.
      const double period = a > 0.0 ? rate / a : 0.0;
      // At a rate of 48000 and a = 1000 the period is 48 samples; sample 60 wraps to 12, a phase
      // of 0.25, where the sine is at its top and the result is b. A frequency of zero or less
      // keeps the phase at 0 and so gives silence.
      const double phase = period > 0.0 ? std::fmod(static_cast<double>(k), period) / period : 0.0;
      return static_cast<float>(b * std::sin(2.0 * refhost::kPi * phase));
    }
    case SignalKind::Noise: {
      // The shift leaves 53 bits, as many as a double holds exactly, and the divisor is 2 to the
      // 53rd, so unit cannot round up to 1. A unit of 0.75 becomes 0.5 times b on the next line.
      const double unit = static_cast<double>(splitmix64(noise) >> 11) / 9007199254740992.0;  // [0, 1)
      return static_cast<float>(b * (2.0 * unit - 1.0));
    }
    case SignalKind::Wav:
      return wav != nullptr ? wav->at(k) : 0.0f;  // silence after its end
    case SignalKind::Impulse:
      // Only the first sample after fill carries the impulse; a second run from the same source
      // feeds zeros.
      return k == 0 ? static_cast<float>(a) : 0.0f;
  }
  return 0.0f;
}

Session::Session(Library& library, std::ostream& out, const Options& options)
    : m_host(std::make_unique<Host>(library)), m_out(out), m_options(options) {
  // What the module calls on the audio side, where this build can see it.
  if (realtime::watchModule(library.symbol("makeModule"))) realtime::clear();
  m_statistics = std::make_unique<RunStatistics>();
  m_printer = std::make_unique<TracePrinter>(*m_host, out, options.json);
  // The list borrows the recorders that the unique_ptr members own. Its order is the order in
  // which they hear of every event, the statistics first.
  m_recorders = {m_statistics.get(), m_printer.get()};
  if (options.keepSamples) {
    m_plot = std::make_unique<PlotRecorder>(*m_host);
    m_recorders.push_back(m_plot.get());
  }
  if (!options.wavDir.empty()) {
    m_wav = std::make_unique<WavRecorder>(*m_host, options.wavDir);
    m_recorders.push_back(m_wav.get());
  }
}

Session::~Session() {
  // The host closes what is still alive; show it. (What that wrote outside
  // a block is for a caller that closed first to hear.)
  std::string unheard;
  // Objects already closed are passed over, so this does no harm after an explicit close.
  close(unheard);
  // The keys it held go up with it: the keyboard is the process's.
  if (m_keyboardAnswered)
    for (int key : {0x10, 0x11, 0x12}) holdKey(key, false);
}

void Session::start(bool initialiseGui) {
  if (!m_options.json)
    m_out << "[start] " << m_host->library().path() << ": open the audio object"
          << (initialiseGui ? ", initialise the GUI object" : "") << "\n";
  // Written out before any code of the module's objects runs, so the line is visible even if a
  // call never returns.
  m_out.flush();
  m_audio = m_host->createAudio();
  if (m_audio != nullptr) m_audio->open();
  // The module's announcement is held to the range the host's buffers allow: an announced 0
  // becomes 1. Without a live audio object m_blockSize keeps the value it had.
  if (m_audio != nullptr && m_audio->alive())
    m_blockSize = std::clamp<int32_t>(m_audio->announcedBlockSize(), 1, kBufferLength);
  m_gui = m_host->createGui();
  if (m_gui != nullptr && initialiseGui) m_gui->initialise(false);
  flush(0);
}

// Turns a pin's description index into its audio-side index, or -1 when no bound pin has that
// description. It is searched anew each time because the pincount command can change how many pins
// are bound.
int32_t Session::audioIndex(int32_t pin) const {
  const int32_t count = m_host->pinCount();
  for (int32_t j = 0; j < count; ++j)
    if (m_host->audioPinDescription(j) == pin) return j;
  return -1;
}

// The index is not checked here; callers pass a pin that exists in the module's list.
bool Session::guiPin(int32_t pin) const {
  return (pins()[static_cast<std::size_t>(pin)].flags & IO_UI_COMMUNICATION) != 0;
}

void* Session::variable(int32_t pin) {
  if (m_audio == nullptr || !m_audio->alive()) return nullptr;
  // Asked of the live object each time, untraced: the address is its own.
  QNPinProperties properties;
  // Zeroed so that a module which leaves module_variable alone yields null, which the callers take
  // as out of reach.
  std::memset(&properties, 0, sizeof properties);
  // With tracing off, the host's own question does not show up among the module's calls. It must
  // be on again before returning, or later commands would go unrecorded.
  m_host->setTracing(false);
  m_audio->dispatch(MOD_GET_PIN_PROPERTIES, pin, 0, &properties);
  m_host->setTracing(true);
  return properties.module_variable;
}

// A pin's value where it lives: a GUI pin's in the host's slot, an
// audio-side pin's in the module's own variable. False, and why, when the
// module keeps it out of the host's reach.
bool Session::readValue(int32_t pin, uint32_t& bits, std::string& failure) {
  if (guiPin(pin)) {
    bits = m_gui->slot(pin);
    return true;
  }
  const PinInfo& info = pins()[static_cast<std::size_t>(pin)];
  const std::size_t bytes = refhost::variableBytes(info.datatype);
  const void* where = variable(pin);
  if (where == nullptr || bytes == 0) {
    failure = "the module keeps pin " + std::to_string(pin) + "'s value where the host cannot read it";
    return false;
  }
  // A variable narrower than four bytes fills only part of bits, so the rest has to be 0
  // beforehand.
  bits = 0;
  // A 16-bit value is widened with its sign, so -2 stays -2; copying its two bytes alone would
  // make it 65534.
  if (info.datatype == DT_INT16) {
    int16_t v;
    std::memcpy(&v, where, 2);
    bits = intBits(v);
  } else {
    std::memcpy(&bits, where, bytes);
  }
  return true;
}

std::string Session::valueOf(int32_t pin) {
  const PinInfo& info = pins()[static_cast<std::size_t>(pin)];
  // A sample pin has no single value, so it is described by the latest run's statistics instead of
  // being read.
  if (info.samplePin()) {
    const RunStatistics::Output* r = m_statistics->output(audioIndex(pin));
    if (r == nullptr) return "samples (none in the latest run)";
    return "samples: " + std::to_string(r->count) + " in the latest run, peak " +
           formatFloat(static_cast<float>(r->peak)) + ", RMS " + formatFloat(static_cast<float>(r->rms()));
  }
  uint32_t bits = 0;
  std::string why;
  // The reason takes the value's place in the text, so that a listing of pins goes on past one
  // that cannot be read.
  if (!readValue(pin, bits, why)) return "(" + why + ")";
  return formatPinValue(pins(), pin, bits);
}

// The pin's value against an expectation: a float within the tolerance
// (NaN matches NaN), anything else as the same integer, a text as the same
// bytes. GUI pins are read from the host's slot, audio-side ones from the
// module's own variable.
bool Session::expectHolds(const Command& c, std::string& failure) {
  if (c.isText) {
    const std::string& seen = m_gui->texts[c.pin];
    if (seen == c.words) return true;
    failure = "expected text \"" + clipped(c.words, 80) + "\", saw \"" + clipped(seen, 80) + "\"";
    return false;
  }
  uint32_t seen = 0;
  if (!readValue(c.pin, seen, failure)) return false;
  bool match;
  if (isFloatPin(pins(), c.pin)) {
    const float want = bitsAsFloat(c.bits);
    const float got = bitsAsFloat(seen);
    // The equality test is needed beside the tolerance: inf minus inf is NaN, which no tolerance
    // accepts. With 0.5 wanted within 0.01, a seen 0.505 differs by 0.005 and passes; a tolerance
    // of 0 asks for the exact value.
    match = std::isnan(want) ? std::isnan(got)
                             : (got == want || std::fabs(static_cast<double>(got) - want) <= c.tolerance);
  } else {
    match = bitsAsInt(seen) == bitsAsInt(c.bits);
  }
  if (!match)
    failure = "expected " + formatPinValue(pins(), c.pin, c.bits) +
              (c.tolerance > 0.0f ? " within " + formatFloat(c.tolerance) : std::string()) + ", saw " +
              formatPinValue(pins(), c.pin, seen);
  return match;
}

// Judges a sample pin by what the statistics recorder kept of the latest run, so it fails when
// that run left nothing for the pin. The analysed measures go on to expectAnalysed, which relies
// on the check made here.
bool Session::expectSamples(const Command& c, std::string& failure) const {
  const int32_t j = audioIndex(c.pin);
  const RunStatistics::Output* found = j >= 0 ? m_statistics->output(j) : nullptr;
  if (found == nullptr) {
    failure = "pin " + std::to_string(c.pin) + " has no samples from the latest run";
    return false;
  }
  const RunStatistics::Output& s = *found;
  const double tol = c.tolerance;
  // Equality comes first so that an expected infinity can match. NaN fails both tests.
  auto near = [&](double got) { return got == c.expected || std::fabs(got - c.expected) <= tol; };
  const std::string within = tol > 0.0 ? " within " + floatText(tol) : std::string();
  switch (c.measure) {
    case Measure::Every:
      // The two extremes speak for the whole run: if both lie within the tolerance, so does
      // everything between them. Expecting 0.5 within 0.1, a run from 0.45 to 0.55 passes. NaN has
      // no place in that order and is tested apart.
      if (!s.notANumber && near(s.lowest) && near(s.highest)) return true;
      failure = "expected every sample " + floatText(c.expected) + within + ", saw " +
                (s.notANumber ? std::string("NaN") : floatText(s.lowest) + " to " + floatText(s.highest));
      return false;
    case Measure::Sample: {
      const auto k = static_cast<uint64_t>(c.count);
      // Two limits apply: the length of the run, and the number of samples kept from its start.
      // The message names the second only when the run itself was long enough.
      if (k >= s.count || k >= s.first.size()) {
        failure = "the latest run has " + std::to_string(s.count) + " samples" +
                  (k < s.count ? " and keeps the first " + std::to_string(kKeptSamples) : std::string());
        return false;
      }
      const float got = s.first[k];
      if (near(got)) return true;
      failure = "expected sample " + std::to_string(k) + " " + floatText(c.expected) + within + ", saw " + floatText(got);
      return false;
    }
    case Measure::Peak:
    case Measure::Rms: {
      const bool peak = c.measure == Measure::Peak;
      // One NaN in the run makes the figure NaN, so the expectation fails instead of passing on
      // the remaining samples.
      const double got = s.notANumber ? std::nan("") : peak ? s.peak : s.rms();
      if (near(got)) return true;
      failure = std::string("expected ") + (peak ? "peak " : "RMS ") + floatText(c.expected) + within + ", saw " + floatText(got);
      return false;
    }
    case Measure::Status:
    case Measure::Idle:
      break;  // the module's state, not samples: expect() asks expectState
    case Measure::Response:
    case Measure::Latency:
    case Measure::Thd:
      return expectAnalysed(c, failure);
  }
  return false;
}

// Derives the response of output j by lining it up with the one impulse fed in the latest run. Two
// such inputs are refused, since the output could not be split between them.
bool Session::impulseResponse(int32_t j, std::vector<double>& h, std::string& failure) const {
  const std::vector<float>* fed = nullptr;
  for (const auto& [pin, source] : m_sources) {
    const std::vector<float>* kept = m_statistics->fedSamples(pin);
    if (source.kind != SignalKind::Impulse || kept == nullptr) continue;
    if (fed != nullptr) {
      failure = "more than one input was fed an impulse in the latest run";
      return false;
    }
    fed = kept;
  }
  if (fed == nullptr) {
    failure = "no input was fed an impulse in the latest run (fill PIN impulse)";
    return false;
  }
  // The impulse is looked for in what was really fed, not in the source's settings: a source whose
  // impulse went out in an earlier run has fed only zeros and ends in the message below.
  const auto at = std::find_if(fed->begin(), fed->end(), [](float v) { return v != 0.0f; });
  if (at == fed->end() || !std::isfinite(*at)) {
    failure = "the impulse fed in the latest run is silent or not finite (it comes once, at the first sample after fill)";
    return false;
  }
  const auto start = static_cast<std::size_t>(at - fed->begin());
  // The pointer is not checked: the caller has already made sure that output j has statistics.
  // Only the kept samples are here, so a long run gives a response cut at that length.
  const std::vector<float>& out = m_statistics->output(j)->first;
  const double amplitude = *at;
  h.clear();
  // Starting at the impulse makes h[0] the moment it was fed, so an index in h is a delay in
  // samples. Dividing by the amplitude makes the result independent of it: an impulse of -2
  // answered by 0, -1 gives 0, 0.5.
  for (std::size_t k = start; k < out.size(); ++k) h.push_back(out[k] / amplitude);
  if (!h.empty()) return true;
  failure = "the latest run ends before its impulse";
  return false;
}

// To be called only once output(j) is known to exist, as expectSamples does. THD is taken from the
// output alone; response and latency also need the impulse that was fed.
bool Session::expectAnalysed(const Command& c, std::string& failure) const {
  const int32_t j = audioIndex(c.pin);
  const double rate = sampleRate();
  const std::vector<float>& out = m_statistics->output(j)->first;
  if (c.measure == Measure::Thd) {
    analysis::Distortion d;
    const std::vector<double> y(out.begin(), out.end());
    if (!analysis::distortion(y, c.a, rate, d)) {
      failure = "no tone of " + floatText(c.a) + " Hz in the latest run's " + std::to_string(out.size()) +
                " samples (at " + floatText(rate) + " Hz)";
      return false;
    }
    // The expected value is an upper limit, and the tolerance plays no part. The ratio is a
    // fraction: 0.01 is shown as 1 %.
    if (d.thd <= c.expected) return true;
    failure = "expected THD at " + floatText(c.a) + " Hz at most " + floatText(c.expected) + ", saw " + floatText(d.thd) +
              " (" + floatText(100.0 * d.thd) + " %, over " + std::to_string(d.length) + " samples)";
    return false;
  }
  std::vector<double> h;
  if (!impulseResponse(j, h, failure)) return false;
  if (c.measure == Measure::Latency) {
    const std::size_t peak = analysis::peakIndex(h);
    // Latency has to match to the sample; a tolerance is not consulted.
    if (peak == static_cast<std::size_t>(c.count)) return true;
    failure = "expected latency " + std::to_string(c.count) + " samples, saw " + std::to_string(peak) +
              " (the impulse response's peak)";
    return false;
  }
  // At 48000 Hz, 24000 is already refused: sampled data cannot tell higher frequencies from their
  // mirror images below that point.
  if (c.a >= rate / 2.0) {
    failure = floatText(c.a) + " Hz is not below half the sample rate (" + floatText(rate) + " Hz)";
    return false;
  }
  // The transform takes the frequency in cycles per sample: 1000 Hz at 48000 is 1/48.
  const double db = analysis::decibels(analysis::transformAt(h, c.a / rate));
  if (db == c.expected || std::fabs(db - c.expected) <= c.tolerance) return true;
  // A step finer than the tolerance, so that the figure shows how far off it is.
  const int decimals =
      c.tolerance > 0.0f ? std::clamp(static_cast<int>(std::ceil(-std::log10(c.tolerance))) + 1, 3, 9) : 3;
  // The decimals follow the tolerance: 0.0005 gives ceil(3.3) + 1 = 5, while 0.5 would give 2 and
  // is raised to the minimum of 3.
  failure = "expected response at " + floatText(c.a) + " Hz " + floatText(c.expected) + " dB" +
            (c.tolerance > 0.0f ? " within " + floatText(c.tolerance) : std::string()) + ", saw " +
            fixedDecimal(db, decimals) + " dB (over " + std::to_string(h.size()) + " samples of impulse response)";
  return false;
}

// Looks among the fed inputs first, then among the outputs, and returns null when the latest run
// has neither for the pin. The samples still belong to the statistics, so do not hold the pointer
// across another run.
const std::vector<float>* Session::latestSamples(int32_t pin) const {
  const int32_t j = audioIndex(pin);
  if (const std::vector<float>* fed = m_statistics->fedSamples(j)) return fed;
  const auto& outputs = m_statistics->outputs();
  const auto out = outputs.find(j);
  return out != outputs.end() ? &out->second.first : nullptr;
}

// Once the audio object is closed its record is not consulted and 44100 stands in, so analyse a
// run at another rate before closing.
double Session::sampleRate() const {
  return m_audio != nullptr && m_audio->alive() ? m_audio->audioRecord()->sample_rate : 44100.0;
}

// The one path by which samples pass through the module, shared by process and samples. The caller
// must have checked that the audio object is alive. The callbacks below receive audio-side pin
// indices.
void Session::runSamples(uint64_t samples, int line) {
  const int32_t block = m_blockSize;
  const double rate = m_audio->audioRecord()->sample_rate;
  m_firstUnwritten.clear();
  m_ran = true;
  m_lastProcessIdle = false;
  // The host's clock can be set by a script and wraps at 32 bits, so recorders get a position
  // counted from the session's start. The unsigned difference survives the wrap: from 4294967290
  // to 10 is 16 samples.
  const uint32_t startClock = m_host->sampleClock();
  // The session's sample of `clock`, for the recorders.
  auto sessionSample = [&](uint32_t clock) { return m_samplesRun + (clock - startClock); };
  for (SessionRecorder* r : m_recorders) r->runStarts(rate);
  // A set, so that a pin left unfed for many blocks is warned about once.
  std::set<int32_t> unfed;
  auto fill = [&](int32_t pin, uint32_t clock, float* out, int32_t n) {
    const auto found = m_sources.find(pin);
    if (found == m_sources.end()) {
      unfed.insert(pin);
      return;
    }
    // Drawn from the source once into the buffer; the recorders read the buffer, as asking the
    // source again would move it on.
    for (int32_t k = 0; k < n; ++k) out[k] = found->second.next(rate);
    for (SessionRecorder* r : m_recorders) r->fed(pin, sessionSample(clock), out, n);
  };
  auto take = [&](int32_t pin, uint32_t clock, const float* in, int32_t n) {
    // Asked block by block until a pin's first unwritten sample is found, then left alone for the
    // rest of the run.
    if (m_firstUnwritten.count(pin) == 0) {
      const int32_t unwritten = m_audio->firstUnwritten(pin, n);
      if (unwritten >= 0) {
        const RunStatistics::Output* before = m_statistics->output(pin);
        // This has to come before the recorders take the block, while count still ends at the
        // previous one: 128 samples before and an unwritten index of 5 make sample 133 of the run.
        m_firstUnwritten[pin] = (before != nullptr ? before->count : 0) + static_cast<uint64_t>(unwritten);
      }
    }
    for (SessionRecorder* r : m_recorders) r->took(pin, sessionSample(clock), in, n);
  };
  // The trace printed and cleared block after block.
  m_audio->run(samples, block, fill, take, [&] { flush(line); });
  // Moved on only after the run, because sessionSample adds the distance within the run to the old
  // total.
  m_samplesRun += samples;
  for (int32_t pin : unfed)
    m_warnings.push_back(audioPinName(*m_host, pin) +
                         " was not fed (fill): its samples held the host's guard pattern, not silence");
  for (const auto& [pin, first] : m_firstUnwritten)
    m_warnings.push_back(audioPinName(*m_host, pin) + " left sample " + std::to_string(first) +
                         " of the run unwritten: it holds what the host's buffer held, not the module's output");
  // If the input already held NaN or infinity, the same in the output says nothing about the
  // module.
  if (!m_statistics->inputsFinite()) return;
  for (const auto& [pin, stats] : m_statistics->outputs())
    if (stats.firstNonFinite != UINT64_MAX)
      m_warnings.push_back((stats.notANumber ? "NaN" : "infinity") + std::string(" on ") +
                           audioPinName(*m_host, pin) + " at sample " + std::to_string(stats.firstNonFinite) +
                           " of the run, from finite input");
}

// Reports faults that are new since the last call, one kind at a time: stray writes, then the
// objects' convention breaks, then the exports'. The Told counters make sure a fault fails one
// command and not all that follow; a kind not reached this time waits for the next call.
bool Session::faultsHeld(std::string& failure) {
  if (m_audio != nullptr && m_audio->strayWriteCount() > m_strayWritesTold) {
    const std::vector<StrayWrite>& kept = m_audio->strayWrites();
    // Fewer writes may be kept than were counted, so the index stops at the last one kept. With 2
    // told and 5 counted, the write at index 2 is described, followed by "and 2 more".
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(m_strayWritesTold), kept.size() - 1);
    const int more = m_audio->strayWriteCount() - m_strayWritesTold - 1;
    failure = "writes outside its block: " + describeStrayWrite(*m_host, kept[at]) +
              (more > 0 ? ", and " + std::to_string(more) + " more" : std::string());
    m_strayWritesTold = m_audio->strayWriteCount();
    return false;
  }
  const Host::Violations& breaks = m_host->conventionBreaks();
  if (breaks.count > m_breaksTold) {
    failure = "breaks the calling convention: " + (breaks.first.empty() ? std::string("?") : breaks.first.back());
    m_breaksTold = breaks.count;
    return false;
  }
  // (makeModule's, as the objects are made.)
  const std::vector<std::string>& exports = m_host->library().conventionBreaks();
  if (exports.size() > m_exportBreaksTold) {
    failure = "breaks the calling convention: " + exports.back();
    m_exportBreaksTold = exports.size();
    return false;
  }
  return true;
}

// Idle concerns the latest run, while a status stays on record from whenever the module last sent
// it, even during start.
bool Session::expectState(const Command& c, std::string& failure) const {
  if (c.measure == Measure::Idle) {
    if (!m_ran) {
      failure = "no process or samples command has run";
      return false;
    }
    if (m_lastProcessIdle == c.flag) return true;
    failure = m_lastProcessIdle ? "the last process call asked for idle" : "the last process call did not ask for idle";
    return false;
  }
  const int32_t j = audioIndex(c.pin);
  const auto found = m_statuses.find(j);
  if (found != m_statuses.end() && found->second == c.value) return true;
  failure = "expected status " + std::to_string(c.value) + ", " +
            (found == m_statuses.end() ? std::string("the module sent none for pin ") + std::to_string(c.pin)
                                       : "the latest sent was " + std::to_string(found->second));
  return false;
}

// True covers both a missing object and a closed one, so a caller may use m_gui right after it.
bool Session::guiAlive(std::string& failure) const {
  if (m_gui != nullptr && m_gui->alive()) return true;
  failure = "the GUI object is closed";
  return false;
}

bool Session::audioAlive(std::string& failure) const {
  if (m_audio != nullptr && m_audio->alive()) return true;
  failure = "the audio object is closed";
  return false;
}

Outcome Session::unbound(const Command& c, std::string& failure) const {
  failure = "pin " + std::to_string(c.pin) + " is not bound on the audio side (see pincount)";
  return Outcome::Failed;
}

// A value for a pin of the audio side alone goes into the module's variable.
bool Session::setValue(const Command& c, std::string& failure) {
  if (c.isText) {
    // The text is held in two encodings, which must change together or the two would disagree.
    m_gui->texts[c.pin] = c.words;
    m_gui->wideTexts[c.pin] = utf16(c.words);
    return true;
  }
  if (guiPin(c.pin)) {
    m_gui->setSlot(c.pin, c.bits);
    return true;
  }
  Host::ValueWrite write;
  if (!variableBytes(c, write, failure)) return false;
  // Takes effect at once, outside the sample clock; a timed set posts the same bytes instead.
  std::memcpy(write.where, write.value, write.bytes);
  return true;
}

// Prepares where and what to write without writing it, so that setValue can copy it now and a
// timed set can hand it to the host for a later sample.
bool Session::variableBytes(const Command& c, Host::ValueWrite& write, std::string& failure) {
  const PinInfo& info = pins()[static_cast<std::size_t>(c.pin)];
  write.where = variable(c.pin);
  write.bytes = static_cast<uint32_t>(std::min<std::size_t>(refhost::variableBytes(info.datatype), sizeof write.value));
  if (write.where == nullptr || write.bytes == 0) {
    failure = "the module keeps pin " + std::to_string(c.pin) + "'s value where the host cannot write it";
    return false;
  }
  if (info.datatype == DT_INT16) {
    // Only the low 16 bits are kept: 70000 is stored as 4464.
    const auto v = static_cast<int16_t>(bitsAsInt(c.bits));
    std::memcpy(write.value, &v, 2);
  } else if (info.datatype == DT_BOOL) {
    // Made 0 or 1 before it is narrowed: the low byte of 256 alone would store false.
    write.value[0] = c.bits != 0 ? 1 : 0;
  } else {
    std::memcpy(write.value, &c.bits, write.bytes);
  }
  return true;
}

// Queues an event c.count samples after the current clock. Recorders are told the matching session
// position, which setting the clock does not disturb.
void Session::post(const Command& c, int32_t type, int32_t data1, int32_t data2, intptr_t data3,
                   const Host::ValueWrite& write) {
  QNTimedEvent e{};
  e.time_stamp = m_host->sampleClock() + static_cast<uint32_t>(c.count);
  e.event_type = type;
  e.data1 = data1;
  e.data2 = data2;
  e.data3 = data3;
  for (SessionRecorder* r : m_recorders) r->marked(m_samplesRun + static_cast<uint64_t>(c.count), c.text);
  m_host->post(*m_audio, e, write);
  // An event due now is handled by advancing zero samples, without waiting for the next run.
  if (c.count == 0) m_host->advance(0);
}

Outcome Session::run(const Command& c, std::string& failure) {
  for (SessionRecorder* r : m_recorders) r->step(c.text);
  if (!m_options.json && c.row->echoed) m_out << "[" << c.line << "] " << c.text << "\n";
  // The echoed line goes out before the module is called, so if the command never returns, the
  // output shows which one it was.
  m_out.flush();
  Outcome outcome = (this->*c.row->run)(c, failure);
  // Done before the outcome is looked at, so that the calls of a failed or quitting command are
  // shown too.
  flush(c.line);
  if (outcome == Outcome::Quit) return outcome;
  // What the command's process calls and events called that has no bound.
  for (const realtime::Finding& f : realtime::findings()) m_warnings.push_back(realtime::describe(f));
  // Emptied so that the next command does not report these findings again.
  realtime::clear();
  // Buffers the audio model could not guard, told once as their number grows.
  if (unguardedBuffers() > m_unguardedTold) {
    m_warnings.push_back(unguardedWarning(unguardedBuffers() - m_unguardedBefore));
    m_unguardedTold = unguardedBuffers();
  }
  // A command that failed by itself keeps its own reason; faults are then not asked for and remain
  // to be told by a later command or by close.
  if (outcome == Outcome::Done && !faultsHeld(failure)) {
    outcome = Outcome::Failed;
    if (!m_options.json && c.row->echoed) m_out << "    ! " << failure << "\n";
  }
  return outcome;
}

// The commands, one member each, called through the script's table.

Outcome Session::set(const Command& c, std::string& failure) {
  if (!c.timed) {
    // The GUI object must be alive even when the value goes to a variable on the audio side.
    if (!guiAlive(failure) || !setValue(c, failure)) return Outcome::Failed;
    if (!c.isText && !guiPin(c.pin))
      for (SessionRecorder* r : m_recorders) r->marked(m_samplesRun, c.text);
    return Outcome::Done;
  }
  // The value at its sample, then status 1 (one time) for the pin there.
  const int32_t j = audioIndex(c.pin);
  if (j < 0) return unbound(c, failure);
  Host::ValueWrite write;
  if (!audioAlive(failure) || !variableBytes(c, write, failure)) return Outcome::Failed;
  // The event carries the audio-side index, and the prepared value travels with it so that both
  // arrive at the same sample.
  post(c, EV_PIN_STATUS, PIN_STATUS_ONE_TIME, 0, j, write);
  return Outcome::Done;
}

Outcome Session::change(const Command& c, std::string& failure) {
  if (!guiAlive(failure) || !setValue(c, failure)) return Outcome::Failed;
  // The value is in place before the notification, so the module finds the new one when it looks.
  // The set command writes without notifying, and report notifies without writing.
  m_gui->changed(c.pin);
  return Outcome::Done;
}

Outcome Session::report(const Command& c, std::string& failure) {
  if (!guiAlive(failure)) return Outcome::Failed;
  m_gui->changed(c.pin);
  return Outcome::Done;
}

Outcome Session::init(const Command& c, std::string& failure) {
  if (!guiAlive(failure)) return Outcome::Failed;
  m_gui->initialise(c.flag);
  return Outcome::Done;
}

Outcome Session::wait(const Command& c, std::string&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(c.count));
  return Outcome::Done;
}

Outcome Session::process(const Command& c, std::string& failure) {
  if (!audioAlive(failure)) return Outcome::Failed;
  // Both factors are widened before multiplying, so a large block count cannot overflow 32 bits.
  // Three blocks of 128 make 384 samples.
  runSamples(static_cast<uint64_t>(c.count) * static_cast<uint64_t>(m_blockSize), c.line);
  return Outcome::Done;
}

Outcome Session::runSamplesCommand(const Command& c, std::string& failure) {
  if (!audioAlive(failure)) return Outcome::Failed;
  runSamples(static_cast<uint64_t>(c.count), c.line);
  return Outcome::Done;
}

Outcome Session::block(const Command& c, std::string& failure) {
  if (!audioAlive(failure)) return Outcome::Failed;
  // The session's block size and the module's must change together, as later runs are cut by the
  // former.
  m_blockSize = static_cast<int32_t>(c.count);
  m_audio->dispatch(MOD_BLOCK_SIZE, 0, m_blockSize);
  return Outcome::Done;
}

Outcome Session::rate(const Command& c, std::string& failure) {
  if (!audioAlive(failure)) return Outcome::Failed;
  // The session stores no rate of its own: runs and analyses read it from the audio object's
  // record.
  m_audio->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, c.opt);
  return Outcome::Done;
}

Outcome Session::clock(const Command& c, std::string&) {
  // Moves only the host's clock. m_samplesRun stays, so positions given to recorders go on without
  // a jump.
  m_host->setSampleClock(static_cast<uint32_t>(c.count));
  return Outcome::Done;
}

Outcome Session::pinCount(const Command& c, std::string&) {
  m_host->setPinCount(static_cast<int32_t>(c.count));
  return Outcome::Done;
}

Outcome Session::fill(const Command& c, std::string& failure) {
  const int32_t j = audioIndex(c.pin);
  if (j < 0) return unbound(c, failure);
  Source source;
  source.kind = c.signal;
  source.a = c.a;
  source.b = c.b;
  // The seed is a cut to a whole number, so 7.9 and 7 start the same noise.
  source.noise = static_cast<uint64_t>(c.a);
  if (c.signal == SignalKind::Wav) {
    std::filesystem::path file = nativePath(c.words);
    // A relative name is taken from the script's folder when one is known, so a script finds its
    // files whatever the working directory.
    if (file.is_relative() && !m_options.scriptFolder.empty()) file = m_options.scriptFolder / file;
    source.wav = std::make_shared<WavReader>();
    if (!source.wav->open(utf8Path(file), failure)) return Outcome::BadInput;
  }
  // Stored only once it is complete: a wav that fails to open leaves the pin's earlier source in
  // place. Replacing the source also starts its signal from the beginning.
  m_sources[j] = std::move(source);
  return Outcome::Done;
}

Outcome Session::status(const Command& c, std::string& failure) {
  const int32_t j = audioIndex(c.pin);
  if (j < 0) return unbound(c, failure);
  if (!audioAlive(failure)) return Outcome::Failed;
  post(c, EV_PIN_STATUS, c.value, 0, j);
  return Outcome::Done;
}

Outcome Session::event2(const Command& c, std::string& failure) {
  if (!audioAlive(failure)) return Outcome::Failed;
  post(c, EV_TYPE2, c.index, c.value, 0);
  return Outcome::Done;
}

Outcome Session::gui(const Command& c, std::string& failure) {
  if (!guiAlive(failure)) return Outcome::Failed;
  // A zeroed scratch record for the opcodes that pass a pointer.
  alignas(16) unsigned char scratch[256] = {};
  m_gui->dispatch(c.opcode, c.index, c.value, scratch, c.opt);
  return Outcome::Done;
}

Outcome Session::audio(const Command& c, std::string& failure) {
  if (!audioAlive(failure)) return Outcome::Failed;
  // Opcode 6 fills a pin description and 12 hands the module a record; the
  // others take no pointer.
  QNPinProperties properties;
  std::memset(&properties, 0, sizeof properties);
  alignas(16) unsigned char scratch[256] = {};
  void* ptr = c.opcode == MOD_GET_PIN_PROPERTIES ? static_cast<void*>(&properties)
              : c.opcode == MOD_OPCODE_12       ? static_cast<void*>(scratch)
                                                : nullptr;
  // Keeps the session in step when the block size is sent as a raw opcode. Only the session's copy
  // is clamped; the module receives the value as written.
  if (c.opcode == MOD_BLOCK_SIZE) m_blockSize = std::clamp<int32_t>(c.value, 1, kBufferLength);
  m_audio->dispatch(c.opcode, c.index, c.value, ptr, c.opt);
  return Outcome::Done;
}

Outcome Session::echo(const Command& c, std::string&) {
  m_host->setEcho(c.flag);
  return Outcome::Done;
}

Outcome Session::key(const Command& c, std::string&) {
  // The module is hooked up at the first key command, and any warning comes once. The flag also
  // tells the destructor that there are keys to release.
  if (!m_keyboardAnswered) {
    m_keyboardAnswered = true;
    if (!m_host->library().answerKeyboard())
      m_warnings.push_back("this module asks no one about the keyboard (a Linux build sees no key held)");
  }
  holdKey(c.index, c.flag);
  return Outcome::Done;
}

Outcome Session::expect(const Command& c, std::string& failure) {
  bool match = false;
  // Tested before pins() is indexed, because an idle expectation is about the module and need not
  // name a pin. Sample pins come next and need no GUI object, as the statistics outlive it.
  if (c.measure == Measure::Idle || c.measure == Measure::Status)
    match = expectState(c, failure);
  else if (!c.isText && pins()[static_cast<std::size_t>(c.pin)].samplePin())
    match = expectSamples(c, failure);
  else if (guiAlive(failure))
    match = expectHolds(c, failure);
  if (!m_options.json) m_out << "[" << c.line << "] " << c.text << (match ? "  ok" : "  FAILED") << "\n";
  return match ? Outcome::Done : Outcome::Failed;
}

Outcome Session::help(const Command&, std::string&) {
  m_out << scriptHelp();
  return Outcome::Done;
}

Outcome Session::listPins(const Command&, std::string&) {
  for (std::size_t i = 0; i < pins().size(); ++i)
    m_out << "  " << i << " \"" << pins()[i].name << "\" = " << valueOf(static_cast<int32_t>(i)) << "\n";
  return Outcome::Done;
}

Outcome Session::show(const Command& c, std::string& failure) {
  if (!guiAlive(failure)) return Outcome::Failed;
  m_out << "  " << valueOf(c.pin) << "\n";
  return Outcome::Done;
}

Outcome Session::quit(const Command&, std::string&) { return Outcome::Quit; }

// Safe to repeat, since only live objects are closed. The trace is flushed before the fault check,
// so the closing calls are shown even when the result is false.
bool Session::close(std::string& failure) {
  // As the host closes what is still alive, shown; what close wrote outside
  // the block is the run's failure like any block's.
  if (m_gui != nullptr && m_gui->alive()) m_gui->close();
  if (m_audio != nullptr && m_audio->alive()) m_audio->close();
  flush(0);
  return faultsHeld(failure);
}

bool Session::finish(std::string& error) {
  error.clear();
  // Without a wav recorder there is nothing to complete, and that counts as success.
  return m_wav == nullptr || m_wav->finish(error);
}

PlotData Session::plotData() const {
  PlotData d = m_plot != nullptr ? m_plot->data() : PlotData{};
  // The rate is filled in only while the audio object is alive, so fetch the data before close if
  // the rate matters.
  if (m_audio != nullptr && m_audio->alive()) d.sampleRate = m_audio->audioRecord()->sample_rate;
  return d;
}

void Session::flush(int line) {
  for (const Call& call : m_host->trace()) {
    // Relies on the trace being in call order: entering process clears the flag and an idle
    // request sets it, so it describes the last process call. If only the first of two asks, the
    // result is false.
    if (call.side == Side::Audio && call.entry == Entry::Process) m_lastProcessIdle = false;
    if (call.toHost() && call.side == Side::Audio && call.opcode == HOST_IDLE) m_lastProcessIdle = true;
    if (call.toHost() && call.side == Side::Audio && call.opcode == HOST_PIN_STATUS) m_statuses[call.index] = call.value;
    for (SessionRecorder* r : m_recorders) r->traced(call, line);
  }
  // Losses are reported after the calls that were kept and before the trace is cleared for the
  // next batch.
  if (m_host->traceDropped() > 0)
    for (SessionRecorder* r : m_recorders) r->dropped(m_host->traceDropped(), line);
  m_host->clearTrace();
  m_out.flush();
}

}  // namespace qnhost
