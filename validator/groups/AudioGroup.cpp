/*
 * Calls the audio-side dispatcher and process function of two live objects directly and turns
 * their answers into verdicts. Both objects share one host, and run() takes them through a fixed
 * order: plain opcodes, repeated process calls, a rate and a block-size change, then the
 * process-info record. The second object matters most for that record, which is expected to be one
 * for the library and rewritten at each ask, so what it says for one object has to be copied out
 * before the other asks.
 */
#include <cstring>

#include "GroupSupport.h"
#include "refhost/TraceFormat.h"

namespace qnval::audio_group {
namespace {

using refhost::AudioObject;
using refhost::Host;
using refhost::Library;

// Defined before the checks and the group, which take it in their constructors: objects at
// namespace scope in one file are initialised in the order they are defined.
CheckList checks;

const Check kOpenAnswers0{checks, "open answers 0",
                          "opcode 0 answers 0 on two objects"};
const Check kOpcodesOutsideTheTableAnswer0{checks, "opcodes outside the table answer 0",
                                           "opcodes the dispatcher does not have answer 0"};
const Check kOpcodes8And12Answer0{checks, "opcodes 8 and 12 answer 0",
                                  "the two opcodes without an effect answer 0"};
const Check kProcessRuns{checks, "process runs",
                         "the process function runs block after block"};
const Check kSampleRateChangeKeptInTheRecord{checks, "sample rate change kept in the record",
                                             "opcode 2 answers 0 and the record holds the new rate"};
const Check kBlockSizeChangeKeptInTheRecord{checks, "block size change kept in the record",
                                            "opcode 3 answers 0 and the record holds the new size"};
const Check kOpcode13AnswersAProcessInfoRecord{checks, "opcode 13 answers a process-info record",
                                               "the process-pointer information is there"};
const Check kOneProcessInfoRecordForTheLibrary{checks, "one process-info record for the library",
                                               "every object answers the same record"};
const Check kProcessInfoKind1{checks, "process info kind 1",
                              "the record's kind is 1"};
const Check kProcessInfoSizeOfAMemberPointerForm{checks, "process info size of a member pointer form",
                                                 "its size is that of the two- or the four-word form"};
const Check kProcessInfoConventionMatchesItsForm{checks, "process info convention matches its form",
                                                 "1002 with the two-word form, 0 with the four-word form"};
const Check kProcessInfoPointsAtTheAsker{checks, "process info points at the asking object's process function",
                                                                "its location lies at the same place in every asking "
                                                                "object and its first word is the record's process field"};
const Check kProcessInfoRewrittenForEachAsker{checks, "process info rewritten for each asker",
                                              "asking through another object points at that object's function"};

void run(Context& c) {
  Subject subject = loadWithHost(c);
  if (!subject) return;
  Host& host = *subject.host;
  // Only an empty vector is tested for below, so makeAudio has to give both objects or none:
  // objects[1] is read without a further check.
  const std::vector<AudioObject*> objects = makeAudio(c, host, 2);
  if (objects.empty()) return;
  AudioObject* a = objects[0];
  AudioObject* b = objects[1];

  c.check(a->dispatch(MOD_OPEN) == 0 && b->dispatch(MOD_OPEN) == 0, kOpenAnswers0);
  std::string answered;
  // Numbers below 14 that the table lacks, then the ends of the type: a negative opcode would
  // index before a table whose dispatcher tests the upper bound alone. The loop adds 14 to 40.
  std::vector<int32_t> unknown{4, 5, 9, 11, -1, INT32_MIN, INT32_MAX};
  for (int32_t op = 14; op <= 40; ++op) unknown.push_back(op);
  // The arguments are non-zero so that an opcode handing one of them back shows as an answer.
  // Offenders are gathered, so that one verdict names them all.
  for (int32_t op : unknown)
    if (a->dispatch(op, 1, 2, nullptr, 3.0f) != 0) listAdd(answered, std::to_string(op));
  c.check(answered.empty(), kOpcodesOutsideTheTableAnswer0, answered.empty() ? "" : "answered " + answered);
  c.check(a->dispatch(MOD_OPCODE_8, 0) == 0 && a->dispatch(MOD_OPCODE_8, 3) == 0 &&
              a->dispatch(MOD_OPCODE_12, 0, 0) == 0,
          kOpcodes8And12Answer0);

  const std::size_t before = host.trace().size();
  const int rounds = scaled(c, 10, 10000);
  for (int k = 0; k < rounds; ++k) {
    a->process();
    // The clock moves by the size in the record after each call, so that the next block starts
    // where this one ended.
    host.advance(static_cast<uint32_t>(a->audioRecord()->block_size));
  }
  // The verdict rests on the object being alive after the last round; the two counts are only
  // detail.
  c.check(a->alive(), kProcessRuns, std::to_string(rounds) + " calls, " +
                                          std::to_string(host.trace().size() - before) + " traced calls");

  // Dispatched in a statement of its own: the arguments of one call are evaluated in no fixed
  // order, so inside check() the detail could read the record before the change.
  const bool rateAnswered = a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, 48000.0f) == 0;
  c.check(rateAnswered && a->audioRecord()->sample_rate == 48000.0f, kSampleRateChangeKeptInTheRecord,
          refhost::formatFloat(a->audioRecord()->sample_rate));
  const bool blockAnswered = a->dispatch(MOD_BLOCK_SIZE, 0, 256) == 0;
  c.check(blockAnswered && a->audioRecord()->block_size == 256, kBlockSizeChangeKeptInTheRecord,
          std::to_string(a->audioRecord()->block_size));

  // The record is the library's one; its location is read as each object
  // asks, since each ask rewrites it.
  const intptr_t first = a->dispatch(MOD_GET_PROCESS_INFO);
  // Copied now, because the next ask, through b, rewrites the record this pointer was read from.
  const void* locationForA = first != 0 ? reinterpret_cast<const QNProcessInfo*>(first)->location : nullptr;
  const intptr_t second = b->dispatch(MOD_GET_PROCESS_INFO);
  // What follows reads through the record, so it runs only when both answers were non-zero.
  if (c.check(first != 0 && second != 0, kOpcode13AnswersAProcessInfoRecord)) {
    c.check(first == second, kOneProcessInfoRecordForTheLibrary);
    const auto* info = reinterpret_cast<const QNProcessInfo*>(second);
    // With 8-byte pointers the forms are 16 and 24 bytes, with 4-byte pointers 8 and 16. A size of
    // 16 thus means a different form in each build.
    const bool twoWord = info->size == static_cast<int32_t>(2 * sizeof(void*));
    const bool fourWord = info->size == static_cast<int32_t>(QN_ABI_32BIT ? 16 : 24);
    c.check(info->kind == 1, kProcessInfoKind1, std::to_string(info->kind));
    c.check(twoWord || fourWord, kProcessInfoSizeOfAMemberPointerForm, std::to_string(info->size));
    c.check((twoWord && info->convention == QN_PROCESS_CONVENTION_TWO_WORD) ||
                (fourWord && info->convention == QN_PROCESS_CONVENTION_FOUR_WORD),
            kProcessInfoConventionMatchesItsForm, std::to_string(info->convention));
    // The member pointer is each object's own: at the same place in every
    // object that asks (not in another object, not a static), holding the
    // asker's process function.
    const auto offset = [](const void* location, const AudioObject* o) {
      // Subtracted as integers, since pointer subtraction is defined only within one array. An
      // object at 4096 with its location at 4160 gives 64, and every asker should give the same.
      return reinterpret_cast<intptr_t>(location) - reinterpret_cast<intptr_t>(o->audioRecord()->object);
    };
    const intptr_t inA = offset(locationForA, a), inB = offset(info->location, b);
    uintptr_t code = 0;
    // Only the first word is compared, as that is where the member pointer holds the function's
    // address.
    if (info->location != nullptr) std::memcpy(&code, info->location, sizeof code);
    std::string where;
    if (info->location == nullptr || locationForA == nullptr) where = "no location";
    else if (inA != inB) where = "at " + std::to_string(inA) + " bytes from the first asker's object and " +
                                 std::to_string(inB) + " from the second's: not in each asking object";
    else if (code != reinterpret_cast<uintptr_t>(b->audioRecord()->process))
      where = "first word " + std::to_string(static_cast<intptr_t>(code)) + ", not the record's process field";
    c.check(where.empty(), kProcessInfoPointsAtTheAsker,
            where.empty() ? std::to_string(inB) + " bytes into the object" : where);
    // Asks through a again and reads the result through the pointer b answered, so this passes
    // only if a's ask rewrote that same record.
    a->dispatch(MOD_GET_PROCESS_INFO);
    if (info->location != nullptr) std::memcpy(&code, info->location, sizeof code);
    c.check(info->location == locationForA && code == reinterpret_cast<uintptr_t>(a->audioRecord()->process),
            kProcessInfoRewrittenForEachAsker);
  }
  c.check(a->close() && b->close(), kCloseAnswers1);
  checkHostRequests(c, host);
}

const Group kGroup{40, "audio", "the audio-side dispatcher and process function", checks, run};

}  // namespace

}  // namespace qnval::audio_group
