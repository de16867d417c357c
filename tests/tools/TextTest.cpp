// Numbers as the tools read and write them, whatever the locale: a row per
// text, the ones a sign or an infinity could turn around among them.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "refhost/Text.h"

namespace {

TEST(Text, FloatTextsReadAsWrittenOrNotAtAll) {
  const struct {
    const char* text;
    bool reads;
    float value;
  } cases[] = {
      {"0.5", true, 0.5f},   {"-3", true, -3.0f},   {"+2", true, 2.0f},  {"1e-3", true, 1e-3f},
      {"+-3", false, 0.0f},  {"-+3", false, 0.0f},  {"++3", false, 0.0f}, {"+", false, 0.0f},
      {"", false, 0.0f},     {"3 ", false, 0.0f},   {"0,5", false, 0.0f}, {"1e39", false, 0.0f},
  };
  for (const auto& c : cases) {
    float v = 12345.0f;
    EXPECT_EQ(refhost::parseFloatText(c.text, v), c.reads) << '"' << c.text << '"';
    EXPECT_EQ(v, c.reads ? c.value : 12345.0f) << '"' << c.text << '"';
  }
}

TEST(Text, SignificantDigitsKeepTheSignOfWhatIsNotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {158.7843, "158.78"}, {1.3e-9, "1.3e-09"}, {-0.00123, "-0.00123"},
      {inf, "inf"},         {-inf, "-inf"},      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(refhost::significantDigits(c.value, 5), c.text) << c.value;
}

}  // namespace
