// The table of spans watched for writes (see Pages.h): written by the host's
// thread, read by the fault handlers from whatever thread faulted, so its
// fields are atomics and nothing here allocates or locks. Open addressing
// by the address of a span's first page between its zones; a removed entry
// is a tombstone until the table is made again.
#include <atomic>

#include "platform/Pages.h"

namespace refhost {
namespace {

constexpr uintptr_t kEmpty = 0, kRemoved = 1;

struct Watched {
  std::atomic<uintptr_t> base{kEmpty};  // the span's first page between the zones
  std::atomic<uint32_t> pages{0};       // its pages between the zones
  std::atomic<uint32_t> from{0};        // read-only from this page on
  std::atomic<uint32_t> written{0};     // a bit by page written since
};

Watched g_watched[kWatchedSpans];
int g_used = 0, g_removed = 0;

std::size_t slotOf(uintptr_t base) {
  return static_cast<std::size_t>((static_cast<uint64_t>(base / pageBytes()) * 0x9E3779B97F4A7C15ull) >> 48) %
         kWatchedSpans;
}

// The entry of `base`, or -1.
int findWatched(uintptr_t base) {
  for (std::size_t k = 0, at = slotOf(base); k < kWatchedSpans; ++k, at = (at + 1) % kWatchedSpans) {
    const uintptr_t here = g_watched[at].base.load(std::memory_order_acquire);
    if (here == base) return static_cast<int>(at);
    if (here == kEmpty) return -1;
  }
  return -1;
}

uintptr_t innerOf(const PageSpan& span) { return reinterpret_cast<uintptr_t>(span.mapping) + span.zone; }
std::size_t pagesOf(const PageSpan& span) { return (span.size - 2 * span.zone) / pageBytes(); }

// Made again without its tombstones, when they are a quarter of it (the
// host's thread; a fault meanwhile on another thread may miss its span).
void compact() {
  static Watched kept[kWatchedSpans];
  int n = 0;
  for (Watched& w : g_watched) {
    const uintptr_t base = w.base.load(std::memory_order_relaxed);
    if (base != kEmpty && base != kRemoved) {
      kept[n].base.store(base, std::memory_order_relaxed);
      kept[n].pages.store(w.pages.load(std::memory_order_relaxed), std::memory_order_relaxed);
      kept[n].from.store(w.from.load(std::memory_order_relaxed), std::memory_order_relaxed);
      kept[n].written.store(w.written.load(std::memory_order_relaxed), std::memory_order_relaxed);
      ++n;
    }
    w.base.store(kEmpty, std::memory_order_release);
  }
  g_used = 0;
  g_removed = 0;
  for (int k = 0; k < n; ++k) {
    const uintptr_t base = kept[k].base.load(std::memory_order_relaxed);
    std::size_t at = slotOf(base);
    while (g_watched[at].base.load(std::memory_order_relaxed) != kEmpty) at = (at + 1) % kWatchedSpans;
    Watched& w = g_watched[at];
    w.pages.store(kept[k].pages.load(std::memory_order_relaxed), std::memory_order_relaxed);
    w.from.store(kept[k].from.load(std::memory_order_relaxed), std::memory_order_relaxed);
    w.written.store(kept[k].written.load(std::memory_order_relaxed), std::memory_order_relaxed);
    w.base.store(base, std::memory_order_release);
    ++g_used;
  }
}

// A new entry for the span, every page writable; -1 when the table is full.
int addWatched(const PageSpan& span) {
  if (g_removed > kWatchedSpans / 4) compact();
  if (g_used + g_removed >= kWatchedSpans * 3 / 4) return -1;  // (probes stay short)
  if (pagesOf(span) > 32) return -1;                              // a bit a page
  const uintptr_t base = innerOf(span);
  std::size_t at = slotOf(base);
  while (g_watched[at].base.load(std::memory_order_relaxed) > kRemoved) at = (at + 1) % kWatchedSpans;
  Watched& w = g_watched[at];
  if (w.base.load(std::memory_order_relaxed) == kRemoved) --g_removed;
  const auto pages = static_cast<uint32_t>(pagesOf(span));
  w.pages.store(pages, std::memory_order_relaxed);
  w.from.store(pages, std::memory_order_relaxed);
  w.written.store(0, std::memory_order_relaxed);
  w.base.store(base, std::memory_order_release);
  ++g_used;
  return static_cast<int>(at);
}

// The span's entry, found again where the table was made anew since.
Watched* entryOf(PageSpan& span) {
  if (span.watch < 0) return nullptr;
  if (g_watched[span.watch].base.load(std::memory_order_relaxed) != innerOf(span))
    span.watch = findWatched(innerOf(span));
  return span.watch >= 0 ? &g_watched[span.watch] : nullptr;
}

// The bits of the pages below `page`.
uint32_t pagesBelow(std::size_t page) { return page >= 32 ? ~0u : (1u << page) - 1u; }

}  // namespace

bool watchPages(PageSpan& span, std::size_t page) {
  if (span.mapping == nullptr) return false;
  Watched* w = entryOf(span);
  if (w == nullptr) {
    span.watch = addWatched(span);
    if (span.watch < 0) return false;
    w = &g_watched[span.watch];
  }
  const std::size_t pages = w->pages.load(std::memory_order_relaxed);
  if (page > pages) page = pages;
  const std::size_t before = w->from.load(std::memory_order_relaxed);
  const std::size_t bytes = pageBytes();
  auto* inner = reinterpret_cast<char*>(innerOf(span));
  bool ok = true;
  if (page > before) ok = protectPages(inner + before * bytes, (page - before) * bytes, true);
  if (page < before) ok = protectPages(inner + page * bytes, (before - page) * bytes, false);
  // Pages now below the watch are the block's: their marks go. Those above
  // stay open and marked until closeWrittenPages.
  w->written.fetch_and(~pagesBelow(page), std::memory_order_relaxed);
  w->from.store(static_cast<uint32_t>(page), std::memory_order_release);
  if (!ok) unwatchPages(span);
  return ok;
}

bool closeWrittenPages(PageSpan& span) {
  Watched* w = entryOf(span);
  if (w == nullptr) return false;
  const uint32_t written = w->written.exchange(0, std::memory_order_acq_rel);
  if (written == 0) return true;
  // One range from the first page written to the last: those between are
  // read-only already.
  std::size_t first = 0, last = 31;
  while ((written >> first & 1u) == 0) ++first;
  while ((written >> last & 1u) == 0) --last;
  const std::size_t bytes = pageBytes();
  if (protectPages(reinterpret_cast<char*>(innerOf(span)) + first * bytes, (last - first + 1) * bytes, false))
    return true;
  unwatchPages(span);
  return false;
}

uint32_t writtenPages(PageSpan& span) {
  const Watched* w = entryOf(span);
  return w != nullptr ? w->written.load(std::memory_order_acquire) : 0u;
}

void unwatchPages(PageSpan& span) {
  Watched* w = entryOf(span);
  span.watch = -1;
  if (w == nullptr) return;
  const std::size_t pages = w->pages.load(std::memory_order_relaxed);
  const std::size_t from = w->from.load(std::memory_order_relaxed);
  // (Every page between the zones writable again: one range, no new split.)
  if (from < pages) protectPages(reinterpret_cast<char*>(innerOf(span)), pages * pageBytes(), true);
  w->base.store(kRemoved, std::memory_order_release);
  --g_used;
  ++g_removed;
}

bool openWatchedPage(uintptr_t address) {
  const std::size_t bytes = pageBytes();
  const uintptr_t page = address / bytes * bytes;
  // The span's first page lies at most as many pages below as a span has
  // (a buffer's: 8224 samples, nine pages of 4 KiB).
  for (uintptr_t k = 0; k < 64 && k * bytes <= page; ++k) {
    const int at = findWatched(page - k * bytes);
    if (at < 0) continue;
    Watched& w = g_watched[at];
    if (k >= w.pages.load(std::memory_order_relaxed)) return false;
    if (k < w.from.load(std::memory_order_acquire)) return false;  // not a page watched: a fault of its own
    if (!protectPages(reinterpret_cast<void*>(page), bytes, true)) return false;
    w.written.fetch_or(1u << k, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace refhost
