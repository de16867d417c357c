/*
 * Creates two audio objects and two GUI objects and inspects the records the module returned for
 * them: identifying words, host handle, object pointer, reserved words and entry points. The
 * second object of each kind is there to show what must differ between objects and what must be
 * shared. Audio records come first, and their defaults have to be read before a sample rate is
 * sent through the first object, since that call changes the field being tested. If either GUI
 * object is missing, the group ends before the GUI, layout and host request results.
 */
#include <cstring>

#include "GroupSupport.h"
#include "refhost/TraceFormat.h"

namespace qnval::records_group {
namespace {

using refhost::AudioObject;
using refhost::GuiObject;
using refhost::Host;

CheckList checks;

const Check kAudioRecordMagic{checks, "audio record magic",
                              "the audio record starts with its magic word"};
const Check kAudioRecordVersion{checks, "audio record version",
                                "the audio record's version is 1"};
const Check kAudioRecordKeepsHostHandle{checks, "audio record keeps host_handle",
                                        "the audio record holds the handle the host passed"};
const Check kAudioRecordObjectSetAndItsOwn{checks, "audio record object set and its own",
                                           "the record's object field leads to an object of its own"};
const Check kAudioRecordReservedWordsZero{checks, "audio record reserved words zero",
                                          "the audio record's reserved words are 0"};
const Check kAudioRecordEntriesSet{checks, "audio record entries set",
                                   "dispatcher, process and event_handler are set"};
const Check kAudioRecordDefaults{checks, "audio record defaults",
                                 "sample rate 44100 and block size 1024 until the host sets them"};
const Check kAudioEntriesSharedBetweenObjects{checks, "audio entries shared between objects",
                                              "every audio object has the same dispatcher and event_handler"};
const Check kAudioRecordObjectLeadsBack{checks, "audio record object leads back",
                                        "a call through one record acts on that record's object only"};
const Check kGUIRecordMagic{checks, "GUI record magic",
                            "the GUI record starts with its magic word"};
const Check kGUIRecordVersion{checks, "GUI record version",
                              "the GUI record's version is 1"};
const Check kGUIRecordKeepsHostHandle{checks, "GUI record keeps host_handle",
                                      "the GUI record holds the handle the host passed"};
const Check kGUIRecordObjectSetAndItsOwn{checks, "GUI record object set and its own",
                                         "the GUI record's object field leads to an object of its own"};
const Check kGUIRecordReservedWordsZero{checks, "GUI record reserved words zero",
                                        "the GUI record's reserved words are 0"};
const Check kGUIDispatcherEntrySharedBetweenObjects{checks, "GUI dispatcher entry shared between objects",
                                                    "every GUI object has the same dispatcher entry"};
const Check kEveryObjectHasItsOwnRecord{checks, "every object has its own record",
                                        "no two objects share a record"};
const Check kLayout{checks, "layout",
                    "the record sizes of this target"};

void run(Context& c) {
  Subject subject = loadWithHost(c);
  if (!subject) return;
  Host& host = *subject.host;
  const std::vector<AudioObject*> objects = makeAudio(c, host, 2);
  if (objects.empty()) return;
  AudioObject* a = objects[0];
  AudioObject* b = objects[1];
  // Kept for the whole audio part and read again after the sample rate is sent, so it has to show
  // the record's current contents and not an earlier copy.
  const QNModStruct* ra = a->audioRecord();
  c.check(ra->magic == QN_MOD_MAGIC, kAudioRecordMagic, hex32(ra->magic));
  c.check(ra->version == 1, kAudioRecordVersion, std::to_string(ra->version));
  // The expected handle is the object's id plus one, so the object with id 0 must hold 1.
  c.check(ra->host_handle == a->id() + 1, kAudioRecordKeepsHostHandle, std::to_string(ra->host_handle));
  // The null test is needed as well as the comparison: a null here beside a valid pointer in the
  // other record would still count as different.
  c.check(ra->object != nullptr && ra->object != b->audioRecord()->object, kAudioRecordObjectSetAndItsOwn);
  c.check(ra->reserved0 == 0 && ra->reserved1[0] == 0 && ra->reserved1[1] == 0 && ra->reserved1[2] == 0 &&
              ra->reserved1[3] == 0,
          kAudioRecordReservedWordsZero);
  c.check(ra->dispatcher != nullptr && ra->process != nullptr && ra->event_handler != nullptr,
          kAudioRecordEntriesSet);
  // Exact comparison works because 44100 is a whole number that a float holds without rounding.
  // This has to stay ahead of the MOD_SAMPLE_RATE call below.
  c.check(ra->sample_rate == 44100.0f && ra->block_size == 1024, kAudioRecordDefaults,
          "sample_rate " + refhost::formatFloat(ra->sample_rate) + ", block_size " + std::to_string(ra->block_size));
  // The process entry is not compared, so a module may give its objects different ones and still
  // pass. Null entries are left to the check before this one.
  c.check(ra->dispatcher == b->audioRecord()->dispatcher && ra->event_handler == b->audioRecord()->event_handler,
          kAudioEntriesSharedBetweenObjects);
  // The record leads to its own object: a change through A's record shows
  // in A's record only.
  a->dispatch(MOD_SAMPLE_RATE, 0, 0, nullptr, 22050.0f);
  // Both halves are needed. The first shows that the change arrived; the second shows that it
  // stayed there. A module keeping one rate for all its objects would show 22050 in both records
  // and fail on the second half.
  c.check(ra->sample_rate == 22050.0f && b->audioRecord()->sample_rate == 44100.0f,
          kAudioRecordObjectLeadsBack, "a sample rate sent through one record changes that record only");

  GuiObject* g = host.createGui();
  GuiObject* h = host.createGui();
  // The result steers the flow here, because everything below reads through both objects.
  if (!c.check(g != nullptr && h != nullptr, kMakesGuiObjects)) return;
  const QNGuiStruct* rg = g->guiRecord();
  c.check(rg->magic == QN_GUI_MAGIC, kGUIRecordMagic, hex32(rg->magic));
  c.check(rg->version == 1, kGUIRecordVersion, std::to_string(rg->version));
  c.check(rg->host_handle == g->id() + 1, kGUIRecordKeepsHostHandle, std::to_string(rg->host_handle));
  c.check(rg->object != nullptr && rg->object != h->guiRecord()->object, kGUIRecordObjectSetAndItsOwn);
  bool zeros = true;
  // One non-zero word turns the result false for good, and the loop follows the array's own
  // length.
  for (uint32_t word : rg->reserved) zeros = zeros && word == 0;
  c.check(zeros, kGUIRecordReservedWordsZero);
  // Two null dispatchers would compare equal, so the null test has to be part of this check; no
  // separate one covers the GUI entry.
  c.check(rg->dispatcher != nullptr && rg->dispatcher == h->guiRecord()->dispatcher,
          kGUIDispatcherEntrySharedBetweenObjects);
  // Compares record addresses within each kind only, and fails if either pair shares one.
  c.check(g->record() != h->record() && a->record() != b->record(), kEveryObjectHasItsOwnRecord);
  // The sizes are those of the structures as compiled into this program, not figures reported by
  // the module. The Windows test comes first, so a target matching both conditions is named 32-bit
  // Windows and not just 32-bit.
  c.info(kLayout, std::string(QN_ABI_WIN32 ? "32-bit Windows" : QN_ABI_32BIT ? "32-bit" : "64-bit") + ": audio record " +
                       std::to_string(sizeof(QNModStruct)) + " bytes, GUI record " +
                       std::to_string(sizeof(QNGuiStruct)) + " bytes");
  checkHostRequests(c, host);
}

const Group kGroup{20, "records", "the host records of both object kinds", checks, run};

}  // namespace

}  // namespace qnval::records_group
