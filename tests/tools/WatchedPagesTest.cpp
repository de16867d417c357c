// The pages the guard compare watches for writes: a write into one is let
// through and marked, closing a page watches it again, and the table of
// watched spans keeps its spans through its own clean-ups.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/Pages.h"

namespace {

using refhost::PageSpan;

constexpr std::size_t kSamples = 8224;  // a buffer's, guards included: nine pages

// A float of page `page` (counted from the first page between the zones).
volatile float* onPage(const PageSpan& span, std::size_t page) {
  char* inner = static_cast<char*>(span.mapping) + span.zone;
  return reinterpret_cast<volatile float*>(inner + page * refhost::pageBytes() + 8);
}

class WatchedPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::installFaultHandler();
    ASSERT_TRUE(refhost::mapGuarded(kSamples, span));
  }
  void TearDown() override {
    refhost::unwatchPages(span);
    refhost::unmapGuarded(span);
  }
  PageSpan span;
};

TEST_F(WatchedPagesTest, AWriteIsLetThroughAndMarked) {
  ASSERT_TRUE(refhost::watchPages(span, 3));
  *onPage(span, 1) = 1.0f;  // below the watch: no mark
  EXPECT_EQ(refhost::writtenPages(span), 0u);
  *onPage(span, 5) = 2.0f;
  EXPECT_EQ(*onPage(span, 5), 2.0f);
  EXPECT_EQ(refhost::writtenPages(span), 1u << 5);
  // Closed again, the next write is marked again.
  ASSERT_TRUE(refhost::closeWrittenPages(span));
  EXPECT_EQ(refhost::writtenPages(span), 0u);
  *onPage(span, 5) = 3.0f;
  *onPage(span, 8) = 4.0f;
  EXPECT_EQ(refhost::writtenPages(span), (1u << 5) | (1u << 8));
  // Moved up past a page written, the page is the block's: its mark goes.
  ASSERT_TRUE(refhost::watchPages(span, 6));
  EXPECT_EQ(refhost::writtenPages(span), 1u << 8);
  refhost::unwatchPages(span);
  *onPage(span, 7) = 5.0f;  // writable, unwatched
  EXPECT_EQ(refhost::writtenPages(span), 0u);
}

TEST_F(WatchedPagesTest, ASpanKeepsItsEntryThroughTheTablesCleanUps) {
  ASSERT_TRUE(refhost::watchPages(span, 2));
  PageSpan other;
  ASSERT_TRUE(refhost::mapGuarded(kSamples, other));
  // Far more entries come and go than the table holds tombstones.
  for (int k = 0; k < refhost::kWatchedSpans; ++k) {
    ASSERT_TRUE(refhost::watchPages(other, 4));
    refhost::unwatchPages(other);
  }
  refhost::unmapGuarded(other);
  *onPage(span, 3) = 1.0f;
  EXPECT_EQ(refhost::writtenPages(span), 1u << 3);
}

}  // namespace
