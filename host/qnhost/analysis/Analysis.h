// What a module does to sound, measured from its samples: a frequency
// response from an impulse response or from tones, the distortion of a
// tone, latency and group delay, a step's settling. Pure functions of the
// samples; driving a module to get them is the caller's.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

namespace analysis {

using Complex = std::complex<double>;

// sum x[n] e^(-2 pi i f n), f in cycles per sample: the exact transform at
// one frequency.
Complex transformAt(const std::vector<double>& x, double f);

// -d(phase)/d(omega) of the impulse response `h` at `f` cycles per sample,
// in samples (exact: Re(sum n h[n] e^-iwn / H)). NaN where H is 0, to
// rounding (a notch's centre), where it has no meaning.
double groupDelay(const std::vector<double>& h, double f);

// Frequencies from `from` Hz, `perDecade` to a decade on a log scale, up to
// and with `to` Hz.
std::vector<double> logAxis(double from, double to, int perDecade);

// 20 log10 |h|, with silence as -400 dB; the phase in degrees, (-180, 180].
double decibels(Complex h);
double degrees(Complex h);

// The response of the impulse response `h` at each frequency of `axis`
// (Hz): its transform there, exactly (as transformAt).
std::vector<Complex> responseFromImpulse(const std::vector<double>& h, double rate, const std::vector<double>& axis);

// The largest magnitude of a response on `axis`, in dB, and where it is.
// `exact` (Hz to response), when given, refines it between the largest
// point's neighbours (a resonance between two axis points).
struct Peak {
  double db = -400.0;
  double hz = 0.0;
};
Peak peakOf(const std::vector<double>& axis, const std::vector<Complex>& response,
            const std::function<Complex(double)>& exact);

// Where the magnitude crosses 3 dB below `reference` (dB), from low to
// high. `exact`, when given, refines each crossing; otherwise they are read
// off the axis points (dB linear in log frequency between them).
std::vector<double> cornerFrequencies(const std::vector<double>& axis, const std::vector<Complex>& response,
                                      const std::function<Complex(double)>& exact, double reference);

// The sample of the largest magnitude (the first of equals); 0 when empty.
std::size_t peakIndex(const std::vector<double>& x);

// The frequency nearest `hz` with a whole number of periods (at least one)
// in `length` samples: a tone there falls on one bin of a transform that long.
double coherentFrequency(double hz, double rate, std::size_t length);

// The length of the whole number of periods of a tone of `hz` that fits
// `n` samples and lies nearest a whole number of samples, of at least half
// the most that fit (a tone of 1 kHz at 44.1 kHz: a multiple of 441); 0
// when not one period fits. What is left over of a period leaks into every
// other frequency measured.
std::size_t wholePeriods(std::size_t n, double hz, double rate);

// A tone's distortion, over a whole number of its periods from y's first
// sample on (the caller lets the module settle before; see wholePeriods).
struct Distortion {
  double hz = 0.0;           // the fundamental
  std::size_t length = 0;    // samples measured
  int harmonics = 0;         // measured, 2 to below Nyquist
  double amplitude = 0.0;    // of the fundamental
  double thd = 0.0;          // sqrt(sum of the harmonics' powers / the fundamental's)
  double thdN = 0.0;         // sqrt((all but DC and the fundamental) / the fundamental's)
};
// False when `y` holds less than one period or no fundamental.
bool distortion(const std::vector<double>& y, double hz, double rate, Distortion& out);

// When a step's response comes within `within` (relative to its final
// value, the last sample) for good: the first sample from which on it
// stays there. The largest overshoot past the final value, relative.
struct Settling {
  double finalValue = 0.0;
  std::size_t settledAt = 0;
  double overshoot = 0.0;
};
Settling settling(const std::vector<double>& step, double within);

}  // namespace analysis
