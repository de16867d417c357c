// The pieces both plots draw with: numbers as SVG wants them (whatever the
// C locale: a module may have set one with a comma), lines, texts and
// round ticks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qnhost::svg {

extern const char* const kColours[];
extern const std::size_t kColourCount;

// A coordinate, two places.
std::string number(double v);
// A tick's label: up to six significant digits, no "-0".
std::string label(double v);
std::string line(double x1, double y1, double x2, double y2, const std::string& attributes = "");
// `words` escaped for XML.
std::string text(double x, double y, const std::string& words, const std::string& attributes = "");
// A round step (1, 2 or 5 times a power of ten) that cuts `span` into
// about `parts` parts.
double niceStep(double span, int parts);
// The multiples of `step` from `lo` to `hi` (at most 100).
std::vector<double> ticks(double lo, double hi, double step);

}  // namespace qnhost::svg
