/// @file
/// The records, callback type and constants that cross the boundary between a
/// module library and the host. Plain structs of fixed-width types: the host
/// reads and writes them by offset, so the layout is pinned below per target.
///
/// On 32-bit Windows every field is 4 bytes wide. On 64-bit builds a field
/// holding a pointer, a code address or a handle is 8 bytes and every other
/// field keeps its 4 bytes, with C's natural alignment deciding the padding.
///
/// Plain C (C11 and later) as well as C++: a host or a module written in C
/// includes it too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "QNAbi.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
#define QN_LAYOUT(expression) static_assert(expression, #expression)
#else
#define QN_LAYOUT(expression) _Static_assert(expression, #expression)
#endif

/// One function type serves both directions: the host's callback, which a
/// module object calls with its own record's address (audio side: the
/// HOST_* opcodes; GUI side: the GUI_HOST_* ones), and the record's
/// dispatcher entry, which the host calls with that record (MOD_* and GUI_*
/// opcodes). `index`, `value`, `ptr` and `opt` carry what each opcode says
/// below; the result is an integer, a boolean or an address, by opcode.
typedef intptr_t(QN_CDECL* QNCallback)(void* record, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float opt);

typedef struct QNTimedEvent QNTimedEvent;

/// The record's `process` entry: called by the host on its audio side once
/// for each block, with the object's address (the record's `object` field);
/// any further arguments are the host's and are not read. It reads and
/// writes the block's samples (QNModule_base::getBlockSize of them).
typedef void(QN_CDECL* QNProcessEntry)(void* object);
/// The record's `event_handler` entry: called by the host on its audio side
/// with the object's address and an event, valid for the call only, when
/// the clock reaches the event's time stamp (between two process calls).
typedef void(QN_CDECL* QNEventEntry)(void* object, QNTimedEvent* event);

/// Module description, filled by the library's getModuleProperties export;
/// the host owns it and the library writes only these fields.
struct QNModuleProperties {
  const char* name;     ///< the module's name in the host, static text
  const char* id;       ///< a unique identifier, static text
  const char* about;    ///< lines separated by a single line feed
  /// A flag word for the host. What the host makes of it the format does
  /// not say: kb_dblClkReset writes 512, a module that leaves it keeps what
  /// the host put there, and the reference host ignores it.
  int32_t flags1;
  /// A second flag word, as unexplained: every module of this project, the
  /// template and the examples write 256; the reference host ignores it.
  int32_t flags2;
  int32_t sdk_version;  ///< QN_SDK_VERSION
};
typedef struct QNModuleProperties QNModuleProperties;

/// Audio-side host record, embedded in every audio-side object; makeModule
/// returns its address for object kind 1. The host reads it and calls its
/// three entries on its audio side, never two at once for one object.
struct QNModStruct {
  uint32_t magic;              ///< QN_MOD_MAGIC
  int32_t version;             ///< QN_RECORD_VERSION
  intptr_t host_handle;        ///< stored for the host, never read by the library
  void* object;                ///< the QNModule_base that embeds this record
  uint32_t reserved0;          ///< 0
  QNCallback dispatcher;       ///< the MOD_* opcodes (QNModule_base::dispatcher)
  QNProcessEntry process;      ///< code address of the current process function
  QNEventEntry event_handler;  ///< every QNTimedEvent (QNModule_base::handleEvent)
  uint32_t reserved1[4];       ///< 0
  float sample_rate;           ///< the latest MOD_SAMPLE_RATE, 44100 at first
  int32_t block_size;          ///< the latest MOD_BLOCK_SIZE, 1024 at first
};
typedef struct QNModStruct QNModStruct;

/// GUI-side host record, embedded in every GUI-side object; makeModule
/// returns its address for object kind 2. Its common fields are ordered
/// differently from the audio record's. The host calls its dispatcher on
/// its user-interface side, one call at a time for all of a library's GUI
/// objects.
struct QNGuiStruct {
  uint32_t magic;         ///< QN_GUI_MAGIC
  int32_t version;        ///< QN_RECORD_VERSION
  QNCallback dispatcher;  ///< the GUI_* opcodes (QNGUI_base::dispatcher)
  intptr_t host_handle;   ///< stored for the host, never read by the library
  void* object;           ///< the QNGUI_base that embeds this record
  uint32_t reserved[5];   ///< 0
};
typedef struct QNGuiStruct QNGuiStruct;

/// Description of one pin: the host passes it, cleared, with
/// MOD_GET_PIN_PROPERTIES; QNModule_base::getPinProperties fills it.
struct QNPinProperties {
  void* module_variable;  ///< member of the audio-side object holding the value (the host writes it there), or null
  int32_t direction;      ///< DR_*
  int32_t datatype;       ///< DT_*
  const char* name;       ///< static text
  uint32_t reserved0[2];  ///< never written by the modules
  int32_t flags;          ///< IO_*
  uint32_t reserved1;     ///< never written by the modules
};
typedef struct QNPinProperties QNPinProperties;

/// A timed event, exchanged with the host in both directions: the module
/// hands one to HOST_ADD_EVENT (the host copies it during the call), the
/// host passes one to the `event_handler` entry when its time comes.
struct QNTimedEvent {
  uint32_t time_stamp;  ///< sample clock at which the event applies
  int32_t event_type;   ///< EV_*
  int32_t data1;        ///< by type: the new status, or EV_TYPE2's first word
  int32_t data2;        ///< by type: EV_TYPE2's second word (its low 16 bits)
  intptr_t data3;       ///< a pin index (EV_PIN_STATUS) or a code address (EV_CALL_FUNCTION)
  intptr_t next;        ///< the host's link; zero in every event a module builds
};

/// Where the process function's member pointer lies; its address is the
/// answer to MOD_GET_PROCESS_INFO (one per library, refilled on each ask).
struct QNProcessInfo {
  int32_t kind;        ///< QN_PROCESS_INFO_KIND
  int32_t size;        ///< sizeof the stored member pointer
  void* location;      ///< the asking object's stored process function
  int32_t convention;  ///< QN_PROCESS_CONVENTION_*
};
typedef struct QNProcessInfo QNProcessInfo;


/// The records' magic words.
enum {
  QN_MOD_MAGIC = 0x514E504Cu,  ///< "QNPL", QNModStruct::magic
  QN_GUI_MAGIC = 0x514E504Du,  ///< "QNPM", QNGuiStruct::magic
};

/// Versions and the defaults a new audio record holds.
enum {
  QN_RECORD_VERSION = 1,         ///< both records' `version`
  QN_SDK_VERSION = 2230,         ///< QNModuleProperties::sdk_version
  QN_DEFAULT_BLOCK_SIZE = 1024,  ///< QNModStruct::block_size until MOD_BLOCK_SIZE
};
/// QNModStruct::sample_rate until MOD_SAMPLE_RATE.
#define QN_DEFAULT_SAMPLE_RATE 44100.0f

/// makeModule's object kinds.
enum {
  QN_OBJECT_AUDIO = 1,  ///< a QNModule_base; makeModule returns its QNModStruct
  QN_OBJECT_GUI = 2,    ///< a QNGUI_base; makeModule returns its QNGuiStruct
};

/// Pin directions (QNPinProperties::direction).
enum {
  DR_IN = 0,   ///< the host writes the value, the module reads it
  DR_OUT = 1,  ///< the module writes the value
};

/// Pin data types (QNPinProperties::datatype), with the storage an
/// audio-side pin gives a value of that type when the module supplies no
/// variable.
enum {
  DT_INT16 = 0,    ///< 16-bit integer, starts at 0
  DT_BOOL = 4,     ///< 8-bit boolean, starts false
  DT_FSAMPLE = 5,  ///< a buffer of 32-bit float samples, from HOST_PIN_BUFFER
  DT_FLOAT = 6,    ///< 32-bit float, starts at 0
  DT_INT32 = 8,    ///< 32-bit integer, starts at 0
};

/// Pin flags (QNPinProperties::flags).
enum {
  IO_REPEATING = 0x8,            ///< on the last pin described: the audio side repeats it up to the host's pin count
  IO_PRIVATE = 0x100,            ///< enters the patch-store rule only
  IO_UI_COMMUNICATION = 0x400,   ///< a GUI-side pin; none on the audio side unless IO_AUDIO_SIDE too
  IO_AUDIO_SIDE = 0x8000,        ///< an IO_UI_COMMUNICATION pin that exists on the audio side too
  IO_PATCH_STORE = 0x10000,      ///< must come with IO_PRIVATE, DR_OUT or IO_UI_COMMUNICATION (asserted)
};

/// Pin statuses with a meaning of their own: every pin starts at 0, and 1
/// lasts only while the module's onPinStatusChange runs; any other value is
/// for the module and the host to agree on (the guide's page on the
/// reference host's audio model lists what that host sends).
enum {
  PIN_STATUS_NONE = 0,      ///< the status every pin starts with
  PIN_STATUS_ONE_TIME = 1,  ///< seen once, in onPinStatusChange; then 0 again
};

/// Event types (QNTimedEvent::event_type), and what the base's handleEvent
/// does with each.
enum {
  EV_PIN_STATUS = 0,      ///< pin `data3` takes status `data1`; then QNModule_base::onPinStatusChange
  EV_TYPE2 = 2,           ///< QNModule_base::onEventType2 with the stamp, `data1` and `data2`'s low 16 bits
  EV_CALL_FUNCTION = 21,  ///< the module's member function with code word `data3` runs (callAt)
};

/// A pin with these flags exists on the audio side (and is bound there): not
/// a GUI-only pin, or one flagged for the audio side too. The base's pin
/// set-up and the hosts decide it here alike.
static inline int qnPinOnAudioSide(int32_t flags) {
  return (flags & IO_UI_COMMUNICATION) == 0 || (flags & IO_AUDIO_SIDE) != 0;
}

/// The sample clock counts samples modulo 2^32 (about 27 hours at 44.1 kHz).
/// A time stamp is at or after `now` when it lies less than 2^31 samples
/// ahead of it on that circle; every comparison of stamps goes through this.
static inline int qnClockAtOrAfter(uint32_t stamp, uint32_t now) {
  return (uint32_t)(stamp - now) < 0x80000000u;
}

/// Audio-side dispatcher opcodes: the host calls QNModStruct::dispatcher on
/// its audio side with (record, opcode, index, value, ptr, opt). Opcodes are
/// compared unsigned: any other, negative ones too, does nothing and
/// answers 0.
enum {
  MOD_OPEN = 0,                ///< QNModule_base::open (pin set-up, process function); answers 0
  MOD_CLOSE = 1,               ///< QNModule_base::close, then the object deletes itself; answers 1
  MOD_SAMPLE_RATE = 2,         ///< setSampleRate(`opt`), into the record; answers 0
  MOD_BLOCK_SIZE = 3,          ///< setBlockSize(`value`), into the record; answers 0
  MOD_GET_PIN_PROPERTIES = 6,  ///< getPinProperties(`index`, `ptr`: a QNPinProperties); answers 1 when described, else 0
  MOD_OPCODE_7 = 7,            ///< never sent by a correct host: an assertion failure where assertions are active; answers 0
  MOD_OPCODE_8 = 8,            ///< onOpcode8, then onOpcode8Value(`index`) when `index` > 0; answers 0
  MOD_OPCODE_10 = 10,          ///< never sent by a correct host: an assertion failure where assertions are active; answers 0
  MOD_OPCODE_12 = 12,          ///< onOpcode12(`value`, `index`, `ptr`); answers 0
  MOD_GET_PROCESS_INFO = 13,   ///< answers the address of the library's QNProcessInfo, filled for this object
};

/// Audio-side host opcodes: QNModule_base::callHost sends them to the host's
/// callback with the object's record first; `opt` is 0 in all of them.
enum {
  HOST_PIN_PUT = 0,            ///< `index` a pin, `value` an integer, `ptr` a pointer; the answer is ignored (QNPin::putValue)
  HOST_PIN_QUERY = 1,          ///< `index` a pin; non-zero answers yes (QNPin::isSet)
  HOST_SAMPLE_CLOCK = 3,       ///< answers the sample clock, uint32 (QNModule_base::SampleClock)
  HOST_PIN_STATUS = 4,         ///< `index` a pin, `value` its status, `ptr` the sample clock as a 32-bit number (QNPin::transmitStatus)
  HOST_PIN_BUFFER = 7,         ///< `index` a DT_FSAMPLE pin; answers the address of its float buffer (pin set-up in open)
  HOST_PIN_BUFFER_START = 8,   ///< `index` a pin; answers the clock of its buffer's first sample, uint32 (QNPin::getSample)
  HOST_IDLE = 10,              ///< no signal work in this block; the answer is ignored (sent from a process function)
  HOST_PIN_COUNT = 14,         ///< answers the number of this object's audio-side pins, int32 (open)
  HOST_ADD_EVENT = 19,         ///< `ptr` a QNTimedEvent, valid for the call only: deliver it at its stamp (addEvent, callAt)
  HOST_PROCESS_CHANGED = 22,   ///< the record's `process` entry changed (setProcessFunction)
};

/// GUI dispatcher opcodes: the host calls QNGuiStruct::dispatcher on its
/// user-interface side; `ptr` is valid for the call only. Each calls the
/// QNGUI_base hook of the same number and answers 0 unless said here; any
/// other opcode does nothing and answers 0.
enum {
  GUI_INITIALISE = 0,         ///< initialise(`index` == 1)
  GUI_CLOSE = 1,              ///< close, then the object deletes itself; answers 1
  GUI_OPCODE_2 = 2,           ///< onGuiOpcode2(`index`, `ptr`)
  GUI_OPCODE_3 = 3,           ///< onGuiOpcode3(`ptr`, `opt`, point {`index`, `value`})
  GUI_OPCODE_4 = 4,           ///< onGuiOpcode4(`ptr`, `opt`, point {`index`, `value`})
  GUI_OPCODE_5 = 5,           ///< onGuiOpcode5(`ptr`, `opt`, point {`index`, `value`})
  GUI_OPCODE_6 = 6,           ///< onGuiOpcode6(`value`, `index`, `ptr`)
  GUI_PIN_VALUE_CHANGED = 7,  ///< onGuiPinValueChanged(pin `index`): its value changed in the host
  GUI_OPCODE_8 = 8,           ///< onGuiOpcode8(`ptr`)
  GUI_OPCODE_9 = 9,           ///< onGuiOpcode9(`ptr`)
  GUI_OPCODE_10 = 10,         ///< onGuiOpcode10(); answers 1 when it returns true
  GUI_OPCODE_11 = 11,         ///< onGuiOpcode11(`index`)
  GUI_OPCODE_12 = 12,         ///< onGuiOpcode12(`index`)
};

/// GUI host opcodes: QNGUI_base::callHost sends them to the host's callback
/// with the object's record first.
enum {
  GUI_HOST_WRITE_PIN_TEXT = 6,       ///< `index` a pin, `ptr` a zero-terminated 8-bit text, valid for the call (setValueText)
  GUI_HOST_READ_PIN_TEXT = 7,        ///< `index` a pin; answers the address of its zero-terminated 8-bit text (getValueText)
  GUI_HOST_OPCODE_8 = 8,             ///< `index`, `value` and `ptr` as given (callHost8)
  GUI_HOST_READ_PIN_VALUE = 14,      ///< `index` a pin, `ptr` a 32-bit slot the host writes its value into (getValueInt, getValueFloat)
  GUI_HOST_WRITE_PIN_VALUE = 15,     ///< `index` a pin, the value in `value` (setValueInt) or `opt` (setValueFloat); may echo as GUI_PIN_VALUE_CHANGED first
  GUI_HOST_READ_PIN_WIDE_TEXT = 17,  ///< `index` a pin: with `value` 0 answers its length n in 16-bit units; with `value` n fills `ptr` (getValueWideText)
  GUI_HOST_OPCODE_18 = 18,           ///< `ptr` as given (callHost18)
  GUI_HOST_OPCODE_19 = 19,           ///< `ptr` as given (callHost19)
  GUI_HOST_OPCODE_20 = 20,           ///< `ptr` as given; non-zero answers true (callHost20)
  GUI_HOST_OPCODE_22 = 22,           ///< no arguments (kb_dblClkReset, on initialise and when destroyed)
};

/// What QNProcessInfo holds.
enum {
  QN_PROCESS_INFO_KIND = 1,                ///< QNProcessInfo::kind
  QN_PROCESS_CONVENTION_TWO_WORD = 1002,   ///< the compiler's own two-word member pointer (MEMBER_POINTER_FORM 2)
  QN_PROCESS_CONVENTION_FOUR_WORD = 0,     ///< four words with an explicit this adjustment (MEMBER_POINTER_FORM 4)
};

// The layout each side relies on. 32-bit Windows is the host's own, and any
// 32-bit x86 build has it; the 64-bit layout follows from the one rule above.
/// @cond LAYOUT
#if QN_ABI_32BIT
QN_LAYOUT(sizeof(void*) == 4);  // a 32-bit build
QN_LAYOUT(sizeof(QNModuleProperties) == 24);
QN_LAYOUT(offsetof(QNModuleProperties, name) == 0);
QN_LAYOUT(offsetof(QNModuleProperties, id) == 4);
QN_LAYOUT(offsetof(QNModuleProperties, about) == 8);
QN_LAYOUT(offsetof(QNModuleProperties, flags1) == 12);
QN_LAYOUT(offsetof(QNModuleProperties, flags2) == 16);
QN_LAYOUT(offsetof(QNModuleProperties, sdk_version) == 20);

QN_LAYOUT(sizeof(QNModStruct) == 56);
QN_LAYOUT(offsetof(QNModStruct, magic) == 0);
QN_LAYOUT(offsetof(QNModStruct, version) == 4);
QN_LAYOUT(offsetof(QNModStruct, host_handle) == 8);
QN_LAYOUT(offsetof(QNModStruct, object) == 12);
QN_LAYOUT(offsetof(QNModStruct, reserved0) == 16);
QN_LAYOUT(offsetof(QNModStruct, dispatcher) == 20);
QN_LAYOUT(offsetof(QNModStruct, process) == 24);
QN_LAYOUT(offsetof(QNModStruct, event_handler) == 28);
QN_LAYOUT(offsetof(QNModStruct, reserved1) == 32);
QN_LAYOUT(offsetof(QNModStruct, sample_rate) == 48);
QN_LAYOUT(offsetof(QNModStruct, block_size) == 52);

QN_LAYOUT(sizeof(QNGuiStruct) == 40);
QN_LAYOUT(offsetof(QNGuiStruct, magic) == 0);
QN_LAYOUT(offsetof(QNGuiStruct, version) == 4);
QN_LAYOUT(offsetof(QNGuiStruct, dispatcher) == 8);
QN_LAYOUT(offsetof(QNGuiStruct, host_handle) == 12);
QN_LAYOUT(offsetof(QNGuiStruct, object) == 16);
QN_LAYOUT(offsetof(QNGuiStruct, reserved) == 20);

QN_LAYOUT(sizeof(QNPinProperties) == 32);
QN_LAYOUT(offsetof(QNPinProperties, module_variable) == 0);
QN_LAYOUT(offsetof(QNPinProperties, direction) == 4);
QN_LAYOUT(offsetof(QNPinProperties, datatype) == 8);
QN_LAYOUT(offsetof(QNPinProperties, name) == 12);
QN_LAYOUT(offsetof(QNPinProperties, reserved0) == 16);
QN_LAYOUT(offsetof(QNPinProperties, flags) == 24);
QN_LAYOUT(offsetof(QNPinProperties, reserved1) == 28);

QN_LAYOUT(sizeof(QNTimedEvent) == 24);
QN_LAYOUT(offsetof(QNTimedEvent, time_stamp) == 0);
QN_LAYOUT(offsetof(QNTimedEvent, event_type) == 4);
QN_LAYOUT(offsetof(QNTimedEvent, data1) == 8);
QN_LAYOUT(offsetof(QNTimedEvent, data2) == 12);
QN_LAYOUT(offsetof(QNTimedEvent, data3) == 16);
QN_LAYOUT(offsetof(QNTimedEvent, next) == 20);

QN_LAYOUT(sizeof(QNProcessInfo) == 16);
QN_LAYOUT(offsetof(QNProcessInfo, kind) == 0);
QN_LAYOUT(offsetof(QNProcessInfo, size) == 4);
QN_LAYOUT(offsetof(QNProcessInfo, location) == 8);
QN_LAYOUT(offsetof(QNProcessInfo, convention) == 12);
#elif defined(__x86_64__) || defined(__aarch64__)
QN_LAYOUT(sizeof(QNModuleProperties) == 40);
QN_LAYOUT(offsetof(QNModuleProperties, id) == 8);
QN_LAYOUT(offsetof(QNModuleProperties, about) == 16);
QN_LAYOUT(offsetof(QNModuleProperties, flags1) == 24);
QN_LAYOUT(offsetof(QNModuleProperties, flags2) == 28);
QN_LAYOUT(offsetof(QNModuleProperties, sdk_version) == 32);

QN_LAYOUT(sizeof(QNModStruct) == 80);
QN_LAYOUT(offsetof(QNModStruct, host_handle) == 8);
QN_LAYOUT(offsetof(QNModStruct, object) == 16);
QN_LAYOUT(offsetof(QNModStruct, reserved0) == 24);
QN_LAYOUT(offsetof(QNModStruct, dispatcher) == 32);
QN_LAYOUT(offsetof(QNModStruct, process) == 40);
QN_LAYOUT(offsetof(QNModStruct, event_handler) == 48);
QN_LAYOUT(offsetof(QNModStruct, reserved1) == 56);
QN_LAYOUT(offsetof(QNModStruct, sample_rate) == 72);
QN_LAYOUT(offsetof(QNModStruct, block_size) == 76);

QN_LAYOUT(sizeof(QNGuiStruct) == 56);
QN_LAYOUT(offsetof(QNGuiStruct, dispatcher) == 8);
QN_LAYOUT(offsetof(QNGuiStruct, host_handle) == 16);
QN_LAYOUT(offsetof(QNGuiStruct, object) == 24);
QN_LAYOUT(offsetof(QNGuiStruct, reserved) == 32);

QN_LAYOUT(sizeof(QNPinProperties) == 40);
QN_LAYOUT(offsetof(QNPinProperties, direction) == 8);
QN_LAYOUT(offsetof(QNPinProperties, datatype) == 12);
QN_LAYOUT(offsetof(QNPinProperties, name) == 16);
QN_LAYOUT(offsetof(QNPinProperties, reserved0) == 24);
QN_LAYOUT(offsetof(QNPinProperties, flags) == 32);
QN_LAYOUT(offsetof(QNPinProperties, reserved1) == 36);

QN_LAYOUT(sizeof(QNTimedEvent) == 32);
QN_LAYOUT(offsetof(QNTimedEvent, data3) == 16);
QN_LAYOUT(offsetof(QNTimedEvent, next) == 24);

QN_LAYOUT(sizeof(QNProcessInfo) == 24);
QN_LAYOUT(offsetof(QNProcessInfo, location) == 8);
QN_LAYOUT(offsetof(QNProcessInfo, convention) == 16);
#endif
/// @endcond

#ifdef __cplusplus
}  // extern "C"
#endif
