// A module built from the host interface alone, for testing that interface
// through a loaded library: its pin list is set by the tests, and every hook
// reports itself to the host.
#include <cstring>

#include "TestPluginProtocol.h"
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModule_base.h"
#include "qn_sdk2/QNPin.h"

namespace {

// Shared by all objects made from this loaded library: qnTestSetPins fills it and getPinProperties
// reads it, so a new list also reaches objects that already exist.
QNPinProperties g_pins[TP_MAX_PINS];
// Backing store for the names in g_pins, so the caller's strings need not outlive qnTestSetPins.
char g_names[TP_MAX_PINS][TP_NAME_LENGTH];
int32_t g_pinCount = 0;

// Carries a 32-bit value in a host call's pointer argument. Going through uintptr_t zero-extends
// it where pointers are wider; the receiver converts it back and must not dereference it.
void* asPointer(uint32_t word) { return reinterpret_cast<void*>(static_cast<uintptr_t>(word)); }

class TestModule : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;
  ~TestModule() override { callHost(TP_A_DESTROYED); }

  bool getPinProperties(int32_t index, QNPinProperties* properties) override {
    // The unsigned comparison rejects negative indices too: -1 becomes 4294967295, which is above
    // any count up to 16.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_pinCount)) return false;
    const QNPinProperties& pin = g_pins[index];
    properties->direction = pin.direction;
    properties->datatype = pin.datatype;
    properties->name = pin.name;
    properties->flags = pin.flags;
    // The listed pointer serves only as a flag. The list is shared and cannot name an object's
    // member, so a non-null entry is replaced by this object's own m_variable; with null the
    // caller's field is left as it was.
    if (pin.module_variable != nullptr) properties->module_variable = &m_variable;
    return true;
  }

  void open() override {
    // Reported before the base runs, so in the trace it precedes any host call the base's open
    // makes.
    callHost(TP_A_OPEN);
    QNModule_base::open();
  }
  void close() override { callHost(TP_A_CLOSE); }

  void onPinStatusChange(QNPin* pin) override {
    callHost(TP_A_PIN_STATUS, pin->getIndex(), pin->getStatus(),
             asPointer(pin->getModule() == this ? 1u : 0u));
  }
  void onOpcode8() override { callHost(TP_A_OPCODE8); }
  void onOpcode8Value(int32_t index) override { callHost(TP_A_OPCODE8_VALUE, index); }
  void onEventType2(uint32_t time_stamp, int32_t data1, int16_t data2) override {
    callHost(TP_A_EVENT_TYPE2, data1, data2, asPointer(time_stamp));
  }

  // Runs one test command inside the host's call. Results are written through ptr before
  // returning, so the test can read them at once. The cast of ptr depends on the command alone and
  // is not checked: the sender must pass the type that the protocol header lists for it.
  void onOpcode12(int32_t value, int32_t index, void* ptr) override {
    switch (value) {
      case TP_CMD_PROCESS_A:
        setProcessFunction(&TestModule::processA);
        break;
      case TP_CMD_PROCESS_B:
        setProcessFunction(&TestModule::processB);
        break;
      case TP_CMD_PROCESS_VIRTUAL:
        setProcessFunction(&TestModule::tickVirtual);
        break;
      case TP_CMD_PROCESS_COPY:
        // Stored before the process function is installed, so its first block already sees the
        // chosen stray position.
        m_stray = index;
        setProcessFunction(&TestModule::processCopy);
        break;
      case TP_CMD_SAMPLES:
        *static_cast<float**>(ptr) = getPin(index)->getSamples();
        break;
      case TP_CMD_CALL_AT_VIRTUAL:
        // Time stamps travel in the signed index; the cast restores the upper half of the range,
        // so -1 means 4294967295.
        callAt(static_cast<uint32_t>(index), &TestModule::tickVirtual);
        break;
      case TP_CMD_CALL_AT_PLAIN:
        callAt(static_cast<uint32_t>(index), &TestModule::tickPlain);
        break;
      case TP_CMD_ADD_EVENT: {
        const auto* e = static_cast<const QNTimedEvent*>(ptr);
        addEvent(e->time_stamp, e->event_type, e->data1, e->data2, e->data3);
        break;
      }
      case TP_CMD_GET_SAMPLE:
        *static_cast<float*>(ptr) = getPin(index)->getSample();
        break;
      case TP_CMD_TRANSMIT_STATUS: {
        const auto* args = static_cast<const TPStatusArgs*>(ptr);
        getPin(index)->transmitStatus(args->sampleclock, args->status);
        break;
      }
      case TP_CMD_IS_SET:
        *static_cast<int32_t*>(ptr) = getPin(index)->isSet() ? 1 : 0;
        break;
      case TP_CMD_PUT_VALUE: {
        const auto* args = static_cast<const TPPutArgs*>(ptr);
        getPin(index)->putValue(args->ptr, args->value);
        break;
      }
      case TP_CMD_PIN_STATE: {
        QNPin* pin = getPin(index);
        auto* state = static_cast<TPPinState*>(ptr);
        state->ownedByThis = pin->getModule() == this ? 1 : 0;
        state->index = pin->getIndex();
        state->status = pin->getStatus();
        state->datatype = pin->getDatatype();
        state->variable = pin->getVariable();
        state->variableIsStorage = pin->getVariable() == pin->getStorage() ? 1 : 0;
        // The same storage is read twice, as a 32-bit word and at pointer width, because what it
        // holds depends on the pin's datatype. Copying bytes avoids reading it through a wrongly
        // typed pointer.
        std::memcpy(&state->storageWord, pin->getStorage(), sizeof state->storageWord);
        std::memcpy(&state->storagePointer, pin->getStorage(), sizeof state->storagePointer);
        break;
      }
      case TP_CMD_PINS: {
        auto* state = static_cast<TPPinsState*>(ptr);
        state->count = getPinCount();
        break;
      }
      case TP_CMD_RATE_AND_SIZE: {
        auto* answer = static_cast<TPRateAndSize*>(ptr);
        answer->sampleRate = getSampleRate();
        answer->blockSize = getBlockSize();
        break;
      }
      case TP_CMD_PROCESS_CODE: {
        auto* words = static_cast<TPCodeWords*>(ptr);
        // The cast turns a member of this class into the base's process function type, from which
        // qnWordsOf takes the code word.
        words->processA = qnWordsOf(static_cast<QNProcessFunction>(&TestModule::processA)).code;
        words->processB = qnWordsOf(static_cast<QNProcessFunction>(&TestModule::processB)).code;
        words->tickVirtual = qnWordsOf(static_cast<QNProcessFunction>(&TestModule::tickVirtual)).code;
        words->tickPlain = qnWordsOf(static_cast<QNProcessFunction>(&TestModule::tickPlain)).code;
        break;
      }
      default:
        break;
    }
  }

  void QN_CDECL processA() { callHost(TP_A_PROCESS_A); }
  void QN_CDECL processB() { callHost(TP_A_PROCESS_B); }
  virtual void QN_CDECL tickVirtual() { callHost(TP_A_TICK_VIRTUAL, 0, 0, getRecord()); }
  void QN_CDECL tickPlain() { callHost(TP_A_TICK_PLAIN); }
  void QN_CDECL processCopy() {
    const int32_t n = getBlockSize();
    // getSample reads the block's first sample: the buffer starts at the clock.
    const float first = getPin(0)->getSample();
    uint32_t bits;
    std::memcpy(&bits, &first, sizeof bits);
    callHost(TP_A_BLOCK, n, static_cast<int32_t>(SampleClock()), asPointer(bits));
    const float* in = getPin(0)->getSamples();
    float* out = getPin(1)->getSamples();
    if (in == nullptr || out == nullptr) return;
    for (int32_t k = 0; k < n; ++k) out[k] = 2.0f * in[k];
    if (m_stray == 1) out[n] = 1.0f;
    if (m_stray == -1) out[-1] = 1.0f;
    if (m_stray >= 2) out[m_stray] = 1.0f;
  }

 private:
  // Shared by all of this object's pins whose list entry has a non-null variable.
  int32_t m_variable = 0;
  int32_t m_stray = 0;
};

// Built both ways, so the GUI tests cover both dispatcher entries: a final
// class gets makeModule's entry for final classes, the other the base's.
#if QN_TEST_GUI_FINAL
#  define QN_TEST_GUI_FINAL_SPECIFIER final
#else
#  define QN_TEST_GUI_FINAL_SPECIFIER
#endif

// Reports each hook to the host and runs accessor commands sent through opcode 2. A command's
// results go back in the command structure itself.
class TestGui QN_TEST_GUI_FINAL_SPECIFIER : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
  ~TestGui() override { callHost(TP_G_DESTROYED); }

  void initialise(bool flag) override { callHost(TP_G_INITIALISE, 0, flag ? 1 : 0); }
  void close() override { callHost(TP_G_CLOSE); }
  void onGuiOpcode2(int32_t index, void* ptr) override {
    callHost(TP_G_OPCODE2, index, 0, ptr);
    // Run after the report, so the command's own host calls follow it in the trace. A null ptr is
    // only reported.
    if (ptr != nullptr) run(*static_cast<TPGuiCommand*>(ptr));
  }
  void onGuiOpcode3(void* ptr, float opt, QNPoint p) override { callHost(TP_G_OPCODE3, p.x, p.y, ptr, opt); }
  void onGuiOpcode4(void* ptr, float opt, QNPoint p) override { callHost(TP_G_OPCODE4, p.x, p.y, ptr, opt); }
  void onGuiOpcode5(void* ptr, float opt, QNPoint p) override { callHost(TP_G_OPCODE5, p.x, p.y, ptr, opt); }
  void onGuiOpcode8(void* ptr) override { callHost(TP_G_OPCODE8, 0, 0, ptr); }
  void onGuiOpcode9(void* ptr) override { callHost(TP_G_OPCODE9, 0, 0, ptr); }
  bool onGuiOpcode10() override {
    callHost(TP_G_OPCODE10);
    return m_answer10;
  }
  void onGuiOpcode11(int32_t index) override { callHost(TP_G_OPCODE11, index); }
  void onGuiOpcode12(int32_t index) override { callHost(TP_G_OPCODE12, index); }
  void onGuiOpcode6(int32_t value, int32_t index, void* ptr) override {
    // The hook's first argument goes out in the index position and its second in the value
    // position, so the trace shows them in the order received.
    callHost(TP_G_OPCODE6, value, index, ptr);
  }
  void onGuiPinValueChanged(QNGuiPin& pin) override {
    // The argument is this call's own accessor: re-aiming the shared one
    // must not move it.
    getPin(pin.getIndex() + 1000);
    // For pin 3 the shared accessor now points at 1003, yet the report must still say 3.
    callHost(TP_G_PIN_CHANGED, pin.getIndex(), pin.getOwner() == this ? 1 : 0);
  }

 private:
  // Works on the caller's structure in place; fields that a command does not use keep their
  // values.
  void run(TPGuiCommand& c) {
    switch (c.op) {
      case TP_GUI_GET_INT:
        c.intResult = getPin(c.pin).getValueInt();
        break;
      case TP_GUI_GET_FLOAT:
        c.floatResult = getPin(c.pin).getValueFloat();
        break;
      case TP_GUI_SET_INT:
        getPin(c.pin).setValueInt(c.intValue);
        break;
      case TP_GUI_SET_FLOAT:
        getPin(c.pin).setValueFloat(c.floatValue);
        break;
      case TP_GUI_GET_TEXT: {
        // Held in a local so that the characters stay valid until they are copied.
        const QNText text = getPin(c.pin).getValueText();
        c.length = static_cast<int32_t>(text.size());
        // Copies at most 63 characters and never touches the last byte, so a longer text is
        // terminated only if the caller zeroed the buffer. The length above is the full one, even
        // when the copy is cut.
        std::strncpy(c.textResult, text.c_str(), sizeof c.textResult - 1);
        break;
      }
      case TP_GUI_SET_TEXT:
        getPin(c.pin).setValueText(c.text);
        break;
      case TP_GUI_GET_WIDE_TEXT: {
        const QNWideText text = getPin(c.pin).getValueWideText();
        c.length = static_cast<int32_t>(text.size());
        // Stops at 63 units and writes no terminator, so the caller must zero the buffer. A text
        // of 100 units fills elements 0 to 62 while length says 100.
        for (std::size_t i = 0; i < text.size() && i < 63; ++i) c.wideResult[i] = text[i];
        break;
      }
      case TP_GUI_CALL8:
        callHost8(c.pin, c.intValue, const_cast<char*>(c.text));
        break;
      case TP_GUI_CALL18:
        callHost18(const_cast<char*>(c.text));
        break;
      case TP_GUI_CALL19:
        callHost19(const_cast<char*>(c.text));
        break;
      case TP_GUI_CALL20:
        c.intResult = callHost20(const_cast<char*>(c.text)) ? 1 : 0;
        break;
      case TP_GUI_GET_PIN_TWICE: {
        // Both references are taken before either is read. If they shared one accessor, asking for
        // pins 2 and 5 would give 5 twice.
        QNGuiPin& first = getPin(c.pin);
        QNGuiPin& second = getPin(c.intValue);
        c.intResult = first.getIndex();
        c.secondResult = second.getIndex();
        c.ownerFirst = first.getOwner();
        c.ownerSecond = second.getOwner();
        break;
      }
      case TP_GUI_ANSWER10:
        // Stays in force for this object until the next such command; before the first one the
        // answer is false.
        m_answer10 = c.intValue != 0;
        break;
      default:
        break;
    }
  }

  bool m_answer10 = false;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* properties) {
  // The library holds one module, at index 0; for other indices the structure is left untouched.
  if (index != 0) return 0;
  properties->name = "SDK test module";
  properties->id = "SDK test module";
  properties->about = "Drives the host interface for its tests";
  properties->flags2 = 256;
  properties->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle) {
  return qnMakeModule<TestModule, TestGui>(index, type, host, host_handle);
}

// Replaces the whole list. The count is clamped, so 20 stores 16 pins and -3 empties the list;
// pins is not read when the count is zero or less.
QN_EXPORT void QN_CDECL qnTestSetPins(const QNPinProperties* pins, int32_t count) {
  if (count < 0) count = 0;
  if (count > TP_MAX_PINS) count = TP_MAX_PINS;
  for (int32_t i = 0; i < count; ++i) {
    g_pins[i] = pins[i];
    g_names[i][0] = '\0';
    if (pins[i].name != nullptr) {
      // Keeps at most 31 characters. strncpy adds no terminator when it cuts a name, hence the
      // explicit zero in the last byte.
      std::strncpy(g_names[i], pins[i].name, TP_NAME_LENGTH - 1);
      g_names[i][TP_NAME_LENGTH - 1] = '\0';
      // The structure copy still points at the caller's string, so it is redirected to the copy. A
      // null name stays null.
      g_pins[i].name = g_names[i];
    }
  }
  g_pinCount = count;
}

// Makes a base object without the test hooks, so tests can see the default behaviour. Types other
// than audio and GUI give null.
QN_EXPORT void* QN_CDECL qnTestMakeBare(int32_t type, QNCallback host, intptr_t host_handle) {
  if (type == QN_OBJECT_AUDIO) {
    auto* object = new QNModule_base(host, host_handle);
    // The host works with the record, not the C++ object, so that is what is returned. Nothing
    // here keeps or frees the object.
    return object != nullptr ? object->getRecord() : nullptr;
  }
  if (type == QN_OBJECT_GUI) {
    auto* object = new QNGUI_base(host, host_handle);
    return object != nullptr ? object->getRecord() : nullptr;
  }
  return nullptr;
}

}  // extern "C"
