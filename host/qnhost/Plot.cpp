#include "Plot.h"

#include <charconv>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "Svg.h"
#include "refhost/Text.h"

namespace qnhost {
namespace {

using namespace svg;

constexpr double kWidth = 900, kLeft = 80;

std::string pinName(const std::vector<PinInfo>& pins, int32_t pin) {
  std::string name = "pin " + std::to_string(pin);
  if (pin >= 0 && static_cast<std::size_t>(pin) < pins.size() && pins[static_cast<std::size_t>(pin)].named)
    name += " " + pins[static_cast<std::size_t>(pin)].name;
  return name;
}

bool isInput(const std::vector<PinInfo>& pins, int32_t pin) {
  return pin >= 0 && static_cast<std::size_t>(pin) < pins.size() && pins[static_cast<std::size_t>(pin)].direction == DR_IN;
}


// A time on the sample axis, in the unit its span reads best in.
std::string timeLabel(double seconds, double span) {
  if (span < 1.0) return label(std::round(seconds * 1e5) / 100.0) + " ms";
  return label(std::round(seconds * 1e3) / 1e3) + " s";
}

// The GUI values over the scenario's steps, each pin in a lane of its own
// with its own scale (a 0/1 state is not drawn under a counter), a step
// line: a written value holds until the next write. Values that are not
// finite are left out. Beneath, each step's command, where there is room;
// the steps that press, release, change, report or initialise marked down
// every lane.
constexpr std::size_t kMarkersDrawn = 400;

struct ValueLanes {
  std::map<int32_t, std::vector<Sample>> byPin;
  static constexpr double kBinary = 44, kOther = 84, kGap = 26;
  static bool binary(const std::vector<Sample>& series) {
    return std::all_of(series.begin(), series.end(), [](const Sample& s) { return s.value == 0.0 || s.value == 1.0; });
  }
  double height() const {
    double h = 0;
    for (const auto& entry : byPin) h += (binary(entry.second) ? kBinary : kOther) + kGap;
    return h;
  }
};

ValueLanes valueLanes(const PlotData& d) {
  ValueLanes lanes;
  for (const Sample& s : d.values)
    if (std::isfinite(s.value)) lanes.byPin[s.pin].push_back(s);
  return lanes;
}

constexpr double kCommandRows = 3, kCommandRow = 13;

double valuePanelHeight(const PlotData& d) { return valueLanes(d).height() + 30 + kCommandRows * kCommandRow + 20; }

bool marksAStep(const std::string& command) {
  for (const char* word : {"press", "release", "change", "report", "init"})
    if (command.rfind(word, 0) == 0) return true;
  return false;
}

std::string valuePanel(const PlotData& d, const std::vector<PinInfo>& pins, double top) {
  const double right = 200, plotW = kWidth - kLeft - right;
  const ValueLanes lanes = valueLanes(d);
  const int lastStep = std::max(d.steps, 1);
  auto x = [&](double step) { return kLeft + plotW * step / lastStep; };
  const double bottom = top + lanes.height();

  std::string svg;
  // The steps that act on the GUI, down every lane.
  svg += "<g class=\"actions\" stroke=\"#bbb\" stroke-width=\"1\">\n";
  for (std::size_t k = 0; k < d.commands.size() && k < kMarkersDrawn; ++k)
    if (marksAStep(d.commands[k])) svg += line(x(static_cast<double>(k + 1)), top, x(static_cast<double>(k + 1)), bottom);
  svg += "</g>\n";
  double laneTop = top;
  std::size_t colour = 0;
  for (const auto& [pin, series] : lanes.byPin) {
    const double h = ValueLanes::binary(series) ? ValueLanes::kBinary : ValueLanes::kOther;
    double lo = series.front().value, hi = lo;
    for (const Sample& s : series) lo = std::min(lo, s.value), hi = std::max(hi, s.value);
    if (ValueLanes::binary(series)) lo = 0.0, hi = 1.0;
    if (hi - lo < 1e-9) lo -= 0.5, hi += 0.5;
    auto y = [&](double v) { return laneTop + h * (hi - v) / (hi - lo); };
    const char* stroke = kColours[colour++ % kColourCount];
    svg += text(kLeft, laneTop - 6, pinName(pins, pin), " font-family=\"sans-serif\" font-size=\"12\" fill=\"" +
                                                             std::string(stroke) + "\"");
    svg += "<g stroke=\"#888\" stroke-width=\"1\">\n" + line(kLeft, laneTop + h, kLeft + plotW, laneTop + h) +
           line(kLeft, laneTop, kLeft, laneTop + h) + "</g>\n";
    svg += "<g class=\"y-ticks\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n" +
           text(kLeft - 6, y(hi) + 4, label(hi), " text-anchor=\"end\"") +
           text(kLeft - 6, y(lo) + 4, label(lo), " text-anchor=\"end\"") + "</g>\n";
    std::string points;
    for (std::size_t k = 0; k < series.size(); ++k) {
      const double until = k + 1 < series.size() ? series[k + 1].step : lastStep;
      points += number(x(series[k].step)) + "," + number(y(series[k].value)) + " ";
      points += number(x(until)) + "," + number(y(series[k].value)) + " ";
    }
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"2\" points=\"" + points +
           "\"/>\n";
    laneTop += h + ValueLanes::kGap;
  }
  // The steps' numbers, and their commands beneath where they fit, in
  // turn on three rows.
  svg += "<g class=\"x-ticks\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (double step : ticks(0, lastStep, std::max(1.0, niceStep(lastStep, 8))))
    svg += text(x(step), bottom + 16, label(step), " text-anchor=\"middle\"");
  const double room = plotW / lastStep;
  const std::size_t every = room >= 40 ? 1 : static_cast<std::size_t>(std::ceil(40 / room));
  for (std::size_t k = 0; k < d.commands.size() && k / every < kMarkersDrawn; k += every) {
    const std::string shown = d.commands[k].size() > 14 ? d.commands[k].substr(0, 13) + "\u2026" : d.commands[k];
    svg += text(x(static_cast<double>(k + 1)), bottom + 30 + kCommandRow * static_cast<double>((k / every) % 3), shown,
                " text-anchor=\"middle\" class=\"command\"");
  }
  svg += text(kLeft + plotW / 2, bottom + 30 + kCommandRows * kCommandRow + 14, "scenario step",
              " text-anchor=\"middle\"") +
         "</g>\n";
  return svg;
}

constexpr double kLaneHeight = 110, kLaneGap = 34, kMarkerRow = 14;
constexpr std::size_t kMarkerRows = 3;
constexpr std::size_t kLabelCharacters = 32;

// From the top of the sample panel to its first lane: the markers' labels
// (when there are any) and the first lane's title.
double lanesOffset(const PlotData& d) { return (d.markers.empty() ? 0.0 : kMarkerRows * kMarkerRow + 6) + 16; }

// Where each marker's label goes: the first of the rows where it does not
// run into the label before it; none (SIZE_MAX) when every row is taken
// there.
std::vector<std::size_t> labelRows(const std::vector<Marker>& markers, const std::function<double(uint64_t)>& x) {
  std::vector<std::size_t> rows;
  double ends[kMarkerRows];
  std::fill(std::begin(ends), std::end(ends), -1e9);
  for (std::size_t k = 0; k < markers.size() && k < kMarkersDrawn; ++k) {
    const double at = x(markers[k].at);
    const double width = 6.0 * static_cast<double>(std::min(markers[k].label.size(), kLabelCharacters));
    std::size_t row = SIZE_MAX;
    for (std::size_t r = 0; r < kMarkerRows && row == SIZE_MAX; ++r)
      if (ends[r] < at) row = r;
    if (row != SIZE_MAX) ends[row] = at + width + 8;
    rows.push_back(row);
  }
  return rows;
}

// The sample inputs fed and the outputs, one lane each, inputs first, on
// one sample axis (with the time at the announced rate below it); every
// event, status and value the script sent is a marked line across them,
// labelled with its command.
std::string wavePanel(const PlotData& d, const std::vector<PinInfo>& pins, double top) {
  const double plotW = kWidth - kLeft - 30;
  std::vector<const Waveform*> lanes;
  for (bool inputs : {true, false})
    for (const Waveform& w : d.waves)
      if (isInput(pins, w.pin) == inputs) lanes.push_back(&w);
  uint64_t length = 1;
  for (const Waveform* w : lanes) length = std::max(length, w->from + w->samples);
  auto x = [&](uint64_t sample) {
    return kLeft + plotW * static_cast<double>(std::min(sample, length)) / static_cast<double>(length);
  };

  std::string svg;
  const std::vector<Marker>& markers = d.markers;
  const std::vector<std::size_t> rows = labelRows(markers, x);
  const double lanesTop = top + lanesOffset(d);
  const double lanesBottom = lanesTop + static_cast<double>(lanes.size()) * (kLaneHeight + kLaneGap) - kLaneGap;

  std::size_t colour = 0;
  for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
    const Waveform& w = *lanes[lane];
    const double laneTop = lanesTop + static_cast<double>(lane) * (kLaneHeight + kLaneGap);
    double lo = 0.0, hi = 0.0;  // zero is always in view
    for (const auto& r : w.ranges) {
      if (std::isfinite(r.first)) lo = std::min(lo, static_cast<double>(r.first));
      if (std::isfinite(r.second)) hi = std::max(hi, static_cast<double>(r.second));
    }
    if (hi - lo < 1e-9) hi = lo + 1.0;
    const double margin = (hi - lo) * 0.05;
    lo -= margin;
    hi += margin;
    auto y = [&](double v) { return laneTop + kLaneHeight * (hi - std::clamp(v, lo, hi)) / (hi - lo); };
    const char* stroke = kColours[colour++ % kColourCount];
    svg += text(kLeft, laneTop - 6, pinName(pins, w.pin) + (isInput(pins, w.pin) ? " (input)" : " (output)"),
                " fill=\"" + std::string(stroke) + "\" font-family=\"sans-serif\" font-size=\"12\"");
    svg += "<g stroke=\"#888\" stroke-width=\"1\">\n" + line(kLeft, laneTop, kLeft, laneTop + kLaneHeight) +
           line(kLeft, laneTop + kLaneHeight, kLeft + plotW, laneTop + kLaneHeight) + "</g>\n";
    svg += line(kLeft, y(0.0), kLeft + plotW, y(0.0), " class=\"zero\" stroke=\"#bbb\" stroke-dasharray=\"4 3\"");
    svg += "<g class=\"y-ticks\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#333\">\n";
    for (double v : ticks(lo, hi, niceStep(hi - lo, 4)))
      svg += line(kLeft - 4, y(v), kLeft, y(v), " stroke=\"#888\"") +
             text(kLeft - 6, y(v) + 3, label(v), " text-anchor=\"end\"");
    svg += "</g>\n";
    // Each stretch of samples as a vertical stroke from its lowest to its
    // highest sample.
    std::string points;
    for (std::size_t k = 0; k < w.ranges.size(); ++k) {
      const double at = x(w.from + k * w.stretch);
      const auto& r = w.ranges[k];
      if (!std::isfinite(r.first) || !std::isfinite(r.second)) continue;
      points += number(at) + "," + number(y(r.first)) + " " + number(at) + "," + number(y(r.second)) + " ";
    }
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(stroke) + "\" stroke-width=\"1\" points=\"" + points +
           "\"/>\n";
  }

  // The sample axis under the last lane, and the time under it.
  const double step = std::max(1.0, niceStep(static_cast<double>(length), 8));
  const double seconds = d.sampleRate > 0.0 ? static_cast<double>(length) / d.sampleRate : 0.0;
  svg += "<g class=\"x-ticks\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#333\">\n";
  for (double at : ticks(0, static_cast<double>(length), step)) {
    const double tx = x(static_cast<uint64_t>(at));
    svg += line(tx, lanesBottom, tx, lanesBottom + 4, " stroke=\"#888\"");
    svg += text(tx, lanesBottom + 16, std::to_string(static_cast<uint64_t>(at)), " text-anchor=\"middle\"");
    if (seconds > 0.0)
      svg += text(tx, lanesBottom + 30, timeLabel(at / d.sampleRate, seconds), " text-anchor=\"middle\" fill=\"#777\"");
  }
  svg += text(kLeft + plotW / 2, lanesBottom + 48,
              "sample (" + std::to_string(length) + " in all), and time at " + label(d.sampleRate) + " Hz",
              " text-anchor=\"middle\"");
  svg += "</g>\n";

  for (std::size_t k = 0; k < rows.size(); ++k) {
    const double at = x(markers[k].at);
    svg += "<g class=\"marker\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#555\">\n";
    svg += line(at, rows[k] == SIZE_MAX ? lanesTop : top + static_cast<double>(rows[k]) * kMarkerRow + 2, at,
                lanesBottom, " stroke=\"#777\" stroke-dasharray=\"2 3\"");
    if (rows[k] != SIZE_MAX) {
      std::string words = markers[k].label;
      if (words.size() > kLabelCharacters) words = words.substr(0, kLabelCharacters - 3) + "...";
      // A label that would run off the right edge ends at its line instead.
      const bool flip = at + 6.0 * static_cast<double>(words.size()) > kWidth - 4;
      svg += text(flip ? at - 2 : at + 2, top + static_cast<double>(rows[k] + 1) * kMarkerRow - 2, words,
                  flip ? " text-anchor=\"end\"" : "");
    }
    svg += "</g>\n";
  }
  if (markers.size() > kMarkersDrawn)
    svg += text(kLeft + plotW, top - 4, "and " + std::to_string(markers.size() - kMarkersDrawn) + " more events",
                " text-anchor=\"end\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#555\"");
  return svg;
}

double wavePanelHeight(const PlotData& d) {
  if (d.waves.empty()) return 0.0;
  return lanesOffset(d) + static_cast<double>(d.waves.size()) * (kLaneHeight + kLaneGap) - kLaneGap + 60;
}

}  // namespace

std::string plotSvg(const PlotData& d, const std::vector<PinInfo>& pins, const std::string& title) {
  const bool values = std::any_of(d.values.begin(), d.values.end(), [](const Sample& s) { return std::isfinite(s.value); });
  const double valueHeight = values ? valuePanelHeight(d) : 0.0;
  const double top = 40;
  const double waveTop = top + valueHeight + (values ? 30.0 : 0.0);
  const double height = !d.waves.empty() ? waveTop + wavePanelHeight(d) + 10 : values ? top + valueHeight + 10 : 120.0;

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" + number(height) +
         "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += text(kLeft, 24, title, " font-family=\"sans-serif\" font-size=\"16\"");
  if (values) svg += valuePanel(d, pins, top + 14);
  if (!d.waves.empty()) svg += wavePanel(d, pins, waveTop);
  if (!values && d.waves.empty())
    svg += text(kLeft, 70, "nothing to draw: the module wrote no pin value, and no samples ran",
                " font-family=\"sans-serif\" font-size=\"13\" fill=\"#555\"");
  svg += "</svg>\n";
  return svg;
}

}  // namespace qnhost
