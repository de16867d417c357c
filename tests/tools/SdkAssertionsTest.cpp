// The tools' explanations of the SDK's assertion texts: one for each
// assertion the SDK makes, each at the file and line its text names.
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "refhost/SdkAssertions.h"

namespace {

// Reads in binary, so the text is matched byte for byte. A file that can't be opened gives an
// empty string, not an error.
std::string sourceText(const std::string& name) {
  std::ifstream in(std::string(QN_SOURCE_DIR) + "/sdk/qn_sdk2/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SdkAssertions, EveryAssertionOfTheSdkIsExplained) {
  // The file names the texts give (QNAssert.h), and each assertion's.
  const std::string header = sourceText("QNAssert.h");
  std::map<std::string, std::string> files;  // macro -> file
  // The header spells each backslash of the path escaped, so the pattern matches two in a row. The
  // second group stops before any dot, leaving a name such as QNModule_base.
  const std::regex define(R"re(#define (QN_SOURCE_[A-Z_]+) "sdk\\\\qn_sdk2\\\\([A-Za-z_]+)")re");
  for (std::sregex_iterator d(header.begin(), header.end(), define), none; d != none; ++d) files[(*d)[1]] = (*d)[2];
  ASSERT_FALSE(files.empty());
  std::set<std::pair<std::string, int>> made;
  const std::regex use(R"((QN_SOURCE_[A-Z_]+), *([0-9]+)\))");
  for (const char* source : {"QNModule_base.cpp", "QNPin.cpp", "QNGUI_base.cpp", "QNModule_base.h", "QNPin.h",
                             "QNGUI_base.h"}) {
    const std::string text = sourceText(source);
    // The iterator points into the string it searches, so the text must stay a named variable for
    // the whole loop.
    for (std::sregex_iterator m(text.begin(), text.end(), use), end; m != end; ++m) {
      // Checked first because operator[] would quietly add an empty file name for an unknown
      // macro.
      ASSERT_TRUE(files.count((*m)[1])) << (*m)[1];
      made.insert({files[(*m)[1]], std::stoi((*m)[2])});
    }
  }
  std::size_t count = 0;
  const refhost::SdkAssertion* rows = refhost::sdkAssertions(count);
  std::set<std::pair<std::string, int>> explained;
  for (std::size_t k = 0; k < count; ++k) explained.insert({rows[k].file, rows[k].line});
  // Equality works both ways: an assertion without a row fails, and so does a row whose assertion
  // has moved or gone. Duplicate rows collapse in the set and pass.
  EXPECT_EQ(made, explained);
}

TEST(SdkAssertions, OnlyTheSdksWholeLineIsExplained) {
  const std::string line = "Assertion failed: m_pins != 0, file sdk\\qn_sdk2\\QNModule_base, line 150";
  EXPECT_NE(refhost::sdkAssertionMeaning(line.data(), line.size()), nullptr);
  EXPECT_EQ(refhost::explainedSdkAssertion(line),
            line + " - a pin was used before QNModule_base::open() set the pins up: call it from the module's open()");
  for (const std::string& other : {line + "0", line.substr(0, line.size() - 1), std::string("Assertion failed: x, file a.c, line 150"),
                                  line.substr(1)})
    EXPECT_EQ(refhost::explainedSdkAssertion(other), other);
}

}  // namespace
