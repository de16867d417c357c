// What the reference host knows of a module's objects and their calls: the
// record of a call either way, the pin descriptions, and the object both
// sides share. The audio side's model is in AudioModel.h; the host that
// owns the objects in Host.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qn_sdk2/QNRecords.h"

namespace refhost {

enum class Side : uint8_t { Audio, Gui };

// Which way a call went, and through which entry.
enum class Entry : uint8_t {
  Dispatcher,  // host to module: a record's dispatcher
  Process,     // host to module: the record's process field
  Event,       // host to module: the record's event_handler
  Callback,    // module to host: the host callback
};

struct Call {
  Entry entry = Entry::Callback;
  Side side = Side::Audio;
  int object = -1;  // Object::id(), -1 for a record the host does not know
  int depth = 0;    // how many calls into the module were open around it
  int32_t opcode = 0;
  int32_t index = 0;
  int32_t value = 0;
  intptr_t ptr = 0;
  float opt = 0.0f;
  intptr_t result = 0;
  // GUI_HOST_READ_PIN_VALUE: the bits written into the module's slot;
  // GUI_PIN_VALUE_CHANGED: the slot's bits as the change was reported.
  uint32_t slot = 0;
  // HOST_ADD_EVENT: the event as the module handed it; Entry::Event: the
  // event delivered.
  QNTimedEvent event{};
  // Text opcodes: the text passed either way.
  std::string text;

  bool toHost() const { return entry == Entry::Callback; }
};

struct PinInfo {
  std::string name;
  bool named = false;  // the module gave a non-null name
  int32_t direction = 0;
  int32_t datatype = 0;
  int32_t flags = 0;
  intptr_t moduleVariable = 0;

  // Not a GUI-only pin: the audio side binds it.
  bool onAudioSide() const { return qnPinOnAudioSide(flags) != 0; }
  // A pin of samples, with a buffer on the audio side.
  bool samplePin() const { return datatype == DT_FSAMPLE && onAudioSide(); }
};

// The bytes of a value pin's variable in the module (its `module_variable`),
// by its data type: 0 for a type the host does not write there.
inline std::size_t variableBytes(int32_t datatype) {
  switch (datatype) {
    case DT_INT16: return 2;
    case DT_BOOL: return 1;
    case DT_FLOAT: case DT_INT32: return 4;
    default: return 0;
  }
}

// True when `index` names a described pin of type DT_FLOAT: its slot holds
// a float's bits and a write passes the value in `opt`.
bool isFloatPin(const std::vector<PinInfo>& pins, int32_t index);

class Host;
struct EntryDamage;  // EntryCall.h

class Object {
 public:
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  int id() const { return m_id; }
  Side side() const { return m_side; }
  // False once opcode 1 has deleted the module's object.
  bool alive() const { return m_record != nullptr; }
  void* record() const { return m_record; }
  Host& host() const { return m_host; }

  // Sends an opcode to the record's dispatcher (traced). Opcode 1 ends the
  // object's life: the record is forgotten once the call returns.
  intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // Opcode 1; true when the module answered 1.
  bool close();

 protected:
  Object(Host& host, int id, Side side, void* record)
      : m_host(host), m_id(id), m_side(side), m_record(record) {}
  virtual QNCallback dispatcherEntry() const = 0;

 private:
  friend class Host;
  Host& m_host;
  int m_id;
  Side m_side;
  void* m_record;
};

}  // namespace refhost
