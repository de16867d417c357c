#include "Analyze.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <set>

#include "Script.h"
#include "Session.h"
#include "refhost/Library.h"
#include "refhost/Numbers.h"
#include "refhost/Text.h"
#include "refhost/TraceFormat.h"

namespace qnhost {
namespace {

constexpr std::size_t kMaxImpulse = Session::kKeptSamples;
constexpr double kDecayed = 1e-6;                          // -120 dB of the peak
constexpr std::size_t kToneWindow = std::size_t{1} << 14;  // a stepped sine's measured samples
constexpr std::size_t kDistortionWindow = std::size_t{1} << 16;

// Fresh objects of one library, each given the set-up script, and the
// commands that feed and run them. Nothing is printed: the calls are not
// the report.
class FreshSessions {
 public:
  FreshSessions(Library& library, const AnalyzeTarget& target, const std::function<void(const std::string&)>& at)
      : m_library(library), m_target(target), m_at(at), m_quiet(nullptr) {}

  // A new session with the set-up script run; null and `error` if it failed.
  std::unique_ptr<Session> fresh(const std::string& stage, std::string& error, bool& failed) {
    m_stage = stage;
    m_at(stage + ": start");
    Session::Options options;
    options.scriptFolder = m_target.setupFolder;
    auto session = std::make_unique<Session>(m_library, m_quiet, options);
    failed = false;
    if (!session->described()) {
      error = "'" + m_target.module + "': makeModule made no audio object";
      return nullptr;
    }
    session->start(true);
    if (!session->ready()) {
      error = "'" + m_target.module + "': makeModule made no GUI object";
      return nullptr;
    }
    // Every sample input hears silence unless fed otherwise (by the set-up,
    // or as the input measured): unfed, it would hold the host's pattern.
    // And it streams (status 2), as qnval's groups tell the inputs they
    // feed: a module that waits for that before it processes (Smoother)
    // is measured as it plays. The set-up may say otherwise.
    // Once the input measured is known, the others are silent as an input
    // that nothing streams to is: status 0.
    for (std::size_t k = 0; k < session->pins().size(); ++k) {
      const PinInfo& pin = session->pins()[k];
      if (!pin.samplePin() || pin.direction != DR_IN) continue;
      std::string ignored;
      feed(*session, static_cast<int32_t>(k), SignalKind::Constant, 0.0, 0.0, ignored);
      const bool streams = m_measured < 0 || m_measured == static_cast<int32_t>(k);
      perform(*session, statusCommand(static_cast<int32_t>(k), streams ? 2 : 0), ignored);
    }
    try {
      bool ok = true;
      forEachCommand(m_target.setup, &session->pins(), [&](const Command& c) {
        if (!ok) return;
        const std::string word = c.row->word;
        if (word == "fill" || word == "status") fedBySetup.insert(c.pin);
        m_at(stage + ": " + m_target.setupPath + ":" + std::to_string(c.line) + ": " + c.text);
        std::string failure;
        const Outcome outcome = session->run(c, failure);
        keepWarnings(*session);
        if (outcome != Outcome::Failed && outcome != Outcome::BadInput) return;
        error = m_target.setupPath + ":" + std::to_string(c.line) + ": " + clipped(c.text, 200) + ": " + failure;
        failed = outcome == Outcome::Failed;
        ok = false;
      });
      if (!ok) return nullptr;
    } catch (const ScriptError& e) {
      error = m_target.setupPath + ":" + std::to_string(e.line) + ": " + e.what();
      return nullptr;
    }
    return session;
  }

  // Feeds `pin` from now on; `a`, `b` as a fill command's (exact doubles:
  // a tone keeps its frequency to the last digit).
  bool feed(Session& s, int32_t pin, SignalKind kind, double a, double b, std::string& error) {
    return perform(s, fillCommand(pin, kind, a, b), error);
  }

  // Runs `n` samples, adding the output's (and, if asked, the input's) to
  // the ends of `out` and `in`.
  bool run(Session& s, uint64_t n, int32_t input, int32_t output, std::vector<double>& out,
           std::vector<double>* in, std::string& error) {
    while (n > 0) {
      const uint64_t part = std::min<uint64_t>(n, kMaxImpulse);
      const Command c = samplesCommand(part);
      if (!perform(s, c, error)) return false;
      const std::vector<float>* y = s.latestSamples(output);
      if (y == nullptr || y->size() != part) {
        // (An output the host has not bound, or an object that is closed.)
        error = c.text + ": output pin " + std::to_string(output) + " gave " +
                std::to_string(y != nullptr ? y->size() : 0) + " samples of " + std::to_string(part);
        return false;
      }
      out.insert(out.end(), y->begin(), y->end());
      if (in != nullptr) {
        const std::vector<float>* x = s.latestSamples(input);
        if (x != nullptr) in->insert(in->end(), x->begin(), x->end());
      }
      n -= part;
    }
    return true;
  }

  // The sample input measured from now on (before: none known, all stream).
  void measure(int32_t input) { m_measured = input; }

  std::vector<std::string> warnings;
  std::set<int32_t> fedBySetup;  // the pins the set-up fills or gives a status

 private:
  bool perform(Session& s, const Command& c, std::string& error) {
    m_at(m_stage + ": " + c.text);
    std::string failure;
    const Outcome outcome = s.run(c, failure);
    keepWarnings(s);
    if (outcome != Outcome::Failed && outcome != Outcome::BadInput) return true;
    error = c.text + ": " + failure;
    return false;
  }
  void keepWarnings(Session& s) {
    for (std::string& w : s.takeWarnings())
      if (std::find(warnings.begin(), warnings.end(), w) == warnings.end() && warnings.size() < 16)
        warnings.push_back(std::move(w));
  }

  Library& m_library;
  const AnalyzeTarget& m_target;
  const std::function<void(const std::string&)>& m_at;
  std::string m_stage;  // of the latest fresh session, for `m_at`
  int32_t m_measured = -1;
  std::ostream m_quiet;
};

// A sample pin of `direction` named by index or name; empty: the first.
bool choosePin(const std::vector<PinInfo>& pins, const std::string& wanted, int32_t direction, int32_t& pin,
               std::string& name) {
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const PinInfo& p = pins[i];
    if (!p.samplePin() || p.direction != direction) continue;
    const bool named = wanted.empty() || wanted == std::to_string(i) || (p.named && wanted == p.name);
    if (!named) continue;
    pin = static_cast<int32_t>(i);
    name = p.named ? p.name : std::string();
    return true;
  }
  return false;
}

}  // namespace

bool ModuleAnalysis::phaseDefined(analysis::Complex h) const {
  return peak.db > -400.0 && analysis::decibels(h) > peak.db - 120.0;
}

namespace {

// One analysis as it goes: what its stages read and what they add to.
struct Measuring {
  const AnalyzeTarget& target;
  const AnalyzeSettings& settings;
  ModuleAnalysis& out;
  FreshSessions& sessions;
  std::string& error;
  bool& failed;
  double peak = 0.0;       // of the impulse response
  std::size_t chunk = 0;   // whole blocks of at least 4096 samples: how the impulse response grows
  std::size_t settle = 0;  // the samples a tone is given to settle

  // The module failed a command of `stage`.
  bool fail(const std::string& stage) {
    failed = true;
    error = "'" + target.module + "': " + stage + ": " + error;
    return false;
  }
  // A sentence on the analysis the module made impossible, not a failure.
  bool refuse(const std::string& problem) {
    error = "'" + target.module + "'" + problem;
    return false;
  }
};

// The pins, the rate and the block size, as the set-up leaves them.
bool pinsAndRate(Measuring& m) {
  ModuleAnalysis& out = m.out;
  const AnalyzeSettings& settings = m.settings;
  std::unique_ptr<Session> s = m.sessions.fresh("set-up", m.error, m.failed);
  if (!s) return false;
  const char* side[] = {"--input", "--output"};
  const std::string* wanted[] = {&settings.input, &settings.output};
  int32_t* pins[] = {&out.input, &out.output};
  std::string* names[] = {&out.inputName, &out.outputName};
  for (int k = 0; k < 2; ++k) {
    if (choosePin(s->pins(), *wanted[k], k == 0 ? DR_IN : DR_OUT, *pins[k], *names[k])) continue;
    return m.refuse(std::string(" has no sample ") + (k == 0 ? "input" : "output") +
                    (wanted[k]->empty() ? std::string() : " '" + clipped(*wanted[k], 40) + "' (" + side[k] + ")"));
  }
  out.rate = s->sampleRate();
  if (!std::isfinite(out.rate) || out.rate < 100.0 || out.rate > 10.0e6)
    return m.refuse(": a sample rate of " + formatFloat(static_cast<float>(out.rate)) +
                    " Hz cannot be analysed (100 Hz to 10 MHz)");
  out.block = s->blockSize();
  m.sessions.measure(out.input);
  for (std::size_t k = 0; k < s->pins().size(); ++k) {
    const PinInfo& p = s->pins()[k];
    const auto pin = static_cast<int32_t>(k);
    if (p.samplePin() && p.direction == DR_IN && pin != out.input && m.sessions.fedBySetup.count(pin) == 0)
      out.silentInputs.emplace_back(pin, p.named ? p.name : std::string());
  }
  // Tones are measured up to 0.49 of the rate (at half of it a sampled tone
  // has no amplitude left).
  const double highest = 0.49 * out.rate;
  std::vector<std::pair<const char*, double>> tones{{"--delay-at", settings.delayHz}};
  for (double hz : settings.thdHz) tones.emplace_back("--thd", hz);
  for (double hz : settings.atHz) tones.emplace_back("--at", hz);
  if (settings.reference == Reference::Frequency) tones.emplace_back("--reference", settings.referenceHz);
  for (const auto& [option, hz] : tones)
    if (hz >= highest)
      return m.refuse(std::string(": ") + option + " " + formatFloat(static_cast<float>(hz)) +
                      " Hz is not below 0.49 of the sample rate (" + formatFloat(static_cast<float>(out.rate)) +
                      " Hz)");
  const auto block = static_cast<std::size_t>(std::max(1, out.block));
  m.chunk = (4096 + block - 1) / block * block;
  return true;
}

// The impulse response: in whole blocks, until it has decayed (or as long
// as asked).
bool impulseResponse(Measuring& m) {
  ModuleAnalysis& out = m.out;
  std::unique_ptr<Session> s = m.sessions.fresh("impulse", m.error, m.failed);
  if (!s) return false;
  if (!m.sessions.feed(*s, out.input, SignalKind::Impulse, 1.0, 0.0, m.error)) return m.fail("impulse");
  for (;;) {
    const std::size_t want = m.settings.length > 0 ? m.settings.length - out.impulse.size() : m.chunk;
    const std::size_t before = out.impulse.size();
    if (!m.sessions.run(*s, std::min(want, m.chunk), out.input, out.output, out.impulse, nullptr, m.error))
      return m.fail("impulse");
    double tail = 0.0;
    for (std::size_t k = before; k < out.impulse.size(); ++k) tail = std::max(tail, std::fabs(out.impulse[k]));
    m.peak = std::max(m.peak, tail);
    out.decayed = tail <= kDecayed * m.peak && m.peak > 0.0;
    // (A silent output is waited for as long: a long delay is silent at first.)
    if (m.settings.length > 0
            ? out.impulse.size() >= m.settings.length
            : (out.decayed && out.impulse.size() >= 2 * m.chunk) || out.impulse.size() >= kMaxImpulse)
      break;
  }
  const auto notFinite = std::find_if(out.impulse.begin(), out.impulse.end(), [](double v) { return !std::isfinite(v); });
  if (notFinite != out.impulse.end()) {
    m.error = std::string("the output is ") + (std::isnan(*notFinite) ? "NaN" : "infinite") + " at sample " +
              std::to_string(notFinite - out.impulse.begin()) + " of the impulse response";
    return m.fail("impulse");
  }
  out.latency = analysis::peakIndex(out.impulse);
  m.settle = std::max<std::size_t>(4096, std::min<std::size_t>(out.impulse.size(), 1 << 16));
  return true;
}

// The same at a quarter: a linear module's response is a quarter, to the
// last bit (a power of two scales floating-point numbers exactly).
bool linearity(Measuring& m) {
  ModuleAnalysis& out = m.out;
  const std::size_t length = out.impulse.size();
  std::unique_ptr<Session> s = m.sessions.fresh("linearity", m.error, m.failed);
  if (!s) return false;
  std::vector<double> quarter;
  if (!m.sessions.feed(*s, out.input, SignalKind::Impulse, 0.25, 0.0, m.error) ||
      !m.sessions.run(*s, length, out.input, out.output, quarter, nullptr, m.error))
    return m.fail("linearity");
  double worst = quarter.size() == length ? 0.0 : 1.0;
  for (std::size_t k = 0; k < std::min(length, quarter.size()); ++k)
    worst = std::max(worst, std::fabs(out.impulse[k] - 4.0 * quarter[k]));
  out.linearityError = m.peak > 0.0 ? worst / m.peak : (worst > 0.0 ? 1.0 : 0.0);
  out.linear = m.peak > 0.0 && std::isfinite(out.linearityError) && out.linearityError <= 1e-5;
  return true;
}

// The step, as long as the impulse response (and at least a chunk).
bool stepResponse(Measuring& m) {
  ModuleAnalysis& out = m.out;
  std::unique_ptr<Session> s = m.sessions.fresh("step", m.error, m.failed);
  if (!s) return false;
  if (!m.sessions.feed(*s, out.input, SignalKind::Constant, 1.0, 0.0, m.error) ||
      !m.sessions.run(*s, std::max(out.impulse.size(), m.chunk), out.input, out.output, out.step, nullptr, m.error))
    return m.fail("step");
  out.settling = analysis::settling(out.step, 0.01);
  return true;
}

// The -3 dB points' reference: as asked, or by the rule (Analyze.h).
void chooseReference(Measuring& m, double dcDb, double dcHz, const analysis::Complex& atFrequency) {
  ModuleAnalysis& out = m.out;
  Reference reference = m.settings.reference;
  if (reference == Reference::Automatic)
    reference = out.linear && dcDb > out.peak.db - kDcWithin ? Reference::Dc : Reference::Peak;
  out.reference = reference;
  if (reference == Reference::Dc) out.referenceDb = dcDb, out.referenceHz = dcHz;
  if (reference == Reference::Peak) out.referenceDb = out.peak.db, out.referenceHz = out.peak.hz;
  if (reference == Reference::Frequency)
    out.referenceDb = analysis::decibels(atFrequency), out.referenceHz = m.settings.referenceHz;
}

// A linear module's response, from its impulse response: exact at any
// frequency.
bool responseFromImpulse(Measuring& m) {
  ModuleAnalysis& out = m.out;
  const AnalyzeSettings& settings = m.settings;
  out.axis = analysis::logAxis(10.0, out.rate / 2.0, 48);
  out.response = analysis::responseFromImpulse(out.impulse, out.rate, out.axis);
  const std::vector<double>& h = out.impulse;
  const double rate = out.rate;
  const auto exact = [&h, rate](double hz) { return analysis::transformAt(h, hz / rate); };
  out.peak = analysis::peakOf(out.axis, out.response, exact);
  chooseReference(m, analysis::decibels(exact(0.0)), 0.0,
                  settings.reference == Reference::Frequency ? exact(settings.referenceHz) : analysis::Complex{});
  out.corners = analysis::cornerFrequencies(out.axis, out.response, exact, out.referenceDb);
  // (Where the response is 0 the phase has no slope.)
  auto delayAt = [&](double hz) {
    return out.phaseDefined(exact(hz)) ? analysis::groupDelay(out.impulse, hz / out.rate) : std::nan("");
  };
  out.groupDelay = delayAt(out.groupDelayHz);
  for (double hz : settings.atHz) out.points.push_back({hz, exact(hz), delayAt(hz)});
  return true;
}

// Another module's: tones one after another on one object, each given
// time to settle, then measured over whole periods: the output's component
// at the tone against the input's.
bool responseFromTones(Measuring& m) {
  ModuleAnalysis& out = m.out;
  const AnalyzeSettings& settings = m.settings;
  std::unique_ptr<Session> s = m.sessions.fresh("stepped sine", m.error, m.failed);
  if (!s) return false;
  out.sweepLevelDb = settings.levelsDb.front();
  const double amplitude = std::pow(10.0, out.sweepLevelDb / 20.0);
  auto toneResponse = [&](double hz, analysis::Complex& h) {
    std::vector<double> y, x;
    if (!m.sessions.feed(*s, out.input, SignalKind::Sine, hz, amplitude, m.error) ||
        !m.sessions.run(*s, m.settle + kToneWindow, out.input, out.output, y, &x, m.error))
      return false;
    y.erase(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(std::min(m.settle, y.size())));
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(m.settle, x.size())));
    const std::size_t whole = analysis::wholePeriods(std::min(x.size(), y.size()), hz, out.rate);
    x.resize(whole);
    y.resize(whole);
    const analysis::Complex fed = analysis::transformAt(x, hz / out.rate);
    h = std::abs(fed) > 0.0 ? analysis::transformAt(y, hz / out.rate) / fed : analysis::Complex{};
    return true;
  };
  // The phase's slope between two tones either side of `hz`, less the
  // turn the latency accounts for (so that a long delay does not wrap it).
  auto toneDelay = [&](double hz, double& delay) {
    const double f1 = hz * 0.995, f2 = hz * 1.005;
    analysis::Complex h1, h2;
    if (!toneResponse(f1, h1) || !toneResponse(f2, h2)) return false;
    const double omega = 2.0 * refhost::kPi * (f2 - f1) / out.rate;
    const analysis::Complex unturn = std::polar(1.0, omega * static_cast<double>(out.latency));
    delay = out.phaseDefined(h1) && out.phaseDefined(h2)
                ? static_cast<double>(out.latency) - std::arg(h2 / h1 * unturn) / omega
                : std::nan("");
    return true;
  };
  // (Up to just below half the rate, where a sampled tone has no amplitude.)
  for (double hz : analysis::logAxis(10.0, 0.49 * out.rate, 12)) {
    analysis::Complex h;
    if (!toneResponse(hz, h)) return m.fail("stepped sine");
    out.axis.push_back(hz);
    out.response.push_back(h);
  }
  out.peak = analysis::peakOf(out.axis, out.response, nullptr);
  analysis::Complex atReference;
  if (settings.reference == Reference::Frequency && !toneResponse(settings.referenceHz, atReference))
    return m.fail("reference");
  chooseReference(m, analysis::decibels(out.response.front()), out.axis.front(), atReference);
  out.corners = analysis::cornerFrequencies(out.axis, out.response, nullptr, out.referenceDb);
  if (!toneDelay(out.groupDelayHz, out.groupDelay)) return m.fail("group delay");
  for (double hz : settings.atHz) {
    ModuleAnalysis::Point point{hz, {}, 0.0};
    if (!toneResponse(hz, point.h) || !toneDelay(hz, point.groupDelay)) return m.fail("--at");
    out.points.push_back(point);
  }
  return true;
}

bool frequencyResponse(Measuring& m) {
  m.out.groupDelayHz = m.settings.delayHz;
  return m.out.linear ? responseFromImpulse(m) : responseFromTones(m);
}

// Each tone on an object of its own, on a frequency with whole periods in
// the measured window.
bool distortion(Measuring& m) {
  ModuleAnalysis& out = m.out;
  for (double hz : m.settings.thdHz) {
    for (double level : m.settings.levelsDb) {
      const double f = analysis::coherentFrequency(hz, out.rate, kDistortionWindow);
      std::unique_ptr<Session> s =
          m.sessions.fresh("distortion at " + formatFloat(static_cast<float>(f)) + " Hz", m.error, m.failed);
      if (!s) return false;
      std::vector<double> y;
      if (!m.sessions.feed(*s, out.input, SignalKind::Sine, f, std::pow(10.0, level / 20.0), m.error) ||
          !m.sessions.run(*s, m.settle + kDistortionWindow, out.input, out.output, y, nullptr, m.error))
        return m.fail("distortion");
      y.erase(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(std::min(m.settle, y.size())));
      ModuleAnalysis::Tone tone;
      tone.levelDb = level;
      // (Length 0 in the report: no tone came out to measure.)
      if (!analysis::distortion(y, f, out.rate, tone.distortion)) tone.distortion.length = 0;
      out.tones.push_back(tone);
    }
  }
  return true;
}

// What the figures hide: the module's warnings, and a response that never
// came or never ended.
bool warnings(Measuring& m) {
  ModuleAnalysis& out = m.out;
  out.warnings = std::move(m.sessions.warnings);
  if (m.peak == 0.0)
    out.warnings.insert(out.warnings.begin(), "the output stayed silent after the impulse");
  else if (!out.decayed && out.linear)
    out.warnings.insert(out.warnings.begin(),
                        "the impulse response had not decayed below -120 dB in its " +
                            std::to_string(out.impulse.size()) +
                            " samples: what is computed from it (the response, the -3 dB points, the group delay) "
                            "is of a response cut off there");
  return true;
}

// The stages of an analysis, in order: each reads what those before it
// measured, makes its own fresh objects and adds its figures to the
// ModuleAnalysis. A new measurement is a stage here, its figures in
// Analyze.h and its report in AnalyzeReport.cpp.
using Stage = bool (*)(Measuring&);
constexpr Stage kStages[] = {pinsAndRate, impulseResponse, linearity, stepResponse, frequencyResponse, distortion,
                             warnings};

}  // namespace

bool analyzeModule(const AnalyzeTarget& target, const AnalyzeSettings& settings, ModuleAnalysis& out,
                   std::string& error, bool& failed, const std::function<void(const std::string&)>& at) {
  failed = false;
  out = ModuleAnalysis{};
  out.module = target.module;
  out.setupPath = target.setupPath;
  at("loading");
  std::unique_ptr<Library> library = Library::load(target.module, error);
  if (!library) return false;
  FreshSessions sessions(*library, target, at);
  Measuring m{target, settings, out, sessions, error, failed};
  for (Stage stage : kStages)
    if (!stage(m)) return false;
  at("close");
  return true;
}

}  // namespace qnhost
