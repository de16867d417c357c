// Numbers as the tools read and write them, whatever the locale: a row per
// text, the ones a sign or an infinity could turn around among them.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "refhost/Text.h"

namespace {

// A row marked as not read also checks that the parser leaves its output alone. "+-3" and "-+3"
// catch a parser that strips one sign and hands the rest to a routine taking a sign itself; "1e39"
// is well formed but beyond the largest float, about 3.4e38.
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
    // A preset that no row expects, so a refused text that still stored 0 would show up in the
    // second comparison.
    float v = 12345.0f;
    EXPECT_EQ(refhost::parseFloatText(c.text, v), c.reads) << '"' << c.text << '"';
    EXPECT_EQ(v, c.reads ? c.value : 12345.0f) << '"' << c.text << '"';
  }
}

TEST(Text, WholeNumbersAreDigitsAloneWithinTheirRange) {
  struct Case {
    const char* text;
    bool read;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},       {"86400", true, 86400}, {"007", true, 7},   {"86401", false, 0},
      {"", false, 0},       {"-1", false, 0},       {"+1", false, 0},   {"1e3", false, 0},
      {"10.0", false, 0},   {" 1", false, 0},       {"1 ", false, 0},   {"18446744073709551615", false, 0},
      {"18446744073709551616", false, 0},  // past 2^64, not wrapped to 0
  };
  for (const Case& c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(refhost::parseWholeNumber(c.text, 0, 86400, v), c.read) << c.text;
    EXPECT_EQ(v, c.read ? c.value : 12345u) << c.text;
  }
  uint64_t v = 0;
  // The bounds are the caller's and inclusive: the text refused above with 86400 as the upper
  // bound is read here, where the bound equals it.
  EXPECT_TRUE(refhost::parseWholeNumber("18446744073709551615", 0, UINT64_MAX, v));
  EXPECT_EQ(v, UINT64_MAX);
  // The lower bound refuses as well: 15 is one below 16.
  EXPECT_FALSE(refhost::parseWholeNumber("15", 16, 100, v));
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
  // Five digits are a maximum, not padding: 158.7843 is cut to 158.78, while 1.3e-9 stays at two
  // digits.
  for (const auto& c : cases) EXPECT_EQ(refhost::significantDigits(c.value, 5), c.text) << c.value;
}

}  // namespace
