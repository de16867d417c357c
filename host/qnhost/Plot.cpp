#include "Plot.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "qnhost/Text.h"

namespace qnhost {
namespace {

// (Both whatever the C locale: a module may have set one with a comma.)
std::string number(double v) { return fixedDecimal(v, 2); }

std::string label(double v) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};

std::string pinName(const std::vector<PinInfo>& pins, int32_t pin) {
  std::string name = "pin " + std::to_string(pin);
  if (pin >= 0 && static_cast<std::size_t>(pin) < pins.size() && pins[static_cast<std::size_t>(pin)].named)
    name += " " + pins[static_cast<std::size_t>(pin)].name;
  return name;
}

// A panel of sample outputs below the GUI values: each stretch of samples
// as a vertical stroke from its lowest to its highest sample.
std::string wavePanel(const std::vector<Waveform>& waves, const std::vector<PinInfo>& pins, double top) {
  const double left = 70, plotW = 530, plotH = 220;
  double lo = 0.0, hi = 0.0;
  uint64_t length = 1;
  for (const Waveform& w : waves) {
    length = std::max(length, w.samples);
    for (const auto& r : w.ranges) {
      if (std::isfinite(r.first)) lo = std::min(lo, static_cast<double>(r.first));
      if (std::isfinite(r.second)) hi = std::max(hi, static_cast<double>(r.second));
    }
  }
  if (hi - lo < 1e-9) hi = lo + 1.0;
  auto y = [&](double v) { return top + plotH * (hi - std::clamp(v, lo, hi)) / (hi - lo); };
  std::string svg = "<g stroke=\"#888\" stroke-width=\"1\">\n<line x1=\"" + number(left) + "\" y1=\"" +
                    number(y(0.0)) + "\" x2=\"" + number(left + plotW) + "\" y2=\"" + number(y(0.0)) +
                    "\"/>\n</g>\n<g font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (double v : {lo, hi})
    svg += "<text x=\"" + number(left - 6) + "\" y=\"" + number(y(v) + 4) + "\" text-anchor=\"end\">" + label(v) + "</text>\n";
  svg += "<text x=\"" + number(left + plotW / 2) + "\" y=\"" + number(top + plotH + 30) +
         "\" text-anchor=\"middle\">sample (" + std::to_string(length) + " in all)</text>\n</g>\n";
  std::size_t colour = 0;
  for (const Waveform& w : waves) {
    const char* stroke = kColours[colour++ % (sizeof kColours / sizeof kColours[0])];
    std::string points;
    for (std::size_t k = 0; k < w.ranges.size(); ++k) {
      const double x = left + plotW * static_cast<double>(k * w.stretch) / static_cast<double>(length);
      const auto& r = w.ranges[k];
      if (!std::isfinite(r.first) || !std::isfinite(r.second)) continue;
      points += number(x) + "," + number(y(r.first)) + " " + number(x) + "," + number(y(r.second)) + " ";
    }
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"1\" points=\"" + points +
           "\"/>\n";
    const double ly = top + 16.0 * static_cast<double>(colour);
    svg += "<text x=\"" + number(left + plotW + 42) + "\" y=\"" + number(ly + 4) + "\" fill=\"" + stroke +
           "\" font-family=\"sans-serif\" font-size=\"12\">" + xmlText(pinName(pins, w.pin)) + "</text>\n";
  }
  return svg;
}

}  // namespace

// Each pin is a step line: a written value holds until the next write.
// Values that are not finite are left out of the lines.
std::string plotSvg(const std::vector<Sample>& samples, int steps, const std::vector<Waveform>& waveforms,
                    const std::vector<PinInfo>& pins, const std::string& title) {
  const double width = 800, left = 70, right = 200, top = 40, bottom = 50;
  const double height = waveforms.empty() ? 400 : 700;
  const double plotW = width - left - right, plotH = 400 - top - bottom;

  std::map<int32_t, std::vector<Sample>> byPin;
  double lo = 0.0, hi = 1.0;
  bool first = true;
  for (const Sample& s : samples) {
    if (!std::isfinite(s.value)) continue;
    byPin[s.pin].push_back(s);
    if (first) {
      lo = hi = s.value;
      first = false;
    } else {
      lo = std::min(lo, s.value);
      hi = std::max(hi, s.value);
    }
  }
  if (hi - lo < 1e-9) {
    lo -= 0.5;
    hi += 0.5;
  }
  const double margin = (hi - lo) * 0.05;
  lo -= margin;
  hi += margin;
  const int lastStep = std::max(steps, 1);
  auto x = [&](double step) { return left + plotW * step / lastStep; };
  auto y = [&](double v) { return top + plotH * (hi - v) / (hi - lo); };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += "<text x=\"" + number(left) + "\" y=\"24\" font-family=\"sans-serif\" font-size=\"16\">" +
         xmlText(title) + "</text>\n";
  svg += "<g stroke=\"#888\" stroke-width=\"1\">\n";
  svg += "<line x1=\"" + number(left) + "\" y1=\"" + number(top + plotH) + "\" x2=\"" +
         number(left + plotW) + "\" y2=\"" + number(top + plotH) + "\"/>\n";
  svg += "<line x1=\"" + number(left) + "\" y1=\"" + number(top) + "\" x2=\"" + number(left) +
         "\" y2=\"" + number(top + plotH) + "\"/>\n";
  svg += "</g>\n<g font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (int k = 0; k <= 4; ++k) {
    const double v = lo + (hi - lo) * k / 4;
    svg += "<text x=\"" + number(left - 6) + "\" y=\"" + number(y(v) + 4) +
           "\" text-anchor=\"end\">" + label(v) + "</text>\n";
  }
  for (int k = 0; k <= 4; ++k) {
    const double step = static_cast<double>(lastStep) * k / 4;
    svg += "<text x=\"" + number(x(step)) + "\" y=\"" + number(top + plotH + 16) +
           "\" text-anchor=\"middle\">" + label(std::round(step)) + "</text>\n";
  }
  svg += "<text x=\"" + number(left + plotW / 2) + "\" y=\"" + number(400 - 12) +
         "\" text-anchor=\"middle\">scenario step</text>\n</g>\n";

  std::size_t colour = 0;
  for (const auto& [pin, series] : byPin) {
    const char* stroke = kColours[colour++ % (sizeof kColours / sizeof kColours[0])];
    std::string points;
    for (std::size_t k = 0; k < series.size(); ++k) {
      const double until = k + 1 < series.size() ? series[k + 1].step : lastStep;
      points += number(x(series[k].step)) + "," + number(y(series[k].value)) + " ";
      points += number(x(until)) + "," + number(y(series[k].value)) + " ";
    }
    // Later series dashed, so that pins carrying the same values both show.
    const std::string dash = colour > 1 ? " stroke-dasharray=\"6 4\"" : "";
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\"" + dash +
           " stroke-width=\"2\" points=\"" + points + "\"/>\n";
    const std::string name = pinName(pins, pin);
    const double ly = top + 16.0 * static_cast<double>(colour);
    svg += "<line x1=\"" + number(left + plotW + 16) + "\" y1=\"" + number(ly) + "\" x2=\"" +
           number(left + plotW + 36) + "\" y2=\"" + number(ly) + "\" stroke=\"" + stroke + "\"" +
           dash + " stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + number(left + plotW + 42) + "\" y=\"" + number(ly + 4) +
           "\" font-family=\"sans-serif\" font-size=\"12\">" + xmlText(name) + "</text>\n";
  }
  if (!waveforms.empty()) svg += wavePanel(waveforms, pins, 430);
  svg += "</svg>\n";
  return svg;
}

}  // namespace qnhost
