/*
 * Measures sampled signals by summing them against a rotating unit vector, one pass over the
 * samples for each frequency asked for. Impulse responses become complex responses on a
 * logarithmic axis; the peak and corner searches read those in decibels and, when given an exact
 * response function, call it between axis points. Tones are first cut to a whole number of
 * periods, then split into fundamental, harmonics and the rest. The functions share no state, so
 * they can be called in any order.
 */
#include "Analysis.h"

#include <algorithm>
#include <cmath>

#include "Fft.h"
#include "refhost/Numbers.h"

namespace analysis {
namespace {

using refhost::kPi;

// e^(-2 pi i f n) for n = 0, 1, ..., by rotation, started afresh from the
// exact value every so often so that rounding does not build up.
class Phasor {
 public:
  explicit Phasor(double f) : m_f(f), m_step(std::polar(1.0, -2.0 * kPi * f)) {}
  Complex next() {
    // The angle is computed from the index and reduced to one turn, so an error from repeated
    // multiplying lasts 1023 steps at most.
    if (m_n % 1024 == 0) m_w = std::polar(1.0, -2.0 * kPi * std::fmod(m_f * static_cast<double>(m_n), 1.0));
    const Complex w = m_w;
    m_w *= m_step;
    ++m_n;
    return w;
  }

 private:
  double m_f;
  Complex m_step;
  Complex m_w{1.0, 0.0};
  uint64_t m_n = 0;
};

Complex transformOf(const double* x, std::size_t n, double f) {
  Phasor w(f);
  Complex sum{0.0, 0.0};
  for (std::size_t k = 0; k < n; ++k) sum += x[k] * w.next();
  return sum;
}

}  // namespace

Complex transformAt(const std::vector<double>& x, double f) { return transformOf(x.data(), x.size(), f); }

double groupDelay(const std::vector<double>& h, double f) {
  Phasor w(f);
  Complex sum{0.0, 0.0}, weighted{0.0, 0.0};
  double scale = 0.0;
  // Weighting each term by its index differentiates the transform without a difference quotient. A
  // lone impulse at n = 3 gives weighted = 3 * sum, so a delay of 3 at every frequency.
  for (std::size_t n = 0; n < h.size(); ++n) {
    const Complex term = h[n] * w.next();
    sum += term;
    weighted += static_cast<double>(n) * term;
    scale += std::fabs(h[n]);
  }
  // At a zero of the response (below -200 dB of what the response could
  // reach) the phase has no slope to speak of: the quotient is rounding.
  return std::abs(sum) > 1e-10 * scale && scale > 0.0 ? (weighted / sum).real() : std::nan("");
}

std::vector<double> logAxis(double from, double to, int perDecade) {
  std::vector<double> axis;
  if (!(from > 0.0) || !(to >= from) || perDecade < 1) return axis;
  for (int k = 0;; ++k) {
    const double hz = from * std::pow(10.0, static_cast<double>(k) / perDecade);
    if (hz >= to * (1.0 - 1e-9)) break;
    axis.push_back(hz);
  }
  // The loop stops a hair short of `to`, so rounding can't leave a near-duplicate before it: 100
  // to 1000 at 2 per decade gives 100, 316.2, 1000.
  axis.push_back(to);
  return axis;
}

double decibels(Complex h) {
  const double m = std::abs(h);
  // The threshold 1e-20 is itself -400 dB, so the floor joins the curve without a jump and log10
  // never sees zero.
  return m > 1e-20 ? 20.0 * std::log10(m) : -400.0;
}

double degrees(Complex h) {
  const double d = std::arg(h) * 180.0 / kPi;
  // arg gives -180 when the imaginary part is a negative zero; this folds it onto 180.
  return d <= -180.0 ? d + 360.0 : d;
}

std::vector<Complex> responseFromImpulse(const std::vector<double>& h, double rate, const std::vector<double>& axis) {
  // The transform itself at each frequency, not a reading between the bins
  // of a spectrum: between two bins the phase of a long delay turns by
  // nearly a half turn, and the mean of the two is smaller than either.
  std::vector<Complex> response;
  response.reserve(axis.size());
  for (double hz : axis) response.push_back(transformOf(h.data(), h.size(), hz / rate));
  return response;
}

Peak peakOf(const std::vector<double>& axis, const std::vector<Complex>& response,
            const std::function<Complex(double)>& exact) {
  Peak peak;
  if (response.empty() || axis.size() != response.size()) return peak;
  std::size_t top = 0;
  for (std::size_t i = 0; i < response.size(); ++i)
    if (decibels(response[i]) > decibels(response[top])) top = i;
  peak.db = decibels(response[top]);
  peak.hz = axis[top];
  if (!exact || axis.size() < 2 || peak.db <= -400.0) return peak;
  // Golden-section search between the largest point's neighbours; each
  // step keeps one of its two points for the next: one transform a step.
  double lo = std::log(axis[top > 0 ? top - 1 : 0]), hi = std::log(axis[std::min(top + 1, axis.size() - 1)]);
  // This ratio makes the surviving inner point land where the next, narrower bracket needs one.
  // The search assumes a single maximum in the bracket.
  const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
  double atA = decibels(exact(std::exp(a))), atB = decibels(exact(std::exp(b)));
  for (int step = 0; step < 80 && hi - lo > 1e-12; ++step) {
    if (atA > atB) {
      hi = b;
      b = a, atB = atA;
      a = hi - golden * (hi - lo);
      atA = decibels(exact(std::exp(a)));
    } else {
      lo = a;
      a = b, atA = atB;
      b = lo + golden * (hi - lo);
      atB = decibels(exact(std::exp(b)));
    }
  }
  const double refined = decibels(exact(std::exp(0.5 * (lo + hi))));
  // The axis point stays unless the search found more, so refining never lowers the peak.
  if (refined > peak.db) peak.db = refined, peak.hz = std::exp(0.5 * (lo + hi));
  return peak;
}

std::vector<double> cornerFrequencies(const std::vector<double>& axis, const std::vector<Complex>& response,
                                      const std::function<Complex(double)>& exact, double reference) {
  std::vector<double> corners;
  if (axis.size() < 2 || axis.size() != response.size() || reference <= -400.0) return corners;
  const double level = reference - 3.0;
  for (std::size_t i = 0; i + 1 < axis.size(); ++i) {
    const double a = decibels(response[i]) - level, b = decibels(response[i + 1]) - level;
    // Only a change of side between neighbours counts, so two crossings within one interval go
    // unseen. A point exactly on the level counts as above.
    if ((a >= 0.0) == (b >= 0.0)) continue;
    double lo = std::log(axis[i]), hi = std::log(axis[i + 1]);
    if (exact) {
      const bool risingAbove = a < 0.0;
      for (int step = 0; step < 60; ++step) {
        const double mid = 0.5 * (lo + hi);
        const bool above = decibels(exact(std::exp(mid))) >= level;
        (above == risingAbove ? hi : lo) = mid;
      }
      corners.push_back(std::exp(0.5 * (lo + hi)));
    } else {
      // The signs differ, so a - b is never zero. With a = 1 and b = -3 the crossing lies a
      // quarter of the way along.
      corners.push_back(std::exp(lo + (hi - lo) * a / (a - b)));
    }
  }
  return corners;
}

std::size_t peakIndex(const std::vector<double>& x) {
  std::size_t at = 0;
  for (std::size_t k = 1; k < x.size(); ++k)
    if (std::fabs(x[k]) > std::fabs(x[at])) at = k;
  return at;
}

double coherentFrequency(double hz, double rate, std::size_t length) {
  // For 1000 Hz at 44100 and 4096 samples, 92.88 periods round to 93, which gives about 1001.29
  // Hz.
  const double periods = std::max(1.0, std::round(hz * static_cast<double>(length) / rate));
  return rate * periods / static_cast<double>(length);
}

std::size_t wholePeriods(std::size_t n, double hz, double rate) {
  if (!(hz > 0.0) || !(rate > 0.0)) return 0;
  const double period = rate / hz;
  // The small addition keeps a period that fits exactly from being lost to rounding.
  const double most = std::floor(static_cast<double>(n) / period + 1e-9);
  if (most < 1.0) return 0;
  double periods = most, residue = 1.0;
  // Counting down with a margin on the comparison prefers the longer stretch among equals. For
  // 1000 Hz at 44100 and n = 1000, 22 periods miss a whole sample by 0.2, 21 by 0.1 and 20 by
  // none, so the length is 882.
  for (double m = most; m >= std::max(1.0, std::floor(most / 2.0)); m -= 1.0) {
    const double r = std::fabs(m * period - std::round(m * period));
    if (r < residue - 1e-9) periods = m, residue = r;
    if (r < 1e-6) break;
  }
  return std::min(n, static_cast<std::size_t>(std::llround(periods * period)));
}

// On false, `out` may be partly filled: `hz` is set in any case, `length` once a period fits.
bool distortion(const std::vector<double>& y, double hz, double rate, Distortion& out) {
  out = Distortion{};
  out.hz = hz;
  if (!(hz > 0.0) || !(rate > 0.0) || hz >= rate / 2.0) return false;
  const std::size_t length = wholePeriods(y.size(), hz, rate);
  if (length == 0) return false;
  out.length = length;
  double mean = 0.0;
  for (std::size_t k = 0; k < length; ++k) mean += y[k];
  mean /= static_cast<double>(length);
  double power = 0.0;  // of everything but DC, per sample
  for (std::size_t k = 0; k < length; ++k) power += (y[k] - mean) * (y[k] - mean);
  power /= static_cast<double>(length);
  // A sinusoid of amplitude A has power A^2 / 2 and a transform of A n / 2.
  auto toneAmplitude = [&](double f) {
    return 2.0 * std::abs(transformOf(y.data(), length, f / rate)) / static_cast<double>(length);
  };
  out.amplitude = toneAmplitude(hz);
  const double fundamental = out.amplitude * out.amplitude / 2.0;
  if (!(fundamental > 0.0)) return false;
  double harmonics = 0.0;
  // Each harmonic costs a full pass over the samples. A 1 kHz tone at 44.1 kHz has 21 of them, up
  // to 22 kHz.
  for (int h = 2; h * hz < rate / 2.0; ++h) {
    const double a = toneAmplitude(h * hz);
    harmonics += a * a / 2.0;
    ++out.harmonics;
  }
  out.thd = std::sqrt(harmonics / fundamental);
  // Rounding can put the fundamental's power just above the total for a pure tone; the clamp keeps
  // the root real.
  out.thdN = std::sqrt(std::max(0.0, power - fundamental) / fundamental);
  return true;
}

Settling settling(const std::vector<double>& step, double within) {
  Settling s;
  if (step.empty()) return s;
  s.finalValue = step.back();
  const double band = std::fabs(s.finalValue) * within;
  s.settledAt = step.size();
  // Walking back from the end finds the last sample outside the band. For 0, 1.2, 0.95, 1 and
  // `within` 0.1, the walk stops at 1.2, so settledAt is 2 and the overshoot 0.2.
  for (std::size_t k = step.size(); k-- > 0;) {
    if (std::fabs(step[k] - s.finalValue) > band) break;
    s.settledAt = k;
  }
  // Dividing by the signed final value makes overshoot positive for downward steps too; a final
  // value of zero has no relative measure and leaves it 0.
  if (s.finalValue != 0.0)
    for (double v : step) s.overshoot = std::max(s.overshoot, (v - s.finalValue) / s.finalValue);
  return s;
}

}  // namespace analysis
