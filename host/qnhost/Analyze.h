// qnhost analyze: what a module does to sound, between one sample input
// and one sample output. Each measurement starts from a fresh audio object
// of the reference host's audio model (as `run` makes it), given the set-up
// script first: the impulse response (at two amplitudes, to tell whether
// the module is linear), the step response, the frequency and phase
// response (from the impulse response, or from tones one after another
// when the module is not linear), latency and group delay, and the
// distortion of tones.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Analysis.h"

namespace qnhost {

struct AnalyzeTarget {
  std::string module;  // FILE.qnm
  std::string setupPath;  // a script for the pins' set-up, or empty
  std::string setup;      // its text
  std::filesystem::path setupFolder;  // where its relative file names are found
};

// What the -3 dB points are measured below (--reference).
enum class Reference {
  Automatic,  // a linear module's gain at DC unless it lies kDcWithin dB or more below the peak; else the peak
  Dc,         // the gain at DC (a module measured with tones: at its lowest tone)
  Peak,       // the largest magnitude
  Frequency,  // the gain at a frequency given
};
constexpr double kDcWithin = 30.0;

struct AnalyzeSettings {
  std::string input, output;  // a pin index or name; empty: the first sample input, output
  std::size_t length = 0;     // of the impulse response; 0: until it has decayed
  std::vector<double> thdHz{1000.0};
  std::vector<double> levelsDb{0.0};  // of the tones, below full scale (amplitude 1)
  double delayHz = 1000.0;            // where the group delay is measured
  Reference reference = Reference::Automatic;
  double referenceHz = 0.0;    // of Reference::Frequency
  std::vector<double> atHz;    // --at: the response at exactly these
};

// What one module measured.
struct ModuleAnalysis {
  std::string module, setupPath;
  int32_t input = -1, output = -1;  // pin descriptions
  std::string inputName, outputName;
  double rate = 44100.0;
  int32_t block = 0;
  bool linear = false;     // impulses of 1 and 1/4 gave responses in proportion
  double linearityError = 0.0;  // their largest difference, relative to the peak
  std::vector<double> impulse;  // the response to an impulse of 1
  bool decayed = false;         // below -120 dB of its peak at its end
  std::vector<double> step;     // to a step from 0 to 1, as long
  analysis::Settling settling;  // within 1 %
  std::size_t latency = 0;      // the impulse response's peak
  double groupDelay = 0.0, groupDelayHz = 0.0;  // in samples, at
  // The response on a log axis from 10 Hz to half the rate (tones: to 0.49
  // of the rate, each on a frequency with whole periods in its window).
  std::vector<double> axis;
  std::vector<analysis::Complex> response;
  double sweepLevelDb = 0.0;    // of the tones, when measured so
  analysis::Peak peak;          // the largest magnitude, where it is
  std::vector<double> corners;  // -3 dB points
  Reference reference = Reference::Dc;  // what they are below (never Automatic)
  double referenceDb = 0.0;
  double referenceHz = 0.0;     // where: 0 for the gain at DC
  // The response at the frequencies --at asked for.
  struct Point {
    double hz = 0.0;
    analysis::Complex h;
    double groupDelay = 0.0;  // in samples; NaN where undefined
  };
  std::vector<Point> points;
  // The sample inputs neither measured nor fed by the set-up: silent, status 0.
  std::vector<std::pair<int32_t, std::string>> silentInputs;  // pin description, name
  // Whether a phase has a meaning at `h`: not where the magnitude is more
  // than 120 dB below the peak (a zero of the response, the rounding of one).
  bool phaseDefined(analysis::Complex h) const;
  struct Tone {
    double levelDb = 0.0;
    analysis::Distortion distortion;
  };
  std::vector<Tone> tones;
  std::vector<std::string> warnings;  // what the module did that the figures hide
  const char* method() const { return linear ? "impulse response" : "stepped sine"; }
};

// Measures `target`. False with one line in `error` when the module, its
// pins or the set-up script cannot be used (`failed` false) or the module
// failed a command (`failed` true). `at` is told each stage before it runs,
// for a report should the module crash.
bool analyzeModule(const AnalyzeTarget& target, const AnalyzeSettings& settings, ModuleAnalysis& out,
                   std::string& error, bool& failed, const std::function<void(const std::string&)>& at);

// The report, in pieces, so that what one module showed can be out before
// the next is loaded: a module's summary (`mark` A or B when there are
// two), then the response table (two side by side, with their
// difference); as JSON, a module's object and the difference of two over
// the first's axis; an SVG plot of the responses.
std::string analysisSummary(const ModuleAnalysis& analysis, const std::string& mark);
std::string analysisTable(const std::vector<ModuleAnalysis>& analyses);
std::string analysisJsonObject(const ModuleAnalysis& analysis);
std::string analysisJsonDifference(const ModuleAnalysis& a, const ModuleAnalysis& b);
std::string analysisPlotSvg(const std::vector<ModuleAnalysis>& analyses, const std::string& title);
// What the summary and the JSON object hold, a row a result, as the table
// in docs/qnhost.md shows it (`qnhost help analyze --markdown`).
std::string analysisResultsMarkdown();

}  // namespace qnhost
