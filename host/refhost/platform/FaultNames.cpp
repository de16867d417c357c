// The names of guarded spans, for the fault handlers: a fixed table read
// from a signal handler, so nothing here allocates or locks.
#include <cstring>

#include "platform/Pages.h"

namespace refhost {
namespace {

struct Named {
  uintptr_t from = 0, to = 0;  // the whole reservation
  uintptr_t origin = 0;        // sample 0
  int32_t length = 0;
  bool closed = false;
  char label[96] = {};
};

Named g_named[kNamedSpans];

// Appends to a fixed buffer without allocating; stops at its end.
class Line {
 public:
  Line(char* out, std::size_t size) : m_out(out), m_size(size) {}
  Line& text(const char* s) {
    while (*s != '\0' && m_used + 1 < m_size) m_out[m_used++] = *s++;
    return *this;
  }
  Line& number(int64_t v) {
    char digits[24];
    int n = 0;
    const bool negative = v < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (negative) text("-");
    while (n > 0 && m_used + 1 < m_size) m_out[m_used++] = digits[--n];
    return *this;
  }
  std::size_t end() {
    if (m_size > 0) m_out[m_used] = '\0';
    return m_used;
  }

 private:
  char* m_out;
  std::size_t m_size;
  std::size_t m_used = 0;
};

Named* find(const PageSpan& span) {
  if (span.name < 0 || span.name >= kNamedSpans) return nullptr;
  Named& n = g_named[span.name];
  return n.to != 0 && n.from == reinterpret_cast<uintptr_t>(span.mapping) ? &n : nullptr;
}

int g_nextFree = 0;  // where the search for a free slot starts

}  // namespace

void nameSpan(PageSpan& span, const float* origin, int32_t length, const char* label) {
  Named* slot = find(span);
  for (int k = 0; slot == nullptr && k < kNamedSpans; ++k) {
    const int at = (g_nextFree + k) % kNamedSpans;
    if (g_named[at].to != 0) continue;
    slot = &g_named[at];
    span.name = at;
    g_nextFree = (at + 1) % kNamedSpans;
  }
  if (slot == nullptr) return;
  slot->to = 0;  // not matched while it is rewritten
  slot->from = reinterpret_cast<uintptr_t>(span.mapping);
  slot->origin = reinterpret_cast<uintptr_t>(origin);
  slot->length = length;
  slot->closed = false;
  std::strncpy(slot->label, label, sizeof slot->label - 1);
  slot->label[sizeof slot->label - 1] = '\0';
  slot->to = slot->from + span.size;
}

void markSpanClosed(const PageSpan& span) {
  if (Named* n = find(span)) n->closed = true;
}

void unnameSpan(PageSpan& span) {
  if (Named* n = find(span)) n->to = 0;
  span.name = -1;
}

std::size_t describeFault(uintptr_t address, char* out, std::size_t size) {
  for (const Named& n : g_named) {
    if (n.to == 0 || address < n.from || address >= n.to) continue;
    // The sample the access hit, counted from the buffer's first.
    const auto offset = static_cast<int64_t>(address) - static_cast<int64_t>(n.origin);
    const int64_t sample = offset >= 0 ? offset / 4 : -((-offset + 3) / 4);
    Line line(out, size);
    line.text("qnhost: out-of-bounds access: sample ").number(sample).text(" of the buffer of ").text(n.label);
    line.text(" (").number(n.length).text(" samples)");
    if (n.closed) line.text(", after its object was closed");
    else if (sample < 0) line.text(", before its start");
    else line.text(", past its end");
    line.text("\n");
    return line.end();
  }
  return 0;
}

}  // namespace refhost
