// The plot of qnhost analyze: magnitude and phase over a log frequency
// axis, the -3 dB points marked, and the impulse and step responses; a
// second module in its own colour, each curve named where it ends.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "Analyze.h"
#include "Svg.h"
#include "refhost/Text.h"

namespace qnhost {
namespace {

using namespace svg;
using refhost::fixedDecimal;
using refhost::significantDigits;

constexpr double kResponseWidth = 900, kResponseLeft = 70, kRight = 150;  // the right margin holds the curves' names
constexpr double kPlotWidth = kResponseWidth - kResponseLeft - kRight;


std::string frequencyLabel(double hz) {
  return hz >= 1000.0 ? label(hz / 1000.0) + "k" : label(hz);
}

std::string polyline(const std::vector<std::pair<double, double>>& points, const char* stroke,
                     const std::string& extra = "") {
  std::string d;
  for (const auto& [x, y] : points) d += (d.empty() ? "" : " ") + number(x) + "," + number(y);
  return "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"1.6\"" + extra +
         " points=\"" + d + "\"/>\n";
}

// The module's file name and its set-up script's, as the header shows it.
std::string fullName(const ModuleAnalysis& a) {
  std::string name = std::filesystem::path(a.module).filename().string();
  if (!a.setupPath.empty()) name += " set up by " + std::filesystem::path(a.setupPath).filename().string();
  return name;
}

// A panel's frame, its title and its value axis with ticks and grid.
struct Panel {
  double top, height, lo, hi;
  double y(double v) const { return top + height - (std::clamp(v, lo, hi) - lo) / (hi - lo) * height; }
};

std::string frame(const Panel& p, const std::string& title, const std::string& unit, double step) {
  std::string s = text(kResponseLeft, p.top - 8, title, " font-weight=\"bold\"");
  s += "<rect x=\"" + number(kResponseLeft) + "\" y=\"" + number(p.top) + "\" width=\"" + number(kPlotWidth) +
       "\" height=\"" + number(p.height) + "\" fill=\"none\" stroke=\"#888\"/>\n";
  for (double v : ticks(p.lo, p.hi, step)) {
    s += line(kResponseLeft, p.y(v), kResponseLeft + kPlotWidth, p.y(v), " stroke=\"#e4e4e4\"");
    s += text(kResponseLeft - 6, p.y(v) + 4, label(v), " text-anchor=\"end\"");
  }
  s += text(14, p.top + p.height / 2, unit, " transform=\"rotate(-90 14 " + number(p.top + p.height / 2) +
                                                "\" text-anchor=\"middle\"");
  return s;
}

}  // namespace

std::string analysisPlotSvg(const std::vector<ModuleAnalysis>& analyses, const std::string& title) {
  if (analyses.empty()) return std::string();
  const double nyquist = analyses.front().rate / 2.0;
  const double lowHz = 10.0, logSpan = std::log10(nyquist / lowHz);
  auto x = [&](double hz) { return kResponseLeft + std::log10(std::max(hz, lowHz) / lowHz) / logSpan * kPlotWidth; };

  // The magnitude's range: the curves' top, down to 90 dB below it at most.
  double top = -400.0, bottom = 400.0;
  for (const ModuleAnalysis& a : analyses)
    for (const analysis::Complex& h : a.response) {
      top = std::max(top, analysis::decibels(h));
      bottom = std::min(bottom, analysis::decibels(h));
    }
  if (top <= -400.0) top = 0.0, bottom = -60.0;
  bottom = std::max(bottom, top - 90.0);
  const double dbStep = niceStep(std::max(6.0, top - bottom), 6);
  const double head = 54 + 16.0 * static_cast<double>(analyses.size());
  const Panel magnitude{head, 260, std::floor(bottom / dbStep) * dbStep, std::ceil((top + 0.5) / dbStep) * dbStep};
  const Panel phase{magnitude.top + magnitude.height + 60, 170, -180.0, 180.0};

  // The time panels show the responses until the impulse response has died
  // away to a thousandth of its peak (and the step settled), with a margin.
  std::size_t shown = 32;
  for (const ModuleAnalysis& a : analyses) {
    const double peak = a.impulse.empty() ? 0.0 : std::fabs(a.impulse[a.latency]);
    std::size_t last = 0;
    for (std::size_t k = 0; k < a.impulse.size(); ++k)
      if (std::fabs(a.impulse[k]) > 1e-3 * peak) last = k;
    shown = std::max({shown, last + last / 4 + 1, std::min(a.step.size(), a.settling.settledAt + a.settling.settledAt / 4 + 1)});
    shown = std::min(shown, std::max(a.impulse.size(), std::size_t{32}));
  }
  auto timeRange = [&](bool stepPanel) {
    double lo = 0.0, hi = 0.0;
    for (const ModuleAnalysis& a : analyses) {
      const std::vector<double>& v = stepPanel ? a.step : a.impulse;
      for (std::size_t k = 0; k < std::min(shown, v.size()); ++k)
        if (std::isfinite(v[k])) lo = std::min(lo, v[k]), hi = std::max(hi, v[k]);
    }
    if (hi - lo <= 0.0) hi = lo + 1.0;
    const double step = niceStep(hi - lo, 4);
    return std::pair<double, double>{std::floor(lo / step) * step, std::ceil(hi / step) * step};
  };
  const auto impulseRange = timeRange(false), stepRange = timeRange(true);
  const Panel impulse{phase.top + phase.height + 70, 130, impulseRange.first, impulseRange.second};
  const Panel step{impulse.top + impulse.height + 70, 130, stepRange.first, stepRange.second};
  const double height = step.top + step.height + 50;

  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kResponseWidth) + "\" height=\"" +
                  number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += text(kResponseLeft, 22, title, " font-size=\"15\" font-weight=\"bold\"");
  // Each curve is named where it ends: the file name alone, or A and B.
  const bool two = analyses.size() > 1;
  // (The margin holds some 20 characters: a longer name is cut short.)
  auto shortName = [&](std::size_t i) {
    if (two) return std::string(i == 0 ? "A" : "B");
    std::string name = std::filesystem::path(analyses[i].module).stem().string();
    if (name.size() > 20) {
      std::size_t cut = 19;  // (not inside a character's UTF-8 bytes)
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      name = name.substr(0, cut) + "\u2026";
    }
    return name;
  };
  for (std::size_t i = 0; i < analyses.size(); ++i) {
    const ModuleAnalysis& a = analyses[i];
    s += text(kResponseLeft, 42 + 16.0 * static_cast<double>(i),
              (two ? shortName(i) + ": " : std::string()) + fullName(a) + "; " + a.method() + ", " + label(a.rate) + " Hz",
              " fill=\"" + std::string(kColours[i % kColourCount]) + "\"");
  }

  // The frequency panels share the log axis: a line at each decade, fainter
  // ones between, labels at the decades and under the phase panel.
  s += frame(magnitude, "magnitude", "dB", (magnitude.hi - magnitude.lo) / std::round((magnitude.hi - magnitude.lo) / dbStep));
  s += frame(phase, "phase", "degrees", 90.0);
  for (const Panel* p : {&magnitude, &phase}) {
    for (double decade = lowHz; decade <= nyquist * (1 + 1e-9); decade *= 10.0) {
      for (int m = 1; m < 10; ++m) {
        const double hz = decade * m;
        if (hz > nyquist * (1 + 1e-9)) break;
        s += line(x(hz), p->top, x(hz), p->top + p->height, m == 1 ? " stroke=\"#c8c8c8\"" : " stroke=\"#efefef\"");
        if (m == 1) s += text(x(hz), p->top + p->height + 16, frequencyLabel(hz), " text-anchor=\"middle\"");
      }
    }
    s += text(kResponseLeft + kPlotWidth, p->top + p->height + 32, "Hz", " text-anchor=\"end\"");
  }

  for (std::size_t i = 0; i < analyses.size(); ++i) {
    const ModuleAnalysis& a = analyses[i];
    const char* colour = kColours[i % kColourCount];
    std::vector<std::pair<double, double>> mag, ph;
    for (std::size_t k = 0; k < a.axis.size(); ++k) {
      if (a.axis[k] < lowHz) continue;
      mag.emplace_back(x(a.axis[k]), magnitude.y(analysis::decibels(a.response[k])));
      // (NaN: no phase there, a zero of the response.)
      ph.emplace_back(x(a.axis[k]), a.phaseDefined(a.response[k]) ? phase.y(analysis::degrees(a.response[k])) : std::nan(""));
    }
    s += polyline(mag, colour);
    // The phase, broken where it wraps from -180 to 180 degrees and where
    // it is undefined.
    std::vector<std::pair<double, double>> piece;
    auto drawPiece = [&] {
      if (!piece.empty()) s += polyline(piece, colour);
      piece.clear();
    };
    for (std::size_t k = 0; k < ph.size(); ++k) {
      if (std::isnan(ph[k].second)) {
        drawPiece();
        continue;
      }
      if (!piece.empty() && std::fabs(ph[k].second - piece.back().second) > phase.height / 2) drawPiece();
      piece.push_back(ph[k]);
    }
    drawPiece();
    while (!ph.empty() && std::isnan(ph.back().second)) ph.pop_back();
    const std::string name = shortName(i);
    if (!mag.empty()) s += text(kResponseLeft + kPlotWidth + 6, mag.back().second + 4 + 14.0 * static_cast<double>(i), name,
                                " fill=\"" + std::string(colour) + "\"");
    if (!ph.empty()) s += text(kResponseLeft + kPlotWidth + 6, ph.back().second + 4 + 14.0 * static_cast<double>(i), name,
                               " fill=\"" + std::string(colour) + "\"");
    // The -3 dB points: a dotted line down the panel, the frequency beside.
    const double level = a.referenceDb - 3.0;
    if (!a.corners.empty())
      s += line(kResponseLeft, magnitude.y(level), kResponseLeft + kPlotWidth, magnitude.y(level),
                " stroke=\"" + std::string(colour) + "\" stroke-opacity=\"0.35\" stroke-dasharray=\"6 4\"");
    // Each point marked; a few named, so that the names stay in the panel
    // (a comb has dozens), the rest counted.
    constexpr std::size_t kNamed = 4;
    for (std::size_t k = 0; k < a.corners.size(); ++k) {
      const double cx = x(a.corners[k]);
      s += line(cx, magnitude.top, cx, magnitude.top + magnitude.height,
                " stroke=\"" + std::string(colour) + "\" stroke-dasharray=\"2 3\"");
      s += "<circle cx=\"" + number(cx) + "\" cy=\"" + number(magnitude.y(level)) + "\" r=\"3.5\" fill=\"" + colour + "\"/>\n";
      if (k >= kNamed) continue;
      const bool right = cx < kResponseLeft + kPlotWidth - 120;
      s += text(cx + (right ? 5 : -5), magnitude.top + 16 + 15.0 * static_cast<double>(i + k),
                "-3 dB at " + significantDigits(a.corners[k], 4) + " Hz",
                std::string(" fill=\"") + colour + "\"" + (right ? "" : " text-anchor=\"end\""));
    }
    if (a.corners.size() > kNamed)
      s += text(kResponseLeft + kPlotWidth - 5, magnitude.top + 16 + 15.0 * static_cast<double>(i + kNamed),
                "and " + std::to_string(a.corners.size() - kNamed) + " more -3 dB points (the text report lists them)",
                std::string(" fill=\"") + colour + "\" text-anchor=\"end\"");
  }

  // The responses in time, over the same samples.
  const double tStep = niceStep(static_cast<double>(shown), 8);
  auto t = [&](double k) { return kResponseLeft + k / static_cast<double>(shown) * kPlotWidth; };
  for (const auto& [panel, name] : {std::pair<const Panel*, const char*>{&impulse, "impulse response"},
                                    std::pair<const Panel*, const char*>{&step, "step response (0 to 1)"}}) {
    s += frame(*panel, name, "", niceStep(panel->hi - panel->lo, 4));
    if (panel->lo < 0.0 && panel->hi > 0.0)
      s += line(kResponseLeft, panel->y(0.0), kResponseLeft + kPlotWidth, panel->y(0.0), " stroke=\"#999\"");
    for (double k : ticks(0.0, static_cast<double>(shown), tStep)) {
      s += line(t(k), panel->top + panel->height, t(k), panel->top + panel->height + 4, " stroke=\"#888\"");
      s += text(t(k), panel->top + panel->height + 16, label(k), " text-anchor=\"middle\"");
    }
    s += text(kResponseLeft + kPlotWidth, panel->top + panel->height + 32,
              "samples (" + fixedDecimal(1000.0 / analyses.front().rate * static_cast<double>(shown), 1) + " ms shown)",
              " text-anchor=\"end\"");
    for (std::size_t i = 0; i < analyses.size(); ++i) {
      const std::vector<double>& v = panel == &impulse ? analyses[i].impulse : analyses[i].step;
      // More samples than pixels: each pixel's column from its lowest to its
      // highest sample, so that nothing between is lost (or drawn twice).
      std::vector<std::pair<double, double>> points;
      const std::size_t count = std::min(shown, v.size());
      const auto columns = static_cast<std::size_t>(kPlotWidth);
      if (count <= 2 * columns) {
        for (std::size_t k = 0; k < count; ++k) points.emplace_back(t(static_cast<double>(k)), panel->y(v[k]));
      } else {
        for (std::size_t c = 0; c < columns; ++c) {
          const std::size_t from = c * count / columns, to = std::max(from + 1, (c + 1) * count / columns);
          const auto [lo, hi] = std::minmax_element(v.begin() + static_cast<std::ptrdiff_t>(from),
                                                    v.begin() + static_cast<std::ptrdiff_t>(to));
          // Both where they are, in the order they come.
          for (auto at : lo < hi ? std::array{lo, hi} : std::array{hi, lo})
            points.emplace_back(t(static_cast<double>(at - v.begin())), panel->y(*at));
        }
      }
      s += polyline(points, kColours[i % kColourCount]);
      // Few samples: each one marked, as the line between them is not the signal.
      if (shown <= 64)
        for (const auto& [px, py] : points)
          s += "<circle cx=\"" + number(px) + "\" cy=\"" + number(py) + "\" r=\"2.5\" fill=\"" +
               kColours[i % kColourCount] + "\"/>\n";
      if (!points.empty())
        s += text(kResponseLeft + kPlotWidth + 6, points.back().second + 4 + 14.0 * static_cast<double>(i),
                  shortName(i), " fill=\"" + std::string(kColours[i % kColourCount]) + "\"");
    }
  }
  s += "</svg>\n";
  return s;
}

}  // namespace qnhost
