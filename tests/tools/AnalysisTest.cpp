// The measurements qnhost analyze and the scenario expectations make, on
// signals whose answers are known in closed form.
#include "Analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;

std::vector<double> onePole(double k, std::size_t n) {
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = k * std::pow(1.0 - k, static_cast<double>(i));
  return h;
}

std::vector<double> tone(double hz, double amplitude, std::size_t n, double phase = 0.0) {
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) y[i] = amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate + phase);
  return y;
}

TEST(AnalysisTest, CornersOfAOnePoleAndABandPassAreWhereTheirFormulasPutThem) {
  // 3 dB down (not half the power: 10^-0.3 of it) from the reference.
  const double down = std::pow(10.0, -0.3);
  const double k = 0.0224, p = 1.0 - k;
  // |H|^2 = k^2 / (1 - 2p cos w + p^2), 1 at DC.
  const double onePoleCorner = std::acos((1.0 + p * p - k * k / down) / (2.0 * p)) * kRate / (2.0 * kPi);
  // h = 1, 0, -1: |H| = 2 |sin w|, its largest 2 at w = pi/2.
  const std::vector<double> bandPass{1.0, 0.0, -1.0};
  const double bandEdge = std::asin(std::sqrt(down)) * kRate / (2.0 * kPi);
  const struct {
    const char* name;
    std::vector<double> h;
    std::vector<double> corners;
    double referenceDb;
  } cases[] = {
      {"one-pole low-pass", onePole(k, 20000), {onePoleCorner}, 0.0},
      {"band-pass", bandPass, {bandEdge, kRate / 2.0 - bandEdge}, 20.0 * std::log10(2.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> axis = analysis::logAxis(10.0, kRate / 2.0, 48);
    const std::vector<analysis::Complex> response = analysis::responseFromImpulse(c.h, kRate, axis);
    const auto transform = [&](double hz) { return analysis::transformAt(c.h, hz / kRate); };
    // The reference: the larger of the gain at DC and the peak.
    const double reference = std::max(analysis::decibels(transform(0.0)), analysis::peakOf(axis, response, transform).db);
    EXPECT_NEAR(reference, c.referenceDb, 1e-3);
    const std::vector<double> exact = analysis::cornerFrequencies(axis, response, transform, reference);
    ASSERT_EQ(exact.size(), c.corners.size());
    for (std::size_t i = 0; i < exact.size(); ++i) EXPECT_NEAR(exact[i] / c.corners[i], 1.0, 1e-6);
    // Read between the axis points instead: within a fraction of their spacing.
    const std::vector<double> read = analysis::cornerFrequencies(axis, response, nullptr, reference);
    ASSERT_EQ(read.size(), c.corners.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i] / c.corners[i], 1.0, 5e-3);
  }
}

// A resonance between two axis points is found on the transform: the
// cookbook low-pass at 2 kHz, Q 4, peaks at 12.1096 dB at 1968.92 Hz.
TEST(AnalysisTest, APeakBetweenAxisPointsIsFoundOnTheTransform) {
  const double w = 2.0 * kPi * 2000.0 / kRate, alpha = std::sin(w) / 8.0, c = std::cos(w), a0 = 1.0 + alpha;
  const double b[3] = {(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0};
  const double a[3] = {1.0, -2.0 * c / a0, (1.0 - alpha) / a0};
  std::vector<double> h(20000, 0.0);
  for (std::size_t n = 0; n < h.size(); ++n) {
    h[n] = (n == 0 ? b[0] : 0.0) + (n == 1 ? b[1] : 0.0) + (n == 2 ? b[2] : 0.0);
    if (n >= 1) h[n] -= a[1] * h[n - 1];
    if (n >= 2) h[n] -= a[2] * h[n - 2];
  }
  const std::vector<double> axis = analysis::logAxis(10.0, kRate / 2.0, 48);
  const std::vector<analysis::Complex> response = analysis::responseFromImpulse(h, kRate, axis);
  const analysis::Peak onAxis = analysis::peakOf(axis, response, nullptr);
  const analysis::Peak refined =
      analysis::peakOf(axis, response, [&](double hz) { return analysis::transformAt(h, hz / kRate); });
  EXPECT_NEAR(refined.db, 12.109594, 1e-5);
  EXPECT_NEAR(refined.hz, 1968.9167, 1e-3);
  EXPECT_LT(onAxis.db, refined.db);
  EXPECT_NE(onAxis.hz, refined.hz);
}

// What the JSON and the plot draw is the transform itself, as the text's
// figures are: a long pure delay too, whose phase turns by nearly a half
// turn between two bins of any spectrum one would read between.
TEST(AnalysisTest, TheResponseIsTheExactTransform) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise;
  std::vector<double> decaying(3000);
  for (std::size_t i = 0; i < decaying.size(); ++i)
    decaying[i] = noise(random) * std::exp(-static_cast<double>(i) / 300.0);
  std::vector<double> delay(8001, 0.0);
  delay[8000] = 1.0;
  const std::vector<double> axis = analysis::logAxis(10.0, kRate / 2.0, 24);
  for (const std::vector<double>* h : {&decaying, &delay}) {
    SCOPED_TRACE(h->size());
    const std::vector<analysis::Complex> response = analysis::responseFromImpulse(*h, kRate, axis);
    for (std::size_t i = 0; i < axis.size(); ++i) {
      const analysis::Complex exact = analysis::transformAt(*h, axis[i] / kRate);
      EXPECT_NEAR(std::abs(response[i] - exact), 0.0, 1e-9 * std::abs(exact) + 1e-12) << axis[i] << " Hz";
    }
  }
  for (const analysis::Complex& h : analysis::responseFromImpulse(delay, kRate, axis)) EXPECT_NEAR(std::abs(h), 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(axis.front(), 10.0);
  EXPECT_DOUBLE_EQ(axis.back(), kRate / 2.0);
}

TEST(AnalysisTest, GroupDelayOfADelayAndOfASymmetricFilter) {
  std::vector<double> delayed(64, 0.0);
  delayed[10] = 1.0;
  const std::vector<double> symmetric{1.0, 2.0, 3.0, 2.0, 1.0};
  for (double hz : {20.0, 1000.0, 15000.0}) {
    EXPECT_NEAR(analysis::groupDelay(delayed, hz / kRate), 10.0, 1e-9) << hz;
    EXPECT_NEAR(analysis::groupDelay(symmetric, hz / kRate), 2.0, 1e-9) << hz;
  }
  EXPECT_EQ(analysis::peakIndex(delayed), 10u);
}

TEST(AnalysisTest, DistortionOfTonesWithKnownHarmonics) {
  const std::size_t n = 1 << 16;
  const double f = analysis::coherentFrequency(1000.0, kRate, n);
  auto with = [&](std::vector<std::pair<int, double>> harmonics, std::size_t length, double hz) {
    std::vector<double> y = tone(hz, 0.8, length);
    for (const auto& [h, a] : harmonics) {
      const std::vector<double> extra = tone(h * hz, a * 0.8, length, 0.3 * h);
      for (std::size_t i = 0; i < length; ++i) y[i] += extra[i];
    }
    return y;
  };
  const struct {
    const char* name;
    std::vector<double> y;
    double hz, thd;
  } cases[] = {
      {"a pure tone", with({}, n, f), f, 0.0},
      {"a tenth of the third harmonic", with({{3, 0.1}}, n, f), f, 0.1},
      {"the second and the fifth", with({{2, 0.05}, {5, 0.02}}, n, f), f, std::hypot(0.05, 0.02)},
      // 1 kHz in 20000 samples at 44.1 kHz: 453.5 periods; whole ones are measured.
      {"a run of no whole number of periods", with({{3, 0.1}}, 20000, 1000.0), 1000.0, 0.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analysis::Distortion d;
    ASSERT_TRUE(analysis::distortion(c.y, c.hz, kRate, d));
    EXPECT_NEAR(d.thd, c.thd, 1e-9);
    EXPECT_NEAR(d.thdN, c.thd, 1e-7);  // nothing but the harmonics (and the subtraction's rounding)
    EXPECT_NEAR(d.amplitude, 0.8, 1e-9);
    EXPECT_EQ(d.harmonics, static_cast<int>(std::ceil(kRate / 2.0 / c.hz)) - 2);
  }
  // Noise counts in THD+N, not in THD.
  std::vector<double> noisy = with({{3, 0.1}}, n, f);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.01);
  for (double& v : noisy) v += noise(random);
  analysis::Distortion d;
  ASSERT_TRUE(analysis::distortion(noisy, f, kRate, d));
  EXPECT_NEAR(d.thd, 0.1, 2e-3);
  EXPECT_NEAR(d.thdN, std::sqrt(0.01 + 0.01 * 0.01 / (0.8 * 0.8 / 2)), 2e-3);
  // Less than a period, silence, or a tone at or above half the rate: nothing to measure.
  EXPECT_FALSE(analysis::distortion(tone(f, 1.0, 40), f, kRate, d));
  EXPECT_FALSE(analysis::distortion(std::vector<double>(n, 0.0), f, kRate, d));
  EXPECT_FALSE(analysis::distortion(tone(f, 1.0, n), kRate / 2.0, kRate, d));
}

TEST(AnalysisTest, AStepSettlesWhereItStaysWithinItsBand) {
  std::vector<double> rising(2000);
  for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = 1.0 - std::exp(-static_cast<double>(i) / 100.0);
  analysis::Settling s = analysis::settling(rising, 0.01);
  // Within 1 % of the last sample (1 - e^-20) from 100 ln 100 = 460.5 samples on.
  EXPECT_EQ(s.settledAt, 461u);
  EXPECT_NEAR(s.overshoot, 0.0, 1e-12);
  // Past its final value and back, once inside the band and out again.
  s = analysis::settling({0.0, 0.5, 1.2, 0.995, 1.02, 1.005, 1.0, 1.0}, 0.01);
  EXPECT_NEAR(s.overshoot, 0.2, 1e-12);
  EXPECT_EQ(s.settledAt, 5u);
  EXPECT_EQ(analysis::settling({}, 0.01).settledAt, 0u);
}

}  // namespace
