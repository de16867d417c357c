/*
 * Carries host calls into an audio-side object and the object's requests back out. The constructor
 * fills a record with plain entry functions; the dispatcher and event entries recover the object
 * and make a virtual call, while the process entry is a bare code word that the host calls
 * directly. Opening allocates the pin array and binds it from the module's descriptions, and
 * events then reach pins by their index in that array. Requests to the host pass through callHost,
 * which answers 0 without a callback. Pins exist only between open and the destructor, which runs
 * when the close opcode deletes the object.
 */
#include "QNModule_base.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QNAssert.h"
#include "QNPin.h"

namespace {

// The library's one process-info record, rewritten on every opcode 13: the
// host copies what it needs before asking again.
QNProcessInfo g_processInfo;

// Record entries. The host calls them with the record (dispatcher) or the
// object (event_handler); each recovers the object and makes one virtual call.
intptr_t QN_CDECL dispatcherEntry(void* record, int32_t opcode, int32_t index, int32_t value,
                                  void* ptr, float opt) noexcept {
  auto* object = static_cast<QNModule_base*>(static_cast<QNModStruct*>(record)->object);
  return object->dispatcher(opcode, index, value, ptr, opt);
}

void QN_CDECL eventHandlerEntry(void* object, QNTimedEvent* e) noexcept {
  static_cast<QNModule_base*>(object)->handleEvent(e);
}

// Sign-extends by arithmetic, so the final cast is always in range: 0x0001FFFF gives 65535, which
// becomes -1, and 0x8000 becomes -32768.
int16_t low16(int32_t word) {
  const int32_t low = word & 0xFFFF;
  return static_cast<int16_t>(low >= 0x8000 ? low - 0x10000 : low);
}

}  // namespace

QNModule_base::QNModule_base(QNCallback host, intptr_t host_handle) noexcept
    : qnaudioMaster(host),
      m_pins(nullptr),
      m_pinCount(0),
      m_processFunction(qnStore(&QNModule_base::doNothing)) {
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = QN_MOD_MAGIC;
  m_record.version = QN_RECORD_VERSION;
  m_record.host_handle = host_handle;
  // Stored as a QNModule_base pointer, the exact type the entries cast back to from void*. Storing
  // a derived class's address could give another value under multiple inheritance.
  m_record.object = this;
  m_record.dispatcher = &dispatcherEntry;
  // doNothing is not virtual, so its word is a callable address and the host has a valid process
  // entry before open installs a real one.
  m_record.process = reinterpret_cast<QNProcessEntry>(qnCodeWord(m_processFunction));
  m_record.event_handler = &eventHandlerEntry;
  m_record.sample_rate = QN_DEFAULT_SAMPLE_RATE;
  m_record.block_size = QN_DEFAULT_BLOCK_SIZE;
}

QNModule_base::~QNModule_base() { releasePins(); }

// Because this operator is noexcept, a new-expression checks its result: on null it skips the
// constructor and yields null.
void* QNModule_base::operator new(std::size_t size) noexcept { return std::malloc(size); }
void QNModule_base::operator delete(void* p) noexcept { std::free(p); }

void QNModule_base::onPinStatusChange(QNPin*) {}

void QNModule_base::handleEvent(QNTimedEvent* e) {
  QN_ASSERT(e->time_stamp == SampleClock(), QN_SOURCE_MODULE_BASE, 276);
  switch (e->event_type) {
    case EV_PIN_STATUS: {
      QN_ASSERT(m_pins != 0, QN_SOURCE_MODULE_BASE, 150);
      // A pin that open created but did not bind has no module to tell; an index
      // past the array names no pin at all.
      if (e->data3 < 0 || e->data3 >= m_pinCount) break;
      // The range check above ran on the full-width data3, so this narrowing cannot turn a large
      // value into a valid index.
      QNPin* pin = getPin(static_cast<int32_t>(e->data3));
      if (pin->getModule() != nullptr) pin->onStatusChange(e->data1);
      break;
    }
    case EV_TYPE2:
      onEventType2(e->time_stamp, e->data1, low16(e->data2));
      break;
    case EV_CALL_FUNCTION: {
      // Only the code word travelled in data3, and the pointer is rebuilt with adjustment 0.
      // Calling through a member pointer also resolves a virtual function's table offset, so such
      // targets work here although they cannot be process functions.
      const QNProcessFunction f = qnFromCodeWord(static_cast<uintptr_t>(e->data3));
      (this->*f)();
      break;
    }
    default:
      break;
  }
}

intptr_t QNModule_base::dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                   float opt) {
  switch (static_cast<uint32_t>(opcode)) {
    case MOD_OPEN:
      open();
      return 0;
    case MOD_CLOSE:
      // close runs while the derived object is still whole, so an override can use its members and
      // pins. After the delete nothing may touch the object; the answer is a constant.
      close();
      delete this;
      return 1;
    case MOD_SAMPLE_RATE:
      setSampleRate(opt);
      return 0;
    case MOD_BLOCK_SIZE:
      setBlockSize(value);
      return 0;
    case MOD_GET_PIN_PROPERTIES: {
      // Unlike queryPinProperties, this does not clear the caller's record first, so fields the
      // module leaves alone keep the host's contents.
      const bool described = getPinProperties(index, static_cast<QNPinProperties*>(ptr));
      QN_ASSERT((((QNPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((QNPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || ((QNPinProperties*)ptr)->direction == DR_OUT || ( ( (QNPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0,  // NOLINT
                QN_SOURCE_MODULE_BASE, 80);
      return described ? 1 : 0;
    }
    case MOD_OPCODE_7:
      QN_ASSERT(false, QN_SOURCE_MODULE_BASE, 99);
      return 0;
    case MOD_OPCODE_8:
      onOpcode8();
      if (index > 0) onOpcode8Value(index);
      return 0;
    case MOD_OPCODE_10:
      QN_ASSERT(false, QN_SOURCE_MODULE_BASE, 119);
      return 0;
    case MOD_OPCODE_12:
      // The hook takes value before index, the reverse of the dispatcher's own order.
      onOpcode12(value, index, ptr);
      return 0;
    case MOD_GET_PROCESS_INFO:
      return reinterpret_cast<intptr_t>(getProcessInfo());
    default:
      return 0;
  }
}

void QNModule_base::open() {
  // A second open starts over instead of leaking the first set of pins.
  releasePins();

  const int32_t n = static_cast<int32_t>(callHost(HOST_PIN_COUNT));
  // A count of zero or less, or one whose byte size would overflow, leaves the array null and the
  // pin count 0.
  if (n > 0 && static_cast<std::size_t>(n) <= SIZE_MAX / sizeof(QNPin)) {
    void* raw = std::malloc(static_cast<std::size_t>(n) * sizeof(QNPin));
    if (raw != nullptr) {
      m_pins = static_cast<QNPin*>(raw);
      for (int32_t k = 0; k < n; ++k) new (&m_pins[k]) QNPin();
      m_pinCount = n;
    }
  }
  // Without an array (no pins counted, or no memory) no pin is bound.
  const int32_t count = m_pinCount;

  QNPinProperties properties;
  int32_t i = 0;
  int32_t j = 0;
  // i walks all descriptions, j only the audio-side pins. With descriptions audio, GUI, audio and
  // a host count of 2, i = 0 binds pin 0, i = 1 is skipped and i = 2 binds pin 1. The query comes
  // before the test of j, so properties may already describe the pin after the last one used,
  // which is why i - 1 is asked for again.
  while (i < INT32_MAX && queryPinProperties(i, &properties) && j < count) {
    if (qnPinOnAudioSide(properties.flags)) {
      m_pins[j].setup(this, j, properties.datatype, properties.module_variable);
      ++j;
    }
    ++i;
  }

  // The last description may stand for all pins the host counts beyond it.
  queryPinProperties(i - 1, &properties);
  if (qnPinOnAudioSide(properties.flags) && (properties.flags & IO_REPEATING) != 0) {
    // If the host counts 5 pins and the second and last description repeats, pins 2 to 4 are bound
    // here with its data type. They get no module variable, so they do not share one.
    for (; j < count; ++j) m_pins[j].setup(this, j, properties.datatype, nullptr);
  }
}

void QNModule_base::close() {}
void QNModule_base::reservedHook(int32_t, int32_t) {}
void QNModule_base::setSampleRate(float rate) { m_record.sample_rate = rate; }
void QNModule_base::setBlockSize(int32_t size) { m_record.block_size = size; }
float QNModule_base::getSampleRate() { return m_record.sample_rate; }
int32_t QNModule_base::getBlockSize() { return m_record.block_size; }
bool QNModule_base::getPinProperties(int32_t, QNPinProperties*) { return false; }
bool QNModule_base::reservedQueryA(int32_t) { return false; }
bool QNModule_base::reservedQueryB(int32_t) { return false; }
void QNModule_base::onOpcode8() {}
void QNModule_base::onOpcode8Value(int32_t) {}
void QNModule_base::onEventType2(uint32_t, int32_t, int16_t) {}
void QNModule_base::onOpcode12(int32_t, int32_t, void*) {}

intptr_t QNModule_base::callHost(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                 float opt) {
  if (qnaudioMaster == nullptr) return 0;
  return qnaudioMaster(&m_record, opcode, index, value, ptr, opt);
}

uint32_t QNModule_base::SampleClock() {
  return static_cast<uint32_t>(callHost(HOST_SAMPLE_CLOCK));
}

QNPin* QNModule_base::getPin(int32_t index) {
  QN_ASSERT(m_pins != 0, QN_SOURCE_MODULE_BASE, 150);
  return m_pins + index;
}

QNPin* QNModule_base::findPin(int32_t index) {
  return index >= 0 && index < m_pinCount ? m_pins + index : nullptr;
}

bool QNModule_base::queryPinProperties(int32_t index, QNPinProperties* properties) {
  // A module that never writes module_variable thus leaves it null, and setup then gives the pin
  // its own storage.
  std::memset(properties, 0, sizeof *properties);
  return getPinProperties(index, properties);
}

void QNModule_base::installProcessFunction(QNProcessFunction f) {
  // The host calls the record's word directly: a virtual function's word is
  // a table offset, not code. Refused, keeping the function installed.
  QN_ASSERT_TEXT(!qnIsVirtual(f), "process function is not virtual", QN_SOURCE_MODULE_BASE, 360);
  if (qnIsVirtual(f)) return;
  const QNStoredProcessFunction stored = qnStore(f);
  // Reinstalling the current function returns early, so the host is notified only of real changes.
  if (qnSameFunction(stored, m_processFunction)) return;
  m_processFunction = stored;
  // The record must hold the new word before the host is told, since it may read the record during
  // that call.
  m_record.process = reinterpret_cast<QNProcessEntry>(qnCodeWord(stored));
  callHost(HOST_PROCESS_CHANGED);
}

void QNModule_base::addEvent(uint32_t p_time_stamp, int32_t event_type, int32_t data1,
                             int32_t data2, intptr_t data3) {
  QN_ASSERT_TEXT(qnClockAtOrAfter(p_time_stamp, SampleClock()), "p_time_stamp >= SampleClock()",
                 QN_SOURCE_MODULE_BASE, 340);
  // Lives for the call only: the host keeps its own copy.
  QNTimedEvent event{p_time_stamp, event_type, data1, data2, data3, 0};
  callHost(HOST_ADD_EVENT, 0, 0, &event);
}

void QNModule_base::scheduleCall(uint32_t time_stamp, QNProcessFunction f) {
  // The adjustment word is dropped here, and handleEvent assumes 0 when it rebuilds the pointer.
  addEvent(time_stamp, EV_CALL_FUNCTION, 0, 0, static_cast<intptr_t>(qnWordsOf(f).code));
}

QNProcessInfo* QNModule_base::getProcessInfo() {
  g_processInfo.kind = QN_PROCESS_INFO_KIND;
  g_processInfo.size = static_cast<int32_t>(sizeof m_processFunction);
  // Points at the live member, so a later installation shows through the same address. Size and
  // convention tell the host its layout: on 32-bit builds, 8 bytes for form 2 and 16 for form 4.
  g_processInfo.location = &m_processFunction;
  g_processInfo.convention = QN_PROCESS_CONVENTION;
  return &g_processInfo;
}

void QN_CDECL QNModule_base::doNothing() {}

// Shared by open and the destructor. Resetting the pointer and count makes a repeated call
// harmless and lets open start afresh. The pins were built by placement new in malloc memory, so
// they are destroyed one by one before the block is freed.
void QNModule_base::releasePins() {
  if (m_pins == nullptr) return;
  // Every element is a QNPin itself (open made them so): its destructor
  // needs no virtual call.
  for (int32_t k = m_pinCount; k-- > 0;) m_pins[k].QNPin::~QNPin();
  std::free(m_pins);
  m_pins = nullptr;
  m_pinCount = 0;
}
