// The report of qnhost analyze, as text and as JSON.
#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "Analyze.h"
#include "refhost/Text.h"

namespace qnhost {
namespace {

using analysis::Complex;
using refhost::fixedDecimal;
using refhost::jsonString;
using refhost::significantDigits;


// Fixed decimals without a "-0.00" for what rounds to zero.
std::string fixed(double v, int decimals) {
  // The digits are rounded first, so the sign can be judged from the finished text: -0.004 at two
  // decimals arrives as "-0.00".
  std::string text = fixedDecimal(v, decimals);
  // Text made of nothing but signs, zeros and points is a rounded zero and loses its minus;
  // "-0.01" holds a 1 and keeps it.
  if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

// JSON has no NaN or infinity, so such a value becomes null and the document stays parseable. An
// undefined group delay, held as NaN, reaches the JSON this way.
std::string jsonNumber(double v) { return std::isfinite(v) ? significantDigits(v, 10) : "null"; }

// Switches to kHz at exactly 1000 Hz: 22050 is shown as 22.05 kHz, while 999 stays in Hz.
std::string hertz(double hz) {
  return hz >= 1000.0 ? significantDigits(hz / 1000.0, 5) + " kHz" : significantDigits(hz, 5) + " Hz";
}

// Takes a plain ratio, not a percentage: 0.001 is shown as 0.1 % with its level in dB after it.
std::string percentAndDb(double ratio) {
  return significantDigits(100.0 * ratio, 4) + " % (" + fixed(analysis::decibels(ratio), 1) + " dB)";
}

// A pin without a name shows its number alone. The name is put between quotes as it stands, for
// reading only; jsonPin does the escaping for JSON.
std::string pinText(int32_t pin, const std::string& name) {
  return (name.empty() ? std::string() : "\"" + name + "\" ") + "(pin " + std::to_string(pin) + ")";
}

// The response at `hz`: the exact transform of a linear module's impulse
// response; between the tones measured of another (dB and phase read
// between the two neighbours in log frequency), or none outside them.
bool responseAt(const ModuleAnalysis& a, double hz, Complex& h) {
  // The stored impulse response gives the value at any frequency, so a linear module needs no
  // interpolation and its axis is not consulted.
  if (a.linear) {
    // Above half the rate a sampled response only repeats itself. This matters when the frequency
    // comes from another module that ran at a higher rate.
    if (hz > a.rate / 2.0) return false;
    // The transform takes the frequency as a fraction of the sample rate: 11025 Hz at 44100 Hz is
    // 0.25.
    h = analysis::transformAt(a.impulse, hz / a.rate);
    return true;
  }
  // The empty test must come first, as front() and back() need an element. The margin of 1e-9
  // accepts a frequency that is meant to be an end of the axis but differs from it by rounding.
  if (a.axis.empty() || hz < a.axis.front() * (1 - 1e-9) || hz > a.axis.back() * (1 + 1e-9)) return false;
  // Needs the axis in ascending order; finds the first tone at or above `hz`.
  const auto upper = std::lower_bound(a.axis.begin(), a.axis.end(), hz);
  // Reached at the lowest tone, or within the rounding margin outside either end. The end tone's
  // own value is returned, and below this point both i - 1 and i are valid indexes.
  if (upper == a.axis.begin() || upper == a.axis.end()) {
    h = a.response[upper == a.axis.end() ? a.axis.size() - 1 : 0];
    return true;
  }
  const auto i = static_cast<std::size_t>(upper - a.axis.begin());
  const Complex low = a.response[i - 1], high = a.response[i];
  // A zero has no logarithm and cannot be divided by, so the value of the neighbour nearer in Hz
  // stands in; halfway between them it is the upper one.
  if (std::abs(low) == 0.0 || std::abs(high) == 0.0) {
    h = hz - a.axis[i - 1] < a.axis[i] - hz ? low : high;
    return true;
  }
  // The position between the neighbours on a log axis, 0 at the lower and 1 at the upper: 200 Hz
  // between 100 and 400 Hz gives log 2 / log 4 = 0.5.
  const double t = std::log(hz / a.axis[i - 1]) / std::log(a.axis[i] / a.axis[i - 1]);
  // The complex logarithm interpolates dB and phase together: magnitudes 1 and 0.25 at t = 0.5
  // give 0.5. Its phase lies within half a turn, so going from 170 to -170 degrees passes through
  // 180, not through 0. This holds while neighbouring tones are less than half a turn apart.
  h = low * std::exp(t * std::log(high / low));
  return true;
}

// The table's frequencies: 1, 2, 5 in each decade from 10 Hz, and half the rate.
std::vector<double> tableFrequencies(double nyquist) {
  std::vector<double> hz;
  // For a half rate of 22050 the last steps are 10000 and 20000, as 50000 is dropped. The margin
  // keeps a step equal to half the rate, such as 20000 at a rate of 40000, from being listed here
  // and again below.
  for (double decade = 10.0; decade < nyquist; decade *= 10.0)
    for (double m : {1.0, 2.0, 5.0})
      if (m * decade < nyquist * (1 - 1e-9)) hz.push_back(m * decade);
  hz.push_back(nyquist);
  return hz;
}

// What the -3 dB points are below, in words.
std::string referenceText(const ModuleAnalysis& a) {
  switch (a.reference) {
    case Reference::Dc:
      // A frequency above 0 under Reference::Dc tells that tones were used, which cannot reach DC
      // itself.
      return a.referenceHz > 0.0 ? "the gain at " + hertz(a.referenceHz) + ", the lowest tone"
                                 : std::string("the gain at DC");
    case Reference::Peak:
      return "the peak, at " + hertz(a.referenceHz);
    case Reference::Frequency:
      return "the gain at " + hertz(a.referenceHz);
    // A finished analysis has this resolved to one of the others, so the empty text is only a
    // fallback.
    case Reference::Automatic:
      break;
  }
  return std::string();
}

// Whatever is neither Dc nor Peak reads as "frequency", so the reference must already be resolved
// from Automatic.
const char* referenceWord(Reference r) {
  return r == Reference::Dc ? "dc" : r == Reference::Peak ? "peak" : "frequency";
}

// The angle of a value that is mere rounding would look like a measurement, so it is given as
// null.
std::string jsonDegrees(const ModuleAnalysis& a, Complex h) {
  return a.phaseDefined(h) ? jsonNumber(analysis::degrees(h)) : "null";
}

// A result's text: lines of the summary, each a label and its text.
using Say = std::function<void(const std::string& label, const std::string& text)>;

// `item` must return finished JSON, as its text is inserted unescaped. With n = 0 the result is
// "[]" and `item` is not called.
std::string jsonList(std::size_t n, const std::function<std::string(std::size_t)>& item) {
  std::string out = "[";
  for (std::size_t k = 0; k < n; ++k) out += (k ? "," : "") + item(k);
  return out + "]";
}

// Longer responses are cut, so a reader must take the true size from the impulse's `length`: 10000
// samples give 4096 numbers beside a length of 10000. A sample that is not finite becomes null and
// the later ones keep their places.
std::string jsonSamples(const std::vector<double>& v) {
  return jsonList(std::min<std::size_t>(v.size(), 4096), [&](std::size_t k) { return jsonNumber(v[k]); });
}

std::string jsonPin(int32_t pin, const std::string& name) {
  return "{\"pin\":" + std::to_string(pin) + ",\"name\":" + jsonString(name) + "}";
}

// Keeps the sample's sign, so the peak can be negative. `latency` must index into the response
// unless that is empty; the result 0 is what the method row takes as no output.
double impulsePeak(const ModuleAnalysis& a) { return a.impulse.empty() ? 0.0 : a.impulse[a.latency]; }

// What analyze reports of a module, in the order the summary shows it: the
// summary, the JSON object and the table in docs/qnhost.md are made from
// these rows. A row's text may say nothing (the response is the table's and
// the plot's) or several lines; its JSON is one or more members.
struct Result {
  const char* label;  // as the summary and the docs show it
  const char* json;   // the JSON members, as the docs show them
  const char* what;   // for the docs
  // A plain function pointer, so the lambdas in the table cannot capture anything: all they show
  // must come from the analysis passed in.
  void (*text)(const ModuleAnalysis&, const Say&);
  // Returns members without braces or a leading comma, which analysisJsonObject adds. It must
  // return at least one member, or two commas would meet.
  std::string (*toJson)(const ModuleAnalysis&);
};

// The rows' order is the order of the output. The text in the `json` column is written by hand, so
// a member added to or renamed in a row's toJson has to be changed there too.
const Result kResults[] = {
    {"pins", "`input`, `output` (`pin`, `name`), `rate`, `block`",
     "the input measured and the output, the sample rate and the block size the module ran at",
     [](const ModuleAnalysis& a, const Say& say) {
       say("pins", "input " + pinText(a.input, a.inputName) + " to output " + pinText(a.output, a.outputName) + ", " +
                       significantDigits(a.rate, 7) + " Hz, blocks of " + std::to_string(a.block));
     },
     [](const ModuleAnalysis& a) {
       return "\"input\":" + jsonPin(a.input, a.inputName) + ",\"output\":" + jsonPin(a.output, a.outputName) +
              ",\"rate\":" + jsonNumber(a.rate) + ",\"block\":" + std::to_string(a.block);
     }},
    {"other inputs", "`silent_inputs` (`pin`, `name`)",
     "the sample inputs neither measured nor fed by the set-up: silent, status 0 (the text names the first four)",
     [](const ModuleAnalysis& a, const Say& say) {
       // With no such input the summary has no line at all, while the JSON still carries an empty
       // array.
       if (a.silentInputs.empty()) return;
       std::string named;
       for (std::size_t k = 0; k < a.silentInputs.size() && k < 4; ++k)
         named += (k ? ", " : "") + pinText(a.silentInputs[k].first, a.silentInputs[k].second);
       // Seven silent inputs give four names and " and 3 more".
       if (a.silentInputs.size() > 4) named += " and " + std::to_string(a.silentInputs.size() - 4) + " more";
       say("other inputs", "silent (status 0): " + named);
     },
     [](const ModuleAnalysis& a) {
       return "\"silent_inputs\":" + jsonList(a.silentInputs.size(), [&](std::size_t k) {
                return jsonPin(a.silentInputs[k].first, a.silentInputs[k].second);
              });
     }},
    {"method", "`method`, `linear`, `linearity_error`",
     "impulse response or stepped sine, whether impulses of 1 and 0.25 agreed, and by how much of the peak they "
     "differed",
     [](const ModuleAnalysis& a, const Say& say) {
       const std::string tones = "stepped sine at " + fixed(a.sweepLevelDb, 1) + " dBFS";
       // The order of the cases matters: a silent impulse response is caught before the last case,
       // which would state a difference as a percentage of a peak of zero.
       say("method", a.linear                ? std::string("impulse response (linear: impulses of 1 and 0.25 agree)")
                     : impulsePeak(a) == 0.0 ? tones + " (the impulse gave no output)"
                                             : tones + " (not linear: impulses of 1 and 0.25 differ by " +
                                                   significantDigits(100.0 * a.linearityError, 3) + " % of the peak)");
     },
     [](const ModuleAnalysis& a) {
       return "\"method\":" + jsonString(a.method()) + ",\"linear\":" + (a.linear ? "true" : "false") +
              ",\"linearity_error\":" + jsonNumber(a.linearityError);
     }},
    {"impulse", "`impulse` (`length`, `decayed`, `samples`)",
     "the response to an impulse of 1: its length, whether it decayed below -120 dB of its peak, its first 4096 "
     "samples (the text: its peak and where)",
     [](const ModuleAnalysis& a, const Say& say) {
       say("impulse", std::to_string(a.impulse.size()) + " samples, " +
                          (a.decayed ? std::string("decayed below -120 dB") : std::string("not decayed below -120 dB")) +
                          "; peak " + significantDigits(impulsePeak(a), 6) + " at sample " + std::to_string(a.latency));
     },
     [](const ModuleAnalysis& a) {
       return "\"impulse\":{\"length\":" + std::to_string(a.impulse.size()) +
              ",\"decayed\":" + (a.decayed ? "true" : "false") + ",\"samples\":" + jsonSamples(a.impulse) + "}";
     }},
    {"step", "`step` (`final`, `settled_at`, `overshoot`, `samples`)",
     "the response to a step from 0 to 1: its final value, the sample from which it stays within 1 % of it, its "
     "overshoot, its first 4096 samples",
     [](const ModuleAnalysis& a, const Say& say) {
       // An index at or past the end of the step response means it did not settle. The overshoot
       // is a ratio, so 0.05 is shown as 5 %.
       say("step", a.settling.settledAt < a.step.size()
                       ? "within 1 % of its final " + significantDigits(a.settling.finalValue, 6) + " from sample " +
                             std::to_string(a.settling.settledAt) + " on; overshoot " +
                             significantDigits(100.0 * a.settling.overshoot, 3) + " %"
                       : std::string("does not settle within 1 %"));
     },
     [](const ModuleAnalysis& a) {
       // `settled_at` is written even when the step did not settle; a reader recognises that by a
       // value not below the response's length, which is the impulse's `length`.
       return "\"step\":{\"final\":" + jsonNumber(a.settling.finalValue) +
              ",\"settled_at\":" + std::to_string(a.settling.settledAt) +
              ",\"overshoot\":" + jsonNumber(a.settling.overshoot) + ",\"samples\":" + jsonSamples(a.step) + "}";
     }},
    {"latency", "`latency`", "the sample of the impulse response's peak",
     [](const ModuleAnalysis& a, const Say& say) {
       say("latency", std::to_string(a.latency) + " samples (the impulse response's peak)");
     },
     [](const ModuleAnalysis& a) { return "\"latency\":" + std::to_string(a.latency); }},
    {"group delay", "`group_delay` (`hz`, `samples`)",
     "the group delay at `--delay-at`, in samples (`null` where the response is 0)",
     [](const ModuleAnalysis& a, const Say& say) {
       say("group delay", std::isfinite(a.groupDelay)
                              ? fixed(a.groupDelay, 2) + " samples at " + hertz(a.groupDelayHz)
                              : "undefined at " + hertz(a.groupDelayHz) + " (the response is 0 there)");
     },
     [](const ModuleAnalysis& a) {
       return "\"group_delay\":{\"hz\":" + jsonNumber(a.groupDelayHz) + ",\"samples\":" + jsonNumber(a.groupDelay) +
              "}";
     }},
    {"-3 dB", "`corners_3db`, `reference`, `reference_db`, `reference_hz`, `peak` (`db`, `hz`)",
     "where the magnitude crosses 3 dB below the reference, what that is (`dc`, `peak`, `frequency`), its level and "
     "frequency (0 for DC), and the largest magnitude",
     [](const ModuleAnalysis& a, const Say& say) {
       std::string corners;
       for (double hz : a.corners) corners += (corners.empty() ? "" : ", ") + hertz(hz);
       // The level shown is the reference itself, not the level crossed: with -6.00 dB here, the
       // corners lie at about -9 dB.
       say("-3 dB", (corners.empty() ? std::string("none") : corners) + " (below " + fixed(a.referenceDb, 2) + " dB, " +
                        referenceText(a) + ")");
     },
     [](const ModuleAnalysis& a) {
       return "\"corners_3db\":" + jsonList(a.corners.size(), [&](std::size_t k) { return jsonNumber(a.corners[k]); }) +
              ",\"reference\":" + jsonString(referenceWord(a.reference)) +
              ",\"reference_db\":" + jsonNumber(a.referenceDb) + ",\"reference_hz\":" + jsonNumber(a.referenceHz) +
              ",\"peak\":{\"db\":" + jsonNumber(a.peak.db) + ",\"hz\":" + jsonNumber(a.peak.hz) + "}";
     }},
    {"at HZ", "`at` (`hz`, `db`, `degrees`, `group_delay`)",
     "the magnitude, phase and group delay at each `--at` (`null` where more than 120 dB below the peak)",
     [](const ModuleAnalysis& a, const Say& say) {
       for (const ModuleAnalysis::Point& p : a.points) {
         // Phase and group delay are judged separately, the phase by the magnitude against the
         // peak and the delay by being finite, so one can be given without the other.
         const bool defined = a.phaseDefined(p.h);
         say("at " + hertz(p.hz),
             fixed(analysis::decibels(p.h), 2) + " dB, phase " +
                 (defined ? fixed(analysis::degrees(p.h), 2) + " degrees" : std::string("undefined")) +
                 ", group delay " +
                 (std::isfinite(p.groupDelay) ? fixed(p.groupDelay, 2) + " samples" : std::string("undefined")) +
                 (defined ? "" : " (more than 120 dB below the peak)"));
       }
     },
     [](const ModuleAnalysis& a) {
       return "\"at\":" + jsonList(a.points.size(), [&](std::size_t k) {
                const ModuleAnalysis::Point& p = a.points[k];
                return "{\"hz\":" + jsonNumber(p.hz) + ",\"db\":" + jsonNumber(analysis::decibels(p.h)) +
                       ",\"degrees\":" + jsonDegrees(a, p.h) + ",\"group_delay\":" + jsonNumber(p.groupDelay) + "}";
              });
     }},
    {"(the table)", "`response` (`hz`, `db`, `degrees`)",
     "magnitude and phase on the log axis from 10 Hz to half the rate (the text's table: 1, 2, 5 a decade)",
     [](const ModuleAnalysis&, const Say&) {},
     [](const ModuleAnalysis& a) {
       // `axis` and `response` run in parallel, one value for each frequency, and must have the
       // same size.
       return "\"response\":" + jsonList(a.axis.size(), [&](std::size_t k) {
                return "{\"hz\":" + jsonNumber(a.axis[k]) + ",\"db\":" + jsonNumber(analysis::decibels(a.response[k])) +
                       ",\"degrees\":" + jsonDegrees(a, a.response[k]) + "}";
              });
     }},
    {"distortion", "`distortion` (`hz`, `level_db`, `thd`, `thd_n`, `harmonics`, `length`, `amplitude`)",
     "THD and THD+N of each tone (`--thd`, `--level`) as ratios, over how many harmonics and samples (`null` where "
     "no tone came out)",
     [](const ModuleAnalysis& a, const Say& say) {
       for (const ModuleAnalysis::Tone& t : a.tones) {
         const analysis::Distortion& d = t.distortion;
         // A length of 0 marks a tone that did not come out, so its ratios are not shown. With no
         // harmonics, as for 15000 Hz at a rate of 44100 where the second would be at 30000, THD
         // has no meaning but THD+N is still given.
         say("distortion", d.length == 0 ? hertz(d.hz) + ": no tone came out"
                                          : hertz(d.hz) + " at " + fixed(t.levelDb, 1) + " dBFS: THD " +
                                                (d.harmonics == 0 ? std::string("- (no harmonic below half the rate)")
                                                                  : percentAndDb(d.thd)) +
                                                ", THD+N " + percentAndDb(d.thdN) + " (" +
                                                std::to_string(d.harmonics) + " harmonics, " +
                                                std::to_string(d.length) + " samples)");
       }
     },
     [](const ModuleAnalysis& a) {
       return "\"distortion\":" + jsonList(a.tones.size(), [&](std::size_t k) {
                const analysis::Distortion& d = a.tones[k].distortion;
                // Only a length of 0 turns the ratios into null. A tone without harmonics below
                // half the rate keeps its `thd` number, and `harmonics` being 0 tells it apart.
                return "{\"hz\":" + jsonNumber(d.hz) + ",\"level_db\":" + jsonNumber(a.tones[k].levelDb) +
                       ",\"thd\":" + (d.length ? jsonNumber(d.thd) : "null") +
                       ",\"thd_n\":" + (d.length ? jsonNumber(d.thdN) : "null") +
                       ",\"harmonics\":" + std::to_string(d.harmonics) + ",\"length\":" + std::to_string(d.length) +
                       ",\"amplitude\":" + jsonNumber(d.amplitude) + "}";
              });
     }},
    {"warning", "`warnings`", "what the module did that the figures hide, a line each",
     [](const ModuleAnalysis& a, const Say& say) {
       for (const std::string& w : a.warnings) say("warning", w);
     },
     [](const ModuleAnalysis& a) {
       return "\"warnings\":" +
              jsonList(a.warnings.size(), [&](std::size_t k) { return jsonString(a.warnings[k]); });
     }},
};

void summary(std::ostream& out, const ModuleAnalysis& a, const std::string& mark) {
  // The mark precedes the module's name and every label below, so lines of two summaries can still
  // be told apart when they are mixed or searched.
  const std::string lead = mark.empty() ? std::string() : mark + " ";
  out << lead << a.module << (a.setupPath.empty() ? std::string() : ", set up by " + a.setupPath) << "\n";
  const Say say = [&](const std::string& what, const std::string& text) {
    std::string head = lead + what;
    // Pads the label to 16 columns, or by one space when it is longer: "-3 dB" gets 11 spaces, and
    // a label of 16 characters or more still stands apart from its text.
    head.resize(std::max<std::size_t>(head.size() + 1, 16), ' ');
    out << "  " << head << text << "\n";
  };
  // A row may call `say` several times or not at all, so results without anything to tell leave no
  // empty line.
  for (const Result& r : kResults) r.text(a, say);
}

// Aligns to the right. Text too wide for its column is kept whole, which shifts the rest of the
// line but loses no digits.
std::string cell(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string analysisSummary(const ModuleAnalysis& a, const std::string& mark) {
  std::ostringstream out;
  summary(out, a, mark);
  return out.str();
}

std::string analysisTable(const std::vector<ModuleAnalysis>& analyses) {
  std::ostringstream out;
  // The rows below take their frequencies from the first analysis, so there must be one.
  if (analyses.empty()) return out.str();
  // The letters and the difference column are made for two analyses, the first being A and the
  // second B.
  const bool two = analyses.size() > 1;
  out << "\n" << cell("Hz", 9);
  for (std::size_t k = 0; k < analyses.size(); ++k) {
    const std::string m = two ? (k == 0 ? "A " : "B ") : "";
    out << cell(m + "dB", 10) << cell(m + "phase", 10);
  }
  if (two) out << cell("B-A dB", 10);
  out << "\n";
  // Both modules share the first one's frequencies. If the second ran at a lower rate, it shows
  // "-" in the rows above its own half rate.
  for (double hz : tableFrequencies(analyses.front().rate / 2.0)) {
    out << cell(significantDigits(hz, 6), 9);
    std::vector<double> db;
    for (const ModuleAnalysis& a : analyses) {
      Complex h;
      if (!responseAt(a, hz, h)) {
        out << cell("-", 10) << cell("-", 10);
        // NaN holds the module's place, so db[0] stays A's and db[1] B's for the difference
        // column.
        db.push_back(std::nan(""));
        continue;
      }
      db.push_back(analysis::decibels(h));
      out << cell(fixed(db.back(), 2), 10)
          << cell(a.phaseDefined(h) ? fixed(analysis::degrees(h), 1) : std::string("undefined"), 10);
    }
    // B minus A: -6 dB in A and -9 dB in B give -3.00. A value missing on either side leaves "-".
    if (two) out << cell(std::isnan(db[0]) || std::isnan(db[1]) ? "-" : fixed(db[1] - db[0], 2), 10);
    out << "\n";
  }
  return out.str();
}

std::string analysisJsonObject(const ModuleAnalysis& a) {
  // These two members come first and are not rows of the table, so each row can be added with a
  // comma before it.
  std::string out = "{\"module\":" + jsonString(a.module) +
                    ",\"setup\":" + (a.setupPath.empty() ? std::string("null") : jsonString(a.setupPath));
  for (const Result& r : kResults) out += "," + r.toJson(a);
  return out + "}";
}

std::string analysisResultsMarkdown() {
  std::string out = "| In the text | In the JSON | What it is |\n|---|---|---|\n";
  // Written by hand because the summary's first line and these two members have no row in
  // kResults.
  out += "| (the first line) | `module`, `setup` | the module's file and the set-up script, or `null` |\n";
  for (const Result& r : kResults)
    out += std::string("| ") + r.label + " | " + r.json + " | " + r.what + " |\n";
  return out;
}

std::string analysisJsonDifference(const ModuleAnalysis& a, const ModuleAnalysis& b) {
  std::ostringstream out;
  out << "[";
  // The loop index cannot decide where commas go, since the first frequencies may be skipped, for
  // instance when they lie below the lowest tone of `b`.
  bool first = true;
  for (std::size_t k = 0; k < a.axis.size(); ++k) {
    Complex h;
    // Points that `b` has no value for are left out, not written as null, so the list can be
    // shorter than the axis of `a` and must be matched by `hz`, not by position.
    if (!responseAt(b, a.axis[k], h)) continue;
    out << (first ? "" : ",") << "{\"hz\":" << jsonNumber(a.axis[k])
        << ",\"db\":" << jsonNumber(analysis::decibels(h) - analysis::decibels(a.response[k])) << "}";
    first = false;
  }
  out << "]";
  return out.str();
}

}  // namespace qnhost
