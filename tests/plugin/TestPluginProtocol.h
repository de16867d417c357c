// How the tests drive the SDK test module and how it reports back.
//
// The module reports every hook it runs as a host call with an opcode from
// 900 up (audio side) or 950 up (GUI side), so the hooks appear in the host's
// trace in order with the module's other host calls. Commands reach it
// through audio opcode 12 (value = command) and GUI opcode 2 (ptr = command).
#pragma once

#include <cstdint>

#include "qn_sdk2/QNRecords.h"

extern "C" {
// Extra export: replaces the module's pin list (at most TP_MAX_PINS; names
// are copied). Takes effect for objects' later getPinProperties calls.
typedef void(QN_CDECL* TPSetPinsFn)(const QNPinProperties* pins, int32_t count);
QN_EXPORT void QN_CDECL qnTestSetPins(const QNPinProperties* pins, int32_t count);
// Extra export: makeModule for the bases themselves (type 1: a plain
// QNModule_base, type 2: a plain QNGUI_base), which override no hook.
typedef void*(QN_CDECL* TPMakeBareFn)(int32_t type, QNCallback host, intptr_t host_handle);
QN_EXPORT void* QN_CDECL qnTestMakeBare(int32_t type, QNCallback host, intptr_t host_handle);
}

enum : int32_t { TP_MAX_PINS = 16, TP_NAME_LENGTH = 32 };

// Audio-side reports (host opcodes).
enum : int32_t {
  TP_A_PIN_STATUS = 900,  // index = pin index, value = status seen, ptr = 1 if owner is this
  TP_A_EVENT_TYPE2 = 901,  // index = data1, value = 16-bit datum, ptr = time stamp
  TP_A_OPCODE8 = 902,
  TP_A_OPCODE8_VALUE = 903,  // index = argument
  TP_A_PROCESS_A = 904,
  TP_A_PROCESS_B = 905,
  TP_A_TICK_VIRTUAL = 906,  // ptr = this object's record
  TP_A_TICK_PLAIN = 907,
  TP_A_CLOSE = 908,
  TP_A_DESTROYED = 909,
  TP_A_OPEN = 910,
  // From the copying process function: index = getBlockSize, value =
  // SampleClock, ptr = the bits of pin 0's getSample.
  TP_A_BLOCK = 911,
};

// Audio-side commands: opcode 12 with value = command, index and ptr as noted.
enum : int32_t {
  TP_CMD_PROCESS_A = 1,
  TP_CMD_PROCESS_B = 2,
  TP_CMD_CALL_AT_VIRTUAL = 3,  // index = time stamp
  TP_CMD_CALL_AT_PLAIN = 4,    // index = time stamp
  TP_CMD_ADD_EVENT = 5,        // ptr = QNTimedEvent to schedule (time, type, data1..3)
  TP_CMD_GET_SAMPLE = 6,       // index = pin, ptr = float result
  TP_CMD_TRANSMIT_STATUS = 7,  // index = pin, ptr = TPStatusArgs
  TP_CMD_IS_SET = 8,           // index = pin, ptr = int32 result
  TP_CMD_PUT_VALUE = 9,        // index = pin, ptr = TPPutArgs
  TP_CMD_PIN_STATE = 10,       // index = pin, ptr = TPPinState result
  TP_CMD_PINS = 11,            // ptr = TPPinsState result
  TP_CMD_PROCESS_CODE = 12,    // ptr = TPCodeWords result: code words of process A, B, ticks
  TP_CMD_RATE_AND_SIZE = 13,   // ptr = TPRateAndSize result: getSampleRate, getBlockSize
  TP_CMD_PROCESS_VIRTUAL = 14,  // setProcessFunction with a virtual member function
  TP_CMD_SAMPLES = 15,          // index = pin, ptr = float* result: getSamples
  // A process function that writes twice audio-side pin 0's samples to
  // pin 1's, getBlockSize() of them; index = where it also writes 1.0 to
  // pin 1 (0: nowhere, 1: one past the block, -1: one before it, 2 or more:
  // at that sample of the buffer).
  TP_CMD_PROCESS_COPY = 16,
};

struct TPRateAndSize {
  float sampleRate;
  int32_t blockSize;
};

struct TPStatusArgs {
  uint32_t sampleclock;
  int32_t status;
};

struct TPPutArgs {
  void* ptr;
  int32_t value;
};

struct TPPinState {
  int32_t ownedByThis;  // m_module is this object
  int32_t index;
  int32_t status;
  int32_t datatype;
  void* variable;
  int32_t variableIsStorage;
  uint32_t storageWord;  // low 32 bits of the storage
  void* storagePointer;  // the storage read as a pointer (DT_FSAMPLE)
};

struct TPPinsState {
  int32_t count;  // getPinCount
};

struct TPCodeWords {
  uintptr_t processA;
  uintptr_t processB;
  uintptr_t tickVirtual;
  uintptr_t tickPlain;
};

// GUI-side reports (host opcodes), one per hook.
enum : int32_t {
  TP_G_INITIALISE = 950,  // value = flag
  TP_G_CLOSE = 951,
  TP_G_OPCODE2 = 952,  // index, ptr
  TP_G_OPCODE3 = 953,  // index = x, value = y, ptr, opt
  TP_G_OPCODE4 = 954,
  TP_G_OPCODE5 = 955,
  TP_G_OPCODE8 = 956,  // ptr
  TP_G_OPCODE9 = 957,  // ptr
  TP_G_OPCODE10 = 958,
  TP_G_OPCODE11 = 959,  // index
  TP_G_OPCODE12 = 960,  // index
  TP_G_OPCODE6 = 961,   // index = value argument, value = index argument, ptr
  TP_G_PIN_CHANGED = 962,  // index = accessor index after a getPin, value = 1 if owner is this
  TP_G_DESTROYED = 963,
};

// GUI-side accessor commands: opcode 2 with ptr = TPGuiCommand.
enum : int32_t {
  TP_GUI_GET_INT = 1,
  TP_GUI_GET_FLOAT = 2,
  TP_GUI_SET_INT = 3,
  TP_GUI_SET_FLOAT = 4,
  TP_GUI_GET_TEXT = 5,
  TP_GUI_SET_TEXT = 6,
  TP_GUI_GET_WIDE_TEXT = 7,
  TP_GUI_CALL8 = 8,    // a = pin, b = intValue, p = text
  TP_GUI_CALL18 = 9,   // p = text
  TP_GUI_CALL19 = 10,  // p = text
  TP_GUI_CALL20 = 11,  // p = text; intResult = answer
  TP_GUI_GET_PIN_TWICE = 12,  // getPin(pin), getPin(intValue): intResult/second = both indices
  TP_GUI_ANSWER10 = 13,       // onGuiOpcode10 answers intValue != 0 from now on
};

struct TPGuiCommand {
  int32_t op;
  int32_t pin;
  int32_t intValue;
  float floatValue;
  const char* text;
  int32_t intResult;
  int32_t secondResult;
  float floatResult;
  int32_t length;  // characters in textResult or wideResult
  char textResult[64];
  char16_t wideResult[64];
  void* ownerFirst;   // GET_PIN_TWICE: owners of both references
  void* ownerSecond;
};
