// The records, callback type and constants that cross the boundary between a
// module library and the host. Plain structs of fixed-width types: the host
// reads and writes them by offset, so the layout is pinned below per target.
//
// On 32-bit Windows every field is 4 bytes wide. On 64-bit builds a field
// holding a pointer, a code address or a handle is 8 bytes and every other
// field keeps its 4 bytes, with C's natural alignment deciding the padding.
//
// Plain C (C11 and later) as well as C++: a host or a module written in C
// includes it too.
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

// One function type serves both directions: the host's callback into a module
// object's record, and the record's dispatcher entry called by the host. The
// result is an integer, a boolean or an address depending on the opcode.
typedef intptr_t(QN_CDECL* QNCallback)(void* record, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float opt);

typedef struct QNTimedEvent QNTimedEvent;

// Called by the host with the object's address (the record's `object` field);
// any further arguments are the host's and are not read.
typedef void(QN_CDECL* QNProcessEntry)(void* object);
typedef void(QN_CDECL* QNEventEntry)(void* object, QNTimedEvent* event);

// Module description; the host owns it and the library writes only these fields.
struct QNModuleProperties {
  const char* name;
  const char* id;
  const char* about;  // lines separated by a single line feed
  int32_t flags1;
  int32_t flags2;
  int32_t sdk_version;
};
typedef struct QNModuleProperties QNModuleProperties;

// Audio-side host record, embedded in every audio-side object.
struct QNModStruct {
  uint32_t magic;  // QN_MOD_MAGIC
  int32_t version;
  intptr_t host_handle;  // stored for the host, never read by the library
  void* object;          // the QNModule_base that embeds this record
  uint32_t reserved0;
  QNCallback dispatcher;
  QNProcessEntry process;  // code address of the current process function
  QNEventEntry event_handler;
  uint32_t reserved1[4];
  float sample_rate;
  int32_t block_size;
};
typedef struct QNModStruct QNModStruct;

// GUI-side host record, embedded in every GUI-side object. Its common fields
// are ordered differently from the audio record's.
struct QNGuiStruct {
  uint32_t magic;  // QN_GUI_MAGIC
  int32_t version;
  QNCallback dispatcher;
  intptr_t host_handle;
  void* object;  // the QNGUI_base that embeds this record
  uint32_t reserved[5];
};
typedef struct QNGuiStruct QNGuiStruct;

// Description of one pin; the caller provides it, getPinProperties fills it.
struct QNPinProperties {
  void* module_variable;  // member of the audio-side object holding the value, or null
  int32_t direction;      // DR_*
  int32_t datatype;       // DT_*
  const char* name;
  uint32_t reserved0[2];  // never written by the modules
  int32_t flags;          // IO_*
  uint32_t reserved1;     // never written by the modules
};
typedef struct QNPinProperties QNPinProperties;

// A timed event, exchanged with the host in both directions.
struct QNTimedEvent {
  uint32_t time_stamp;  // sample clock at which the event applies
  int32_t event_type;   // EV_*
  int32_t data1;
  int32_t data2;
  intptr_t data3;  // a pin index or a code address
  intptr_t next;   // the host's link; zero in every event a module builds
};

// Where the process function's member pointer lies; answered to opcode 13.
struct QNProcessInfo {
  int32_t kind;        // 1
  int32_t size;        // sizeof the stored member pointer
  void* location;      // the asking object's m_processFunction
  int32_t convention;  // QN_PROCESS_CONVENTION_*
};
typedef struct QNProcessInfo QNProcessInfo;


enum {
  QN_MOD_MAGIC = 0x514E504Cu,  // "QNPL"
  QN_GUI_MAGIC = 0x514E504Du,  // "QNPM"
};

enum {
  QN_RECORD_VERSION = 1,
  QN_SDK_VERSION = 2230,
  QN_DEFAULT_BLOCK_SIZE = 1024,
};
#define QN_DEFAULT_SAMPLE_RATE 44100.0f

// makeModule object kinds.
enum {
  QN_OBJECT_AUDIO = 1,
  QN_OBJECT_GUI = 2,
};

enum {
  DR_IN = 0,
  DR_OUT = 1,
};

enum {
  DT_INT16 = 0,
  DT_BOOL = 4,
  DT_FSAMPLE = 5,
  DT_FLOAT = 6,
  DT_INT32 = 8,
};

enum {
  IO_REPEATING = 0x8,
  IO_PRIVATE = 0x100,
  IO_UI_COMMUNICATION = 0x400,
  IO_AUDIO_SIDE = 0x8000,
  IO_PATCH_STORE = 0x10000,
};

// Pin statuses with a meaning of their own: every pin starts at 0, and 1
// lasts only while the module's onPinStatusChange runs; any other value is
// for the module and the host to agree on.
enum {
  PIN_STATUS_NONE = 0,
  PIN_STATUS_ONE_TIME = 1,
};

enum {
  EV_PIN_STATUS = 0,
  EV_TYPE2 = 2,
  EV_CALL_FUNCTION = 21,
};

// A pin with these flags exists on the audio side (and is bound there): not
// a GUI-only pin, or one flagged for the audio side too. The base's pin
// set-up and the hosts decide it here alike.
static inline int qnPinOnAudioSide(int32_t flags) {
  return (flags & IO_UI_COMMUNICATION) == 0 || (flags & IO_AUDIO_SIDE) != 0;
}

// The sample clock counts samples modulo 2^32 (about 27 hours at 44.1 kHz).
// A time stamp is at or after `now` when it lies less than 2^31 samples
// ahead of it on that circle; every comparison of stamps goes through this.
static inline int qnClockAtOrAfter(uint32_t stamp, uint32_t now) {
  return (uint32_t)(stamp - now) < 0x80000000u;
}

// Audio-side dispatcher opcodes (host to module).
enum {
  MOD_OPEN = 0,
  MOD_CLOSE = 1,
  MOD_SAMPLE_RATE = 2,
  MOD_BLOCK_SIZE = 3,
  MOD_GET_PIN_PROPERTIES = 6,
  MOD_OPCODE_7 = 7,  // never sent by a correct host
  MOD_OPCODE_8 = 8,
  MOD_OPCODE_10 = 10,  // never sent by a correct host
  MOD_OPCODE_12 = 12,
  MOD_GET_PROCESS_INFO = 13,
};

// Audio-side host opcodes (module to host).
enum {
  HOST_PIN_PUT = 0,
  HOST_PIN_QUERY = 1,
  HOST_SAMPLE_CLOCK = 3,
  HOST_PIN_STATUS = 4,
  HOST_PIN_BUFFER = 7,
  HOST_PIN_BUFFER_START = 8,
  HOST_IDLE = 10,
  HOST_PIN_COUNT = 14,
  HOST_ADD_EVENT = 19,
  HOST_PROCESS_CHANGED = 22,
};

// GUI dispatcher opcodes (host to module).
enum {
  GUI_INITIALISE = 0,
  GUI_CLOSE = 1,
  GUI_OPCODE_2 = 2,
  GUI_OPCODE_3 = 3,
  GUI_OPCODE_4 = 4,
  GUI_OPCODE_5 = 5,
  GUI_OPCODE_6 = 6,
  GUI_PIN_VALUE_CHANGED = 7,
  GUI_OPCODE_8 = 8,
  GUI_OPCODE_9 = 9,
  GUI_OPCODE_10 = 10,
  GUI_OPCODE_11 = 11,
  GUI_OPCODE_12 = 12,
};

// GUI host opcodes (module to host).
enum {
  GUI_HOST_WRITE_PIN_TEXT = 6,
  GUI_HOST_READ_PIN_TEXT = 7,
  GUI_HOST_OPCODE_8 = 8,
  GUI_HOST_READ_PIN_VALUE = 14,
  GUI_HOST_WRITE_PIN_VALUE = 15,
  GUI_HOST_READ_PIN_WIDE_TEXT = 17,
  GUI_HOST_OPCODE_18 = 18,
  GUI_HOST_OPCODE_19 = 19,
  GUI_HOST_OPCODE_20 = 20,
  GUI_HOST_OPCODE_22 = 22,
};

enum {
  QN_PROCESS_INFO_KIND = 1,
  QN_PROCESS_CONVENTION_TWO_WORD = 1002,
  QN_PROCESS_CONVENTION_FOUR_WORD = 0,
};

// The layout each side relies on. 32-bit Windows is the host's own, and any
// 32-bit x86 build has it; the 64-bit layout follows from the one rule above.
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

#ifdef __cplusplus
}  // extern "C"
#endif
