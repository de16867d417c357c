/*
 * Runs conformance checks against a module library and reports each outcome as a Result. The
 * groups() table ties a group's name and listed check names to the function that runs it; most
 * groups load the library, build a Host on it, create objects and compare their answers and
 * records with what the format asks for. Outcomes go through Context::check and Context::info to a
 * sink, and check also returns its verdict, so a group can stop where later steps would have
 * nothing to work on. A group's length follows the strictness option, and its random input follows
 * the seed. At the end, encodeResult and decodeResult turn a Result into one line of tab-separated
 * text and back.
 */
#include "Checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "PeImage.h"
#include "Platform.h"
#include "qnhost/Driver.h"
#include "qnhost/Host.h"
#include "qnhost/TraceFormat.h"

namespace qnval {
namespace {

using qnhost::AudioObject;
using qnhost::Call;
using qnhost::GuiObject;
using qnhost::Host;
using qnhost::Library;

std::string str(intptr_t v) { return std::to_string(v); }

// The longest text is "0x", eight digits and the terminator, 11 bytes, so the 16-byte buffer
// cannot truncate it.
std::string hex32(uint32_t v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", v);
  return buffer;
}

// Reports "library loads" in whichever group calls it, and returns null on failure, so callers
// must test the result before using it. The caller owns the library and declares it before its
// Host: locals are destroyed in reverse order, so the Host goes first while the library it refers
// to still exists.
std::unique_ptr<Library> load(Context& c) {
  std::string error;
  std::unique_ptr<Library> library = Library::load(c.options.file, error);
  c.check(library != nullptr, "library loads", library ? "" : error);
  return library;
}

// Scales a count with the strictness: 1 gives `quick`, 10 gives `exhaustive`.
// Freed memory waits in AddressSanitizer's quarantine, so the process grows
// by design there; LeakSanitizer reports real leaks when the process ends.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The curve is quadratic, which keeps the middle settings cheap. For quick 10 and exhaustive
// 10000, strictness 5 gives t = 4/9, t * t of about 0.198, and so 1983 after truncation, far below
// the midpoint of the range.
int scaled(const Context& c, int quick, int exhaustive) {
  const double t = (c.options.strictness - 1) / 9.0;
  return static_cast<int>(quick + (exhaustive - quick) * t * t);
}

// ---- exports ------------------------------------------------------------

void exportsGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  // Reached only with a loaded library, so the verdict is fixed. After a failed load the group has
  // already returned and this check is not reported at all.
  c.check(true, "exports undecorated", "getModuleProperties and makeModule resolve by their plain names");

  QNModuleProperties p;
  // Zeroed first, so that a text the module leaves unwritten reads as null below instead of as
  // stack garbage.
  std::memset(&p, 0, sizeof p);
  const int32_t described = library->getModuleProperties(0, &p);
  // The fields are looked at only after an answer of 1; with any other answer the structure need
  // not have been filled in.
  if (c.check(described == 1, "getModuleProperties(0) answers 1", "answered " + std::to_string(described))) {
    c.check(p.name != nullptr && p.id != nullptr && p.about != nullptr, "module texts are not null",
            std::string(p.name == nullptr ? "name " : "") + (p.id == nullptr ? "id " : "") +
                (p.about == nullptr ? "about" : ""));
    // The comparison uses QN_SDK_VERSION, but the check's name spells the number out, here and in
    // the groups() table. A new SDK version means changing both texts.
    c.check(p.sdk_version == QN_SDK_VERSION, "sdk_version is 2230", "found " + std::to_string(p.sdk_version));
    if (p.name != nullptr) c.info("module", std::string(p.name) + (p.id != nullptr ? std::string(", id ") + p.id : ""));
  }
  std::string accepted;
  // The neighbours of 0 and both ends of the range. Any answer other than 0 counts as accepting
  // the index.
  for (int32_t index : {1, 2, -1, INT32_MAX, INT32_MIN}) {
    QNModuleProperties q;
    std::memset(&q, 0, sizeof q);
    if (library->getModuleProperties(index, &q) != 0) accepted += std::to_string(index) + " ";
  }
  c.check(accepted.empty(), "getModuleProperties refuses other indices", accepted.empty() ? "" : "accepted " + accepted);

  std::string made;
  // Pairs of index and type. The first three have a bad index with a type that is valid for index
  // 0; the rest have the good index 0 with a type other than 1 or 2. Each pair thus has one thing
  // wrong, and a non-null record names the pair that got through.
  const int32_t refused[][2] = {{1, 1}, {1, 2}, {-1, 1}, {0, 0}, {0, 3}, {0, -1}, {0, 100}};
  for (const auto& r : refused) {
    void* record = library->makeModule(r[0], r[1], &Host::callback, 0);
    if (record != nullptr) made += "(" + std::to_string(r[0]) + "," + std::to_string(r[1]) + ") ";
  }
  c.check(made.empty(), "makeModule refuses a bad index or type", made.empty() ? "" : "made objects for " + made);
}

// ---- records ------------------------------------------------------------

void recordsGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  // Two objects of a kind are needed because the checks below ask both what must differ between
  // objects and what must be shared.
  AudioObject* a = host.createAudio();
  AudioObject* b = host.createAudio();
  if (!c.check(a != nullptr && b != nullptr, "makeModule creates audio objects")) return;
  const QNModStruct* ra = a->audioRecord();
  c.check(ra->magic == QN_MOD_MAGIC, "audio record magic", hex32(ra->magic));
  c.check(ra->version == 1, "audio record version", std::to_string(ra->version));
  // The expected handle is the id plus one, so an object with id 0 must carry 1. The GUI records
  // follow the same rule.
  c.check(ra->host_handle == a->id() + 1, "audio record keeps host_handle", str(ra->host_handle));
  c.check(ra->object != nullptr && ra->object != b->audioRecord()->object, "audio record object set and its own");
  c.check(ra->reserved0 == 0 && ra->reserved1[0] == 0 && ra->reserved1[1] == 0 && ra->reserved1[2] == 0 &&
              ra->reserved1[3] == 0,
          "audio record reserved words zero");
  c.check(ra->dispatcher != nullptr && ra->process != nullptr && ra->event_handler != nullptr,
          "audio record entries set");
  // These are the values before any rate or block size has been sent, so this must stay ahead of
  // the sample-rate dispatch below. Comparing floats exactly is sound here, as 44100 has an exact
  // float form.
  c.check(ra->sample_rate == 44100.0f && ra->block_size == 1024, "audio record defaults",
          "sample_rate " + qnhost::formatFloat(ra->sample_rate) + ", block_size " + std::to_string(ra->block_size));
  // Only the dispatcher and the event handler are compared; the process entry is left out, since
  // it may belong to the single object.
  c.check(ra->dispatcher == b->audioRecord()->dispatcher && ra->event_handler == b->audioRecord()->event_handler,
          "audio entries shared between objects");
  // The record leads to its own object: a change through A's record shows
  // in A's record only.
  a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, 22050.0f);
  // Both halves matter: A's record must show the new rate, and B's must still show the default
  // that A started from.
  c.check(ra->sample_rate == 22050.0f && b->audioRecord()->sample_rate == 44100.0f,
          "audio record object leads back", "a sample rate sent through one record changes that record only");

  GuiObject* g = host.createGui();
  GuiObject* h = host.createGui();
  if (!c.check(g != nullptr && h != nullptr, "makeModule creates GUI objects")) return;
  const QNGuiStruct* rg = g->guiRecord();
  c.check(rg->magic == QN_GUI_MAGIC, "GUI record magic", hex32(rg->magic));
  c.check(rg->version == 1, "GUI record version", std::to_string(rg->version));
  c.check(rg->host_handle == g->id() + 1, "GUI record keeps host_handle", str(rg->host_handle));
  c.check(rg->object != nullptr && rg->object != h->guiRecord()->object, "GUI record object set and its own");
  bool zeros = true;
  for (uint32_t word : rg->reserved) zeros = zeros && word == 0;
  c.check(zeros, "GUI record reserved words zero");
  c.check(rg->dispatcher != nullptr && rg->dispatcher == h->guiRecord()->dispatcher,
          "GUI dispatcher entry shared between objects");
  c.check(g->record() != h->record() && a->record() != b->record(), "every object has its own record");
  // Sizes of the structures as compiled into this program, given for information; nothing is
  // measured in the module.
  c.info("layout", std::string(QN_ABI_WIN32 ? "32-bit Windows" : "64-bit") + ": audio record " +
                       std::to_string(sizeof(QNModStruct)) + " bytes, GUI record " +
                       std::to_string(sizeof(QNGuiStruct)) + " bytes");
}

// ---- pins ---------------------------------------------------------------

bool samePin(const QNPinProperties& x, const QNPinProperties& y) {
  // Equal name pointers settle it first, which also makes two null names equal. Otherwise both
  // must be non-null and have the same text, so a null name never matches a written one and strcmp
  // never sees a null.
  return x.direction == y.direction && x.datatype == y.datatype && x.flags == y.flags &&
         (x.name == y.name || (x.name != nullptr && y.name != nullptr && std::strcmp(x.name, y.name) == 0));
}

void pinsGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  AudioObject* a = host.createAudio();
  AudioObject* b = host.createAudio();
  if (!c.check(a != nullptr && b != nullptr, "makeModule creates audio objects")) return;
  const auto n = static_cast<int32_t>(host.pins().size());
  c.info("pin count", std::to_string(n) + " pins described");

  std::string unnamed, rule, unstable, odd;
  for (int32_t i = 0; i < n; ++i) {
    QNPinProperties p, q;
    // Zeroing both structures makes fields that neither object writes compare equal, and leaves an
    // unwritten name null, so that it is listed as unnamed.
    std::memset(&p, 0, sizeof p);
    std::memset(&q, 0, sizeof q);
    a->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p);
    b->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &q);
    if (p.name == nullptr) unnamed += std::to_string(i) + " ";
    const bool store = (p.flags & IO_PATCH_STORE) != 0;
    // A pin with IO_PATCH_STORE must also be private, be an output, or carry IO_UI_COMMUNICATION.
    // An input pin with the store flag alone is listed as breaking the rule; adding any one of the
    // other two flags clears it.
    if (store && (p.flags & IO_PRIVATE) == 0 && p.direction != DR_OUT && (p.flags & IO_UI_COMMUNICATION) == 0)
      rule += std::to_string(i) + " ";
    if (!samePin(p, q)) unstable += std::to_string(i) + " ";
    // Collected for an info line only: an unusual direction or data type does not fail the group.
    if ((p.direction != DR_IN && p.direction != DR_OUT) ||
        !(p.datatype == DT_INT16 || p.datatype == DT_BOOL || p.datatype == DT_FSAMPLE ||
          p.datatype == DT_FLOAT || p.datatype == DT_INT32))
      odd += std::to_string(i) + " ";
  }
  // With no pins the loop above never runs and the three text checks below pass on empty lists, so
  // this check is the one that catches an empty pin list.
  c.check(n > 0, "pins 0 to n-1 described", std::to_string(n) + " pins");
  c.check(unnamed.empty(), "pin names not null", unnamed.empty() ? "" : "null names: " + unnamed);
  c.check(rule.empty(), "patch-store rule", rule.empty() ? "" : "broken by pins " + rule);
  c.check(unstable.empty(), "descriptions the same for every object", unstable.empty() ? "" : "differ: " + unstable);
  if (!odd.empty()) c.info("unusual directions or data types", "pins " + odd);

  std::string past;
  // Eight indices from the first one past the end: with 3 pins, 3 to 10. A bound that is off by
  // one shows at n itself.
  for (int32_t i = n; i < n + 8; ++i) {
    QNPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (a->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p) != 0) past += std::to_string(i) + " ";
  }
  c.check(past.empty(), "refuses indices past the end", past.empty() ? "" : "answered " + past);
  std::string negative;
  for (int32_t i : {-1, -2, -1000, INT32_MIN}) {
    QNPinProperties p;
    std::memset(&p, 0, sizeof p);
    if (a->dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &p) != 0) negative += std::to_string(i) + " ";
  }
  c.check(negative.empty(), "refuses negative indices", negative.empty() ? "" : "answered " + negative);
}

// ---- audio --------------------------------------------------------------

void audioGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  AudioObject* a = host.createAudio();
  AudioObject* b = host.createAudio();
  if (!c.check(a != nullptr && b != nullptr, "makeModule creates audio objects")) return;

  c.check(a->dispatch(MOD_OPEN) == 0 && b->dispatch(MOD_OPEN) == 0, "open answers 0");
  std::string answered;
  // Opcodes 8, 12 and 13 are missing from this list because they have checks of their own below.
  // With 14 to 40 added, 34 opcodes are tried.
  std::vector<int32_t> unknown{4, 5, 9, 11, -1, INT32_MIN, INT32_MAX};
  for (int32_t op = 14; op <= 40; ++op) unknown.push_back(op);
  // The arguments are not zero, so an entry that hands one of them back shows up as an answer.
  for (int32_t op : unknown)
    if (a->dispatch(op, 1, 2, nullptr, 3.0f) != 0) answered += std::to_string(op) + " ";
  c.check(answered.empty(), "opcodes outside the table answer 0", answered.empty() ? "" : "answered " + answered);
  c.check(a->dispatch(MOD_OPCODE_8, 0) == 0 && a->dispatch(MOD_OPCODE_8, 3) == 0 &&
              a->dispatch(MOD_OPCODE_12, 0, 0) == 0,
          "opcodes 8 and 12 answer 0");

  // Remembered so that the detail counts only the calls traced during the process rounds, not
  // those made while creating and opening.
  const std::size_t before = host.trace().size();
  const int rounds = scaled(c, 10, 10000);
  // The block size is read from the record in each round, so the host advances by what the object
  // currently holds and not by a fixed number.
  for (int k = 0; k < rounds; ++k) {
    a->process();
    host.advance(static_cast<uint32_t>(a->audioRecord()->block_size));
  }
  c.check(a->alive(), "process runs", std::to_string(rounds) + " calls, " +
                                          std::to_string(host.trace().size() - before) + " traced calls");

  // Sent in a statement of its own, before the check: the order in which a call's arguments are
  // evaluated is unspecified, so a dispatch inside the check could run after the detail text had
  // read the old rate. 48000 differs from the default 44100, so a record that ignores the change
  // is noticed.
  const bool rateAnswered = a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, 48000.0f) == 0;
  c.check(rateAnswered && a->audioRecord()->sample_rate == 48000.0f, "sample rate change kept in the record",
          qnhost::formatFloat(a->audioRecord()->sample_rate));
  // Kept apart from the check for the same reason as the rate above; 256 differs from the default
  // 1024.
  const bool blockAnswered = a->dispatch(MOD_BLOCK_SIZE, 0, 256) == 0;
  c.check(blockAnswered && a->audioRecord()->block_size == 256, "block size change kept in the record",
          std::to_string(a->audioRecord()->block_size));

  // The order of the two questions matters. The record is expected to be shared and rewritten on
  // each question, so after asking A and then B it must describe B.
  const intptr_t first = a->dispatch(MOD_GET_PROCESS_INFO);
  const intptr_t second = b->dispatch(MOD_GET_PROCESS_INFO);
  if (c.check(first != 0, "opcode 13 answers a process-info record")) {
    c.check(first == second, "one process-info record for the library");
    const auto* info = reinterpret_cast<const QNProcessInfo*>(second);
    // A two-pointer form is 8 bytes on the 32-bit ABI and 16 on a 64-bit one; the larger form is
    // 16 and 24. The size 16 therefore means different things on the two, but within one ABI the
    // forms cannot be confused.
    const bool twoWord = info->size == static_cast<int32_t>(2 * sizeof(void*));
    const bool fourWord = info->size == static_cast<int32_t>(QN_ABI_WIN32 ? 16 : 24);
    c.check(info->kind == 1, "process info kind 1", std::to_string(info->kind));
    c.check(twoWord || fourWord, "process info size of a member pointer form", std::to_string(info->size));
    // Size and convention are judged as a pair: 1002 goes with the two-pointer form and 0 with the
    // larger one, so a known value with the wrong size still fails.
    c.check((twoWord && info->convention == 1002) || (fourWord && info->convention == 0),
            "process info convention matches its form", std::to_string(info->convention));
    // Starts at 0, so a null location is compared as 0 and fails against a process entry that is
    // set. The first word is copied with memcpy, which needs no assumption about the type or
    // alignment of what location points to.
    uintptr_t code = 0;
    if (info->location != nullptr) std::memcpy(&code, info->location, sizeof code);
    c.check(code == reinterpret_cast<uintptr_t>(b->audioRecord()->process),
            "process info points at the asking object's process function",
            "first word " + str(static_cast<intptr_t>(code)));
    // Asks A again and reads through the pointer B's question returned. This works because both
    // answers are meant to be the same record, and it shows that the contents follow the latest
    // asker.
    a->dispatch(MOD_GET_PROCESS_INFO);
    if (info->location != nullptr) std::memcpy(&code, info->location, sizeof code);
    c.check(code == reinterpret_cast<uintptr_t>(a->audioRecord()->process), "process info rewritten for each asker");
  }
  c.check(a->close() && b->close(), "close answers 1");
}

// ---- gui ----------------------------------------------------------------

void guiGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  GuiObject* g = host.createGui();
  if (!c.check(g != nullptr, "makeModule creates a GUI object")) return;
  // Zeroed memory for opcodes that may read or write through their pointer argument; it is reused
  // from one opcode to the next without being cleared.
  std::vector<unsigned char> scratch(4096, 0);
  std::string wrong;
  if (g->dispatch(GUI_INITIALISE, 0) != 0) wrong += "0 ";
  // The same opcode with its index argument set; "0(true)" in the detail tells this failure from
  // the one before.
  if (g->dispatch(GUI_INITIALISE, 1) != 0) wrong += "0(true) ";
  for (int32_t op = 2; op <= 12; ++op) {
    // Left to the loop below, which sends it once for each pin.
    if (op == GUI_PIN_VALUE_CHANGED) continue;
    const intptr_t r = g->dispatch(op, 0, 0, scratch.data(), 0.0f);
    // GUI_OPCODE_10 may answer 0 or 1; the other opcodes sent here must answer 0.
    if (op == GUI_OPCODE_10 ? (r != 0 && r != 1) : r != 0) wrong += std::to_string(op) + " ";
  }
  c.check(wrong.empty(), "opcodes 0 to 12 answered", wrong.empty() ? "" : "unexpected answers to " + wrong);
  std::string pins;
  for (int32_t i = 0; i < static_cast<int32_t>(host.pins().size()); ++i)
    if (g->dispatch(GUI_PIN_VALUE_CHANGED, i) != 0) pins += std::to_string(i) + " ";
  c.check(pins.empty(), "pin changes answer 0", pins.empty() ? "" : "answered for " + pins);
  std::string unknown;
  for (int32_t op : {13, 14, 15, 20, 40, 100, -1, INT32_MIN})
    if (g->dispatch(op, 1, 1, scratch.data(), 1.0f) != 0) unknown += std::to_string(op) + " ";
  c.check(unknown.empty(), "opcodes outside the table answer 0", unknown.empty() ? "" : "answered " + unknown);

  // Every write echoed back before it returns, as a real host does.
  host.setEcho(true);
  qnhost::SeededEntropy entropy(c.options.seed);
  const int changes = scaled(c, 20, 20000);
  int deepest = 0;
  // The test for pins stands in the condition so that an empty pin list ends the loop before a pin
  // is drawn from a range of zero.
  for (int k = 0; k < changes && !host.pins().empty(); ++k) {
    const auto pin = static_cast<int32_t>(entropy.below(static_cast<uint32_t>(host.pins().size())));
    const bool isFloat = host.pins()[static_cast<std::size_t>(pin)].datatype == DT_FLOAT;
    // The slot is set before the change is announced, so that a module reading the pin in response
    // finds the new bits.
    g->setSlot(pin, isFloat ? qnhost::hostileFloatBits(entropy) : qnhost::hostileWord(entropy));
    // Cleared before each change, so the scan below covers that change's calls alone and the trace
    // does not pile up over as many as 20000 changes. The deepest nesting is kept across all of
    // them.
    host.clearTrace();
    g->dispatch(GUI_PIN_VALUE_CHANGED, pin);
    for (const Call& call : host.trace()) deepest = std::max(deepest, call.depth);
  }
  host.setEcho(false);
  c.check(g->alive(), "re-entry through echoed writes", std::to_string(changes) +
                                                            " changes, nesting up to " + std::to_string(deepest));
  c.check(g->close(), "close answers 1");
}

// ---- lifecycle ----------------------------------------------------------

void lifecycleGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  // A trace that grew with the cycles would be counted in the process memory measured below and
  // look like a leak in the module.
  host.setTracing(false);
  const int cycles = scaled(c, 100, 100000);
  // A fifth of the cycles, 20 of 100 or 20000 of 100000, goes to warming up before the first
  // memory reading.
  const int warm = std::max(10, cycles / 5);
  int wrongCloses = 0;
  std::vector<AudioObject*> audio;
  std::vector<GuiObject*> gui;
  auto cycle = [&](int k) {
    // Up to four objects of each kind alive, closed out of creation order.
    AudioObject* a = host.createAudio();
    GuiObject* g = host.createGui();
    if (a != nullptr) {
      a->open();
      a->process();
      audio.push_back(a);
    }
    if (g != nullptr) {
      g->initialise(k % 2 == 0);
      for (int32_t i = 0; i < static_cast<int32_t>(host.pins().size()); ++i) g->changed(i);
      gui.push_back(g);
    }
    if (audio.size() > 3) {
      // An object is closed once there are four, so three stay alive between cycles. The GUI list
      // uses k * 7, which picks another slot in many cycles: for k = 1 with four alive, audio slot
      // 1 and GUI slot 3 are closed. Each closed pointer leaves its list at once, so the final
      // loops do not close it again.
      const std::size_t victim = static_cast<std::size_t>(k) % audio.size();
      if (!audio[victim]->close()) ++wrongCloses;
      audio.erase(audio.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    if (gui.size() > 3) {
      const std::size_t victim = static_cast<std::size_t>(k * 7) % gui.size();
      if (!gui[victim]->close()) ++wrongCloses;
      gui.erase(gui.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    host.collect();
  };
  for (int k = 0; k < warm; ++k) cycle(k);
  // Read after the warm-up, so that one-time allocations are not taken for growth. Both readings
  // come at the end of a cycle and before the final closes, with the same small number of objects
  // alive.
  const uint64_t warmMemory = processMemoryBytes();
  for (int k = warm; k < cycles; ++k) cycle(k);
  const uint64_t endMemory = processMemoryBytes();
  for (AudioObject* a : audio) wrongCloses += a->close() ? 0 : 1;
  for (GuiObject* g : gui) wrongCloses += g->close() ? 0 : 1;
  c.check(wrongCloses == 0, "objects created, driven and closed",
          std::to_string(cycles) + " cycles" + (wrongCloses ? ", " + std::to_string(wrongCloses) + " closes not answered 1" : ""));
  // The values are unsigned; if memory shrank, a plain subtraction would wrap to a huge growth, so
  // shrinking counts as 0.
  const uint64_t growth = endMemory > warmMemory ? endMemory - warmMemory : 0;
  // The larger of 1 MiB and a twentieth of the warm figure: a process of 10 MiB may grow by 1 MiB,
  // one of 100 MiB by 5 MiB.
  const uint64_t allowed = std::max<uint64_t>(1u << 20, warmMemory / 20);
  if (kSanitized) {
    c.info("memory does not grow with the cycles", "not measured under AddressSanitizer");
    return;
  }
  // A reading of 0 is taken to mean that there is no figure, and is reported without a verdict.
  if (warmMemory == 0) {
    c.info("memory does not grow with the cycles", "this platform reports no process memory");
    return;
  }
  c.check(growth <= allowed, "memory does not grow with the cycles",
          std::to_string(growth / 1024) + " KiB more after " + std::to_string(cycles - warm) +
              " further cycles (allowed " + std::to_string(allowed / 1024) + " KiB)");
}

// ---- fuzz ---------------------------------------------------------------

void fuzzGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  Host host(*library);
  host.setTracing(false);
  qnhost::SeededEntropy entropy(c.options.seed);
  const int steps = scaled(c, 1000, 1000000);
  // Reported before the first step, so the seed has already gone to the sink if the module brings
  // the process down.
  c.info("seed", std::to_string(c.options.seed) + " (replay with --seed " + std::to_string(c.options.seed) + ")");
  qnhost::LegalDriver driver(host, entropy, 3);
  for (int k = 0; k < steps; ++k) driver.step();
  driver.finish();
  // Getting here is the evidence: a crash or abort would have ended the process before this line.
  c.check(true, "no abort or crash under legal driving", std::to_string(steps) + " steps");
  c.check(driver.wrongAnswers() == 0, "answers within the format",
          driver.wrongAnswers() == 0 ? "" : std::to_string(driver.wrongAnswers()) + " unexpected answers");
}

// ---- isolation ----------------------------------------------------------

struct Step {
  int32_t pin;
  // The raw 32-bit pattern for the slot; for a DT_FLOAT pin these are the bits of a float.
  uint32_t bits;
};

// The same pins, seed and count give the same steps, which lets a list be played alone and again
// interleaved. Without pins the list is empty.
std::vector<Step> randomSteps(const std::vector<qnhost::PinInfo>& pins, uint64_t seed, int n) {
  qnhost::SeededEntropy e(seed);
  std::vector<Step> steps;
  for (int k = 0; k < n && !pins.empty(); ++k) {
    const auto pin = static_cast<int32_t>(e.below(static_cast<uint32_t>(pins.size())));
    const bool isFloat = pins[static_cast<std::size_t>(pin)].datatype == DT_FLOAT;
    steps.push_back(Step{pin, isFloat ? qnhost::hostileFloatBits(e) : qnhost::hostileWord(e)});
  }
  return steps;
}

// What an object asked of the host, without the values a write carries
// (those may come from the C runtime's generator or the clock).
std::vector<std::string> callsOf(const std::vector<Call>& trace, int object) {
  std::vector<std::string> calls;
  for (const Call& call : trace) {
    // One host's trace holds the calls of all its objects, so calls by others are dropped, as are
    // those not going to the host.
    if (!call.toHost() || call.object != object) continue;
    std::string text = std::to_string(call.opcode) + ":" + std::to_string(call.index);
    // A read also carries its slot, so two runs differ when the same index is read with a
    // different slot.
    if (call.opcode == GUI_HOST_READ_PIN_VALUE) text += "=" + std::to_string(call.slot);
    calls.push_back(text);
  }
  return calls;
}

// Short rounds on fresh objects: a round runs in well under a millisecond,
// so a module whose branches read the real clock rarely sees a tick pass in
// one run and not in the other. A diverging round is tried again; a shared
// accessor that leaks one object's pin into the other's diverges every time.
void isolationGroup(Context& c) {
  std::unique_ptr<Library> library = load(c);
  if (!library) return;
  const int rounds = scaled(c, 4, 2000);
  constexpr int kStepsPerRound = 16;
  constexpr int kAttempts = 4;
  std::vector<qnhost::PinInfo> pins;
  {
    // The pins are copied out and the probe host ends with this scope, before the first round
    // creates hosts of its own.
    Host probe(*library);
    pins = probe.pins();
  }
  // Gives an empty text for equal lists, else the first place where they part. A list that merely
  // stops early counts as different: one call alone against the same call and one more gives "call
  // 1: alone nothing, interleaved ...".
  auto firstDifference = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
    std::size_t k = 0;
    while (k < x.size() && k < y.size() && x[k] == y[k]) ++k;
    if (k == x.size() && k == y.size()) return std::string();
    return "call " + std::to_string(k) + ": alone " + (k < x.size() ? x[k] : "nothing") + ", interleaved " +
           (k < y.size() ? y[k] : "nothing");
  };
  // The counter belongs to the class and not to one host, so only its change across the rounds is
  // judged.
  const int strayBefore = Host::strayCalls();
  int retried = 0;
  std::string divergence;
  for (int round = 0; round < rounds && divergence.empty(); ++round) {
    const uint64_t seed = c.options.seed + static_cast<uint64_t>(round) * 7919u;
    // Two different masks on one round seed give A and B different seeds. The steps are drawn
    // outside the attempt loop, so a retry repeats the same ones.
    const std::vector<Step> stepsA = randomSteps(pins, seed ^ 0xA5A5u, kStepsPerRound);
    const std::vector<Step> stepsB = randomSteps(pins, seed ^ 0x5A5Au, kStepsPerRound);
    std::string last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Runs one list on a new host with a single object, so nothing in the host carries over from
      // the other list. The calls are copied out as text before that host is destroyed.
      auto alone = [&](const std::vector<Step>& steps) {
        Host host(*library);
        GuiObject* g = host.createGui();
        if (g == nullptr) return std::vector<std::string>();
        g->initialise(false);
        for (const Step& st : steps) g->setSlot(st.pin, st.bits), g->changed(st.pin);
        return callsOf(host.trace(), g->id());
      };
      const std::vector<std::string> aloneA = alone(stepsA);
      const std::vector<std::string> aloneB = alone(stepsB);
      Host host(*library);
      GuiObject* a = host.createGui();
      GuiObject* b = host.createGui();
      // A refusal leaves the attempt loop with a text in last, so it is reported as the divergence
      // without being tried again.
      if (a == nullptr || b == nullptr) {
        last = "makeModule refused a GUI object";
        break;
      }
      a->initialise(false);
      b->initialise(false);
      for (std::size_t k = 0; k < stepsA.size() && k < stepsB.size(); ++k) {
        // Both slots are set before either object is told, so B's new bits are already in place
        // while A reacts. An object that reaches the other's pin then asks something different
        // from what it asked alone.
        a->setSlot(stepsA[k].pin, stepsA[k].bits);
        b->setSlot(stepsB[k].pin, stepsB[k].bits);
        a->changed(stepsA[k].pin);
        b->changed(stepsB[k].pin);
      }
      const std::string diffA = firstDifference(aloneA, callsOf(host.trace(), a->id()));
      const std::string diffB = firstDifference(aloneB, callsOf(host.trace(), b->id()));
      last = !diffA.empty() ? "object A, " + diffA : !diffB.empty() ? "object B, " + diffB : "";
      // One matching attempt clears the round. A divergence is reported only if all four attempts
      // differ, and it then ends the remaining rounds as well.
      if (last.empty()) break;
      ++retried;
    }
    if (!last.empty()) divergence = "round " + std::to_string(round) + ", " + last;
  }
  c.check(divergence.empty(), "two GUI objects driven interleaved ask what each asks alone",
          divergence.empty() ? std::to_string(rounds) + " rounds of " + std::to_string(kStepsPerRound) +
                                   " changes each" + (retried ? ", " + std::to_string(retried) +
                                                                    " repeated after a clock tick" : "")
                             : divergence);
  c.check(Host::strayCalls() == strayBefore, "every host call comes through a live record");
}

// ---- loading ------------------------------------------------------------

void loadingGroup(Context& c) {
  const int loads = scaled(c, 3, 50);
  double total = 0;
  // The library lives for one pass only, so it is released before the next load. That happens
  // after the time has been added to total, so releasing it is not timed.
  for (int k = 0; k < loads; ++k) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    std::unique_ptr<Library> library = Library::load(c.options.file, error);
    if (!library) {
      c.check(false, "library loads with every symbol resolved", error);
      return;
    }
    QNModuleProperties p;
    std::memset(&p, 0, sizeof p);
    library->getModuleProperties(0, &p);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  // A failed load has returned above, so this one pass stands for all the loads.
  c.check(true, "library loads with every symbol resolved");
  // loads is at least 3 whatever the strictness, so the division is sound. Judging the mean lets
  // one slow load be balanced: 900, 200 and 100 ms average 400 and pass.
  const double mean = total / loads;
  char detail[96];
  std::snprintf(detail, sizeof detail, "%.3f ms on average over %d loads", mean, loads);
  c.check(mean < 500.0, "load and description are quick", detail);
}

// ---- imports ------------------------------------------------------------

void importsGroup(Context& c) {
  // Works from the file's tables and makes no Library, so this group does not need the DLL to load
  // on the machine running it.
  const PeTables pe = readPeTables(c.options.file);
  if (!pe.isPe) {
    c.info("import table", "not a Windows DLL: nothing to check");
    return;
  }
  if (!c.check(pe.error.empty(), "PE headers readable", pe.error)) return;
  std::string all, foreign;
  for (const std::string& dll : pe.imports) {
    all += dll + " ";
    if (!isSystemDll(dll)) foreign += dll + " ";
  }
  // On a pass the detail lists all imported DLLs, on a failure only the foreign ones.
  c.check(foreign.empty(), "imports only Windows system DLLs", foreign.empty() ? all : "also needs " + foreign);
  // The names must match exactly and occur once each, so a decorated form such as "_makeModule@16"
  // does not count.
  const bool plain = std::count(pe.exports.begin(), pe.exports.end(), "getModuleProperties") == 1 &&
                     std::count(pe.exports.begin(), pe.exports.end(), "makeModule") == 1;
  std::string names;
  for (const std::string& e : pe.exports) names += e + " ";
  c.check(plain, "export table names both entry points undecorated", names);
}

}  // namespace

// Returns the verdict so that a caller can guard what depends on it. A failure stays set: later
// passes do not clear m_failed.
bool Context::check(bool ok, const std::string& check, const std::string& detail) {
  if (!ok) m_failed = true;
  m_sink(Result{ok ? Verdict::Pass : Verdict::Fail, m_group, check, detail});
  return ok;
}

// Leaves m_failed alone, so an info line cannot fail a run.
void Context::info(const std::string& check, const std::string& detail) {
  m_sink(Result{Verdict::Info, m_group, check, detail});
}

// Built on the first call and kept until the program ends, so pointers handed out by findGroup
// stay valid. The check names repeat the texts passed to Context::check in the group functions;
// nothing here compares the two, so renaming a check means editing both places. Some checks that
// only guard a group, such as the creation of objects, are not listed.
const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      {"exports", "the two entry points and their refusals",
       {"library loads", "exports undecorated", "getModuleProperties(0) answers 1", "module texts are not null",
        "sdk_version is 2230", "getModuleProperties refuses other indices", "makeModule refuses a bad index or type"},
       exportsGroup},
      {"records", "the host records of both object kinds",
       {"audio record magic", "audio record version", "audio record keeps host_handle",
        "audio record object set and its own", "audio record reserved words zero", "audio record entries set",
        "audio record defaults", "audio entries shared between objects", "audio record object leads back",
        "GUI record magic", "GUI record version", "GUI record keeps host_handle", "GUI record object set and its own",
        "GUI record reserved words zero", "GUI dispatcher entry shared between objects",
        "every object has its own record"},
       recordsGroup},
      {"pins", "the pin list",
       {"pins 0 to n-1 described", "pin names not null", "patch-store rule",
        "descriptions the same for every object", "refuses indices past the end", "refuses negative indices"},
       pinsGroup},
      {"audio", "the audio-side dispatcher and process function",
       {"open answers 0", "opcodes outside the table answer 0", "opcodes 8 and 12 answer 0", "process runs",
        "sample rate change kept in the record", "block size change kept in the record",
        "opcode 13 answers a process-info record", "one process-info record for the library",
        "process info kind 1", "process info size of a member pointer form",
        "process info convention matches its form",
        "process info points at the asking object's process function", "process info rewritten for each asker",
        "close answers 1"},
       audioGroup},
      {"gui", "the GUI-side dispatcher, with and without echoes",
       {"opcodes 0 to 12 answered", "pin changes answer 0", "opcodes outside the table answer 0",
        "re-entry through echoed writes", "close answers 1"},
       guiGroup},
      {"lifecycle", "many objects of both kinds, interleaved",
       {"objects created, driven and closed", "memory does not grow with the cycles"}, lifecycleGroup},
      {"fuzz", "a legal host with hostile numbers, from a seed",
       {"no abort or crash under legal driving", "answers within the format"}, fuzzGroup},
      {"isolation", "GUI objects of one library stay apart",
       {"two GUI objects driven interleaved ask what each asks alone",
        "every host call comes through a live record"},
       isolationGroup},
      {"loading", "loading and describing, timed",
       {"library loads with every symbol resolved", "load and description are quick"}, loadingGroup},
      {"imports", "the Windows DLL's import and export tables",
       {"PE headers readable", "imports only Windows system DLLs", "export table names both entry points undecorated"},
       importsGroup},
  };
  return all;
}

// The name must match exactly, case included; an unknown one gives null, which the caller has to
// test for.
const Group* findGroup(const std::string& name) {
  for (const Group& g : groups())
    if (name == g.name) return &g;
  return nullptr;
}

namespace {

// Tabs separate the fields and a line holds one result, so either inside a text would break the
// format. Each becomes a space, and decoding does not bring the original back.
std::string escapeField(const std::string& s) {
  std::string out;
  for (char ch : s) out += ch == '\t' || ch == '\n' || ch == '\r' ? ' ' : ch;
  return out;
}

}  // namespace

// Writes three tabs whatever the fields hold, so a result without detail ends in a tab.
std::string encodeResult(const Result& r) {
  const char* verdict = r.verdict == Verdict::Pass ? "PASS" : r.verdict == Verdict::Fail ? "FAIL" : "INFO";
  return std::string(verdict) + "\t" + escapeField(r.group) + "\t" + escapeField(r.check) + "\t" +
         escapeField(r.detail);
}

// Returns false for a line with too few fields or an unknown verdict, and r is then unchanged,
// because it is written to only once the verdict has matched.
bool decodeResult(const std::string& line, Result& r) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // Three fields are enough because getline yields no last field after a closing tab: "PASS",
  // "pins" and "patch-store rule" with an empty detail come back as three. The detail is then set
  // to empty below.
  if (fields.size() < 3) return false;
  if (fields[0] == "PASS") r.verdict = Verdict::Pass;
  else if (fields[0] == "FAIL") r.verdict = Verdict::Fail;
  else if (fields[0] == "INFO") r.verdict = Verdict::Info;
  else return false;
  r.group = fields[1];
  r.check = fields[2];
  r.detail = fields.size() > 3 ? fields[3] : "";
  return true;
}

}  // namespace qnval
