// Whole pages for a sample buffer, between two inaccessible zones each at
// least as large as the buffer: no index a block can make from inside the
// buffer (up to its length either way) reaches past them, so an access
// outside it faults at once, named, instead of landing in the host's memory
// or another buffer. (Reserved address space only; nothing is committed
// there.) Implemented in platform/<system>/<System>Pages.cpp.
//
// The fault handlers (platform/<system>/<System>DynamicLibrary.cpp) name a fault
// inside such a span through describeFault; see FaultNames.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace refhost {

struct PageSpan {
  void* mapping = nullptr;  // the whole reservation, guard zones included
  std::size_t size = 0;
  std::size_t zone = 0;     // each guard zone's bytes, whole pages
  float* first = nullptr;   // `samples` floats that end where the trailing zone begins
  int name = -1;            // its slot in the table of names (nameSpan), or -1
  int watch = -1;           // its slot in the table of watched spans (watchPages), or -1
};

// False when the system gives no such memory; the caller falls back to the heap.
bool mapGuarded(std::size_t samples, PageSpan& span);
// Every page of the span inaccessible (its memory kept, for reopening).
void sealGuarded(const PageSpan& span);
// A sealed span's samples accessible again, as mapGuarded made them.
bool reopenGuarded(const PageSpan& span);
void unmapGuarded(const PageSpan& span);

// Write-watching, for the guard compare: a span's pages from `page` on
// (counted from the first page between the zones) read-only until written.
// A write there faults; the fault handler opens that page, marks it written
// and the write goes on (openWatchedPage), so that the compare reads only
// the pages something wrote. Pages below `page` are writable, and lose
// their marks; a page written stays open and marked until
// closeWrittenPages. False, with every page writable and the span unwatched,
// where it cannot be watched (the table full, a system that refuses).
// Single-threaded, like the host; the fault handlers read the table from
// any thread.
constexpr int kWatchedSpans = 1 << 16;
bool watchPages(PageSpan& span, std::size_t page);
// The pages marked written, a bit each (bit k: page k).
uint32_t writtenPages(PageSpan& span);
// The pages marked written read-only again, their marks cleared (after the
// compare has put them back); false, with the span unwatched, where the
// system refuses.
bool closeWrittenPages(PageSpan& span);
// Every page writable and the span unwatched; before the host writes there
// itself, and before the span is sealed, handed on or unmapped.
void unwatchPages(PageSpan& span);
// In the fault handlers: true when `address` lies in a page watched for
// writes, which is now open (the write may go on). Safe in a signal handler.
bool openWatchedPage(uintptr_t address);
// The system's page size.
std::size_t pageBytes();
// Pages [at, at + bytes) writable or read-only; false when the system refuses.
bool protectPages(void* at, std::size_t bytes, bool writable);

// What a fault inside a named span is reported as. Up to kNamedSpans spans
// are named at a time; beyond that a fault there is only a fault. Not for
// threads: the host is single-threaded.
constexpr int kNamedSpans = 2048;
// `origin` is the buffer's sample 0 and `length` its samples; `label` says
// whose buffer it is ("pin 1 \"Out\" of audio object 2"), cut to fit.
void nameSpan(PageSpan& span, const float* origin, int32_t length, const char* label);
// From now on an access anywhere in the span is "after its object was closed".
void markSpanClosed(const PageSpan& span);
void unnameSpan(PageSpan& span);
// The line for a fault at `address` ("qnhost: out-of-bounds access: ..."
// with a newline), into `out`; its length, or 0 when no named span holds
// the address. Safe in a signal handler: no allocation, no lock.
std::size_t describeFault(uintptr_t address, char* out, std::size_t size);
// Makes the fault handlers report through describeFault (idempotent; also
// done by setFatalReport). In platform/<system>/<System>DynamicLibrary.cpp.
void installFaultHandler();

}  // namespace refhost
