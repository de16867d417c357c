/*
 * Builds SVG elements as strings with every coordinate passed through number, and picks axis
 * positions, where niceStep yields a positive step that ticks can take.
 */
#include "Svg.h"

#include <cmath>

#include "refhost/Text.h"

namespace qnhost::svg {

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};
const std::size_t kColourCount = 8;

std::string number(double v) { return refhost::fixedDecimal(v, 2); }

std::string label(double v) {
  return refhost::significantDigits(std::fabs(v) < 1e-12 ? 0.0 : v, 6);  // no "-0" or "1e-17" at the zero tick
}

// `attributes` is pasted in unescaped right after a closing quote, so it must start with a space.
std::string line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) +
         "\"" + attributes + "/>\n";
}

std::string text(double x, double y, const std::string& words, const std::string& attributes) {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\"" + attributes + ">" + refhost::xmlText(words) +
         "</text>\n";
}

double niceStep(double span, int parts) {
  const double raw = span / parts;
  // Negated so that a NaN span also falls back to 1, as zero and negative ones do.
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // Span 97 in 5 parts: raw 19.4, power 10, so 20.
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

std::vector<double> ticks(double lo, double hi, double step) {
  std::vector<double> at;
  // The 1e-9 slack keeps end ticks that rounding would drop.
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9 && at.size() < 100; ++k)
    at.push_back(k * step);
  return at;
}

}  // namespace qnhost::svg
