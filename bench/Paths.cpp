#include "Paths.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "dblclk_reset/DblClkIdentity.h"
#include "float_increment/FloatIncrementIdentity.h"
#include "refhost/Bits.h"
#include "refhost/Library.h"

namespace qnbench {
namespace {

uint32_t g_slots[16];
int32_t g_pinCountAnswer = 0;

intptr_t QN_CDECL recordingCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                    float opt) {
  minimalCallback(record, opcode, index, value, ptr, opt);
  uint32_t answer = 0;
  if (opcode == GUI_HOST_READ_PIN_VALUE && ptr != nullptr) std::memcpy(&answer, ptr, sizeof answer);
  recordedRequests().push_back(Request{opcode, index, value, refhost::floatBits(opt), answer});
  return 0;
}

QNCallback callbackOf(Callback which) {
  switch (which) {
    case Callback::Minimal: return &minimalCallback;
    case Callback::Recording: return &recordingCallback;
    case Callback::Reference: break;
  }
  return &refhost::Host::callback;
}

void setSlot(int32_t pin, float f) { g_slots[pin & 15] = refhost::floatBits(f); }
void setSlot(int32_t pin, int32_t i) { g_slots[pin & 15] = refhost::intBits(i); }

// The module a path stands for, whose pins its host knows on every side:
// the floor describes no pins of its own, and its requests name the
// module's (set by makePath around making a path).
const char* g_module = nullptr;

// What every path holds: the library, and a host for the reference callback.
struct Fixture {
  Fixture(const std::string& directory, const char* file, Callback which)
      : callback(callbackOf(which)) {
    std::string error;
    library = refhost::Library::load(directory + file, error);
    if (library) {
      host = std::make_unique<refhost::Host>(*library);
      host->setTracing(false);
      if (g_module != nullptr && std::strcmp(g_module, file) != 0)
        if (std::unique_ptr<refhost::Library> module = refhost::Library::load(directory + g_module, error))
          host->takePins(refhost::Host(*module).pins());
    }
  }
  // A GUI object whose host calls the chosen callback answers: registered
  // with the host for the reference callback, bare for the others.
  void* makeGui() {
    if (bare()) return library->makeModule(0, QN_OBJECT_GUI, callback, 0);
    gui = host->createGui();
    return gui != nullptr ? gui->record() : nullptr;
  }
  void* makeAudio() {
    if (bare()) return library->makeModule(0, QN_OBJECT_AUDIO, callback, 0);
    audio = host->createAudio();
    return audio != nullptr ? audio->record() : nullptr;
  }
  void set(int32_t pin, float f) {
    setSlot(pin, f);
    if (gui != nullptr) gui->setFloat(pin, f);
  }
  void set(int32_t pin, int32_t i) {
    setSlot(pin, i);
    if (gui != nullptr) gui->setInt(pin, i);
  }
  uint32_t readBits(void* record, int32_t pin) {
    uint32_t bits = 0;
    callback(record, GUI_HOST_READ_PIN_VALUE, pin, 0, &bits, 0.0f);
    return bits;
  }
  float read(void* record, int32_t pin) { return refhost::bitsAsFloat(readBits(record, pin)); }
  int32_t readInt(void* record, int32_t pin) { return refhost::bitsAsInt(readBits(record, pin)); }
  void write(void* record, int32_t pin, float v) {
    callback(record, GUI_HOST_WRITE_PIN_VALUE, pin, 0, nullptr, v);
  }

  bool bare() const { return callback != &refhost::Host::callback; }

  QNCallback callback;
  std::unique_ptr<refhost::Library> library;
  std::unique_ptr<refhost::Host> host;
  refhost::GuiObject* gui = nullptr;
  refhost::AudioObject* audio = nullptr;
};

// ---- the baselines' own copies of the modules' work ----------------------
//
// Each is the module's GUI logic for one reported pin change, written as a
// plain function that the host calls directly and that calls the callback
// directly. It does what the module's hook does with the report (the
// re-entrancy guard, telling the pins apart), and is never inlined into its
// caller: no host can inline a module. Its helpers (clock, key, random
// number) may be inlined into it, as link-time optimisation inlines the
// module's platform layer into the module.

int16_t keyState(int32_t) { return 0; }
float randomValue() { return static_cast<float>(std::rand() % 1000) / 1000.0f; }

struct DirectDoubleClick {
  int32_t currentTime = 0, lastClickTime = 0, clickCount = 0;
  __attribute__((noinline)) void pinChanged(Fixture& f, void* record, int32_t index) {
    if (index == 0) {
      press(f, record);
    } else if (index == 4) {
      f.write(record, 3, f.read(record, 1));
    } else if (index == 5) {
      if (f.readInt(record, 5) == 0) f.write(record, 3, randomValue());
    }
  }
  void press(Fixture& f, void* record) {
    if (f.readInt(record, 0) != 1) return;
    currentTime = monotonicMs();
    const float raw = f.read(record, 2);
    const int32_t interval = raw >= -2147483648.0f && raw < 2147483648.0f ? static_cast<int32_t>(raw) : INT32_MIN;
    const uint32_t d = static_cast<uint32_t>(currentTime) - static_cast<uint32_t>(lastClickTime);
    const int32_t diff = d <= INT32_MAX ? static_cast<int32_t>(d) : -static_cast<int32_t>(~d) - 1;
    if (diff > interval || clickCount <= 0) {
      lastClickTime = currentTime;
      if (clickCount < INT32_MAX) ++clickCount;
      return;
    }
    keyState(0x11);
    const bool control = keyState(0x11) != 0;
    const float x = control ? randomValue() : f.read(record, 1);
    f.write(record, 3, x);
    lastClickTime = currentTime;
  }
};

struct DirectCounter {
  float value = 0, min = 0, max = 0;
  int32_t wrap = 0, busy = 0;
  __attribute__((noinline)) void pinChanged(Fixture& f, void* record, int32_t index) {
    if (busy > 0) return;
    ++busy;
    switch (index) {
      case 0:
        if (f.readInt(record, 0) == 0) step(f, record, 1.0);
        break;
      case 1:
        if (f.readInt(record, 1) == 0) step(f, record, -1.0);
        break;
      case 2: {
        const float m = f.read(record, 2);
        min = m;
        if (m > value) {
          value = m;
          publish(f, record);
        }
        break;
      }
      case 3: {
        const float m = f.read(record, 3);
        max = m;
        if (m < value) {
          value = m;
          publish(f, record);
        }
        break;
      }
      case 4:
        wrap = f.readInt(record, 4);
        break;
      case 5:
        if (f.readInt(record, 5) == 0) {
          value = min;
          publish(f, record);
        }
        break;
      case 6:
      case 7:
        value = f.read(record, index);
        break;
      default:
        break;
    }
    --busy;
  }
  void publish(Fixture& f, void* record) {
    f.write(record, 6, value);
    f.write(record, 7, value);
  }
  void step(Fixture& f, void* record, double by) {
    const double next = static_cast<double>(value) + by;
    const double span = static_cast<double>(max) - static_cast<double>(min);
    if (by > 0 ? next <= static_cast<double>(max) : next >= static_cast<double>(min)) {
      value = static_cast<float>(next);
    } else if (wrap > 0) {
      if (by > 0 ? value < max : value > min) value = static_cast<float>(next);
      value = static_cast<float>(static_cast<double>(value) - (by > 0 ? span : -span));
    }
    publish(f, record);
  }
};

// ---- paths ---------------------------------------------------------------

class ProcessPath final : public Path {
 public:
  ProcessPath(const std::string& dir, const char* file, bool baseline, Callback cb)
      : m_f(dir, file, cb), m_baseline(baseline) {
    m_record = static_cast<QNModStruct*>(m_f.makeAudio());
    m_record->dispatcher(m_record, MOD_OPEN, 0, 0, nullptr, 0.0f);
  }
  void run() override {
    if (m_baseline) m_f.callback(m_record, HOST_IDLE, 0, 0, nullptr, 0.0f);
    else m_record->process(m_record->object);
  }

 private:
  Fixture m_f;
  bool m_baseline;
  QNModStruct* m_record = nullptr;
};

class DoubleClickPath final : public Path {
 public:
  DoubleClickPath(const std::string& dir, const char* file, bool baseline, Callback cb)
      : m_f(dir, file, cb), m_baseline(baseline) {
    m_record = static_cast<QNGuiStruct*>(m_f.makeGui());
    m_f.set(1, 0.5f);
    m_f.set(2, 200.0f);
    m_f.set(0, int32_t{1});
    run();  // armed: from now on every press completes a double click
  }
  void run() override {
    if (m_baseline) m_direct.pinChanged(m_f, m_record, 0);
    else m_record->dispatcher(m_record, GUI_PIN_VALUE_CHANGED, 0, 0, nullptr, 0.0f);
  }

 private:
  Fixture m_f;
  bool m_baseline;
  QNGuiStruct* m_record = nullptr;
  DirectDoubleClick m_direct;
};

class CounterPath final : public Path {
 public:
  CounterPath(const std::string& dir, const char* file, bool baseline, Callback cb, bool maxChange)
      : m_f(dir, file, cb), m_baseline(baseline), m_maxChange(maxChange) {
    m_record = static_cast<QNGuiStruct*>(m_f.makeGui());
    m_f.set(2, 0.0f);
    m_f.set(3, 1000.0f);
    m_f.set(4, int32_t{1});
    m_f.set(0, int32_t{0});
    m_record->dispatcher(m_record, GUI_INITIALISE, 0, 0, nullptr, 0.0f);
    m_direct.min = 0.0f;
    m_direct.max = 1000.0f;
    m_direct.wrap = 1;
    m_f.set(6, 5.0f);
  }
  void run() override {
    if (!m_maxChange) {
      if (m_baseline) m_direct.pinChanged(m_f, m_record, 0);
      else m_record->dispatcher(m_record, GUI_PIN_VALUE_CHANGED, 0, 0, nullptr, 0.0f);
      return;
    }
    // "Max" drops to one below the value: pulled in and published, every
    // time. Far below 2^24 the floats stay exact; now and then the value
    // comes back up on pin 6 (one event in a million).
    if (m_next < 1.0f) {
      m_f.set(6, 1000000.0f);
      if (m_baseline) m_direct.pinChanged(m_f, m_record, 6);
      else m_record->dispatcher(m_record, GUI_PIN_VALUE_CHANGED, 6, 0, nullptr, 0.0f);
      m_next = 999999.0f;
    }
    m_f.set(3, m_next);
    m_next -= 1.0f;
    if (m_baseline) m_direct.pinChanged(m_f, m_record, 3);
    else m_record->dispatcher(m_record, GUI_PIN_VALUE_CHANGED, 3, 0, nullptr, 0.0f);
  }

 private:
  Fixture m_f;
  bool m_baseline;
  bool m_maxChange;
  float m_next = 0.0f;
  QNGuiStruct* m_record = nullptr;
  DirectCounter m_direct;
};

// How many pins the path's module describes (the module's, also for its
// floor, which describes none): its own answer, asked of an audio object
// through the dispatcher before it is opened.
int32_t describedPins(const std::string& directory, const char* file) {
  std::string error;
  std::unique_ptr<refhost::Library> library = refhost::Library::load(directory + (g_module != nullptr ? g_module : file), error);
  if (!library) return 0;
  void* record = library->makeModule(0, QN_OBJECT_AUDIO, &minimalCallback, 0);
  if (record == nullptr) return 0;
  auto* audio = static_cast<QNModStruct*>(record);
  int32_t n = 0;
  QNPinProperties p;
  for (; n < 4096; ++n) {
    std::memset(&p, 0, sizeof p);
    if (audio->dispatcher(record, MOD_GET_PIN_PROPERTIES, n, 0, &p, 0.0f) == 0) break;
  }
  audio->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
  return n;
}

// Which module's open and initialise a cycle's baseline does, by hand: each
// module's order of requests and GUI set-up, as its row says.
enum class CycleWork { DblClk, Counter };

// Objects made, opened or initialised, and closed, with the host counting
// `pins` audio-side pins (0, the count of both modules' audio sides, or
// every pin they describe, as a host that counts GUI pins too would; -1
// asks for that count of the module itself). Both sides call the callback
// with records the reference host does not know, so it answers both alike
// (a count of 0); the minimal one answers `pins`.
class CyclePath final : public Path {
 public:
  CyclePath(const std::string& dir, const char* file, bool baseline, Callback cb, CycleWork work, bool gui,
            int32_t pins)
      : m_f(dir, file, cb), m_baseline(baseline), m_gui(gui), m_dblclk(work == CycleWork::DblClk),
        m_described(describedPins(dir, file)) {
    setSlot(2, 200.0f);
    setPinCountAnswer(pins < 0 ? m_described : pins);
  }
  // The object as the modules lay it out: a virtual-table pointer, the
  // record, the host callback and the fields; an audio object also the pin
  // array and its count.
  struct DirectPin {
    void* table;
    void* variable;
    void* module;
    int32_t index, status, datatype;
    uint32_t storage;
  };
  struct DirectObject {
    static void* operator new(std::size_t size) { return std::malloc(size); }
    static void operator delete(void* p) { std::free(p); }
    void* table;
    QNModStruct record;
    QNCallback host;
    DirectPin* pins;
    int32_t pinCount;
    float fields[5];
  };
  void run() override {
    if (!m_baseline) {
      void* record = m_f.library->makeModule(0, m_gui ? QN_OBJECT_GUI : QN_OBJECT_AUDIO, m_f.callback, 0);
      auto* dispatcher = m_gui ? static_cast<QNGuiStruct*>(record)->dispatcher : static_cast<QNModStruct*>(record)->dispatcher;
      dispatcher(record, 0, 0, 0, nullptr, 0.0f);
      dispatcher(record, 1, 0, 0, nullptr, 0.0f);
      return;
    }
    direct();
  }

 private:
  // makeModule's work, open's and close's, as direct calls.
  __attribute__((noinline)) void direct() {
    auto* object = new DirectObject();
    if (object == nullptr) return;
    std::memset(&object->record, 0, sizeof object->record);
    object->record.magic = m_gui ? QN_GUI_MAGIC : QN_MOD_MAGIC;
    object->record.version = QN_RECORD_VERSION;
    object->record.object = object;
    object->host = m_f.callback;
    object->pins = nullptr;
    object->pinCount = 0;
    void* record = &object->record;
    QNCallback cb = object->host;
    if (!m_gui) {
      if (m_dblclk) cb(record, HOST_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
      const auto n = static_cast<int32_t>(cb(record, HOST_PIN_COUNT, 0, 0, nullptr, 0.0f));
      if (n > 0) {
        object->pins = static_cast<DirectPin*>(std::malloc(static_cast<std::size_t>(n) * sizeof(DirectPin)));
        for (int32_t k = 0; k < n; ++k) object->pins[k] = DirectPin{this, nullptr, nullptr, 0, 0, 0, 0};
        object->pinCount = n;
      }
      // The set-up asks for descriptions until the count or the list ends,
      // then for the last again; every pin here is a GUI pin, bound to none.
      QNPinProperties p;
      int32_t i = 0;
      while (describe(i, &p) && 0 < object->pinCount) ++i;
      describe(i - 1, &p);
      if (!m_dblclk) cb(record, HOST_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
      for (int32_t k = object->pinCount; k-- > 0;) object->pins[k].table = nullptr;
      std::free(object->pins);
    } else if (m_dblclk) {
      cb(record, GUI_HOST_OPCODE_22, 0, 0, nullptr, 0.0f);
      if (m_f.read(record, 2) == 0.0f) m_f.write(record, 2, 200.0f);
      cb(record, GUI_HOST_OPCODE_22, 0, 0, nullptr, 0.0f);
    } else {
      object->fields[1] = m_f.read(record, 2);
      object->fields[2] = m_f.read(record, 3);
      object->fields[3] = static_cast<float>(m_f.readInt(record, 4));
      m_f.write(record, 6, object->fields[0]);
      m_f.write(record, 7, object->fields[0]);
    }
    delete object;
  }
  // A description of the module's list: cleared, then filled.
  bool describe(int32_t index, QNPinProperties* p) const {
    std::memset(p, 0, sizeof *p);
    if (index < 0 || index >= m_described) return false;
    p->name = "pin";
    p->direction = DR_IN;
    p->datatype = DT_FLOAT;
    p->flags = IO_UI_COMMUNICATION;
    asm volatile("" : : "r"(p) : "memory");
    return true;
  }

  Fixture m_f;
  bool m_baseline, m_gui, m_dblclk;
  int32_t m_described;
};

// The baselines of the two descriptions, in the modules' own words
// (their *Identity.h).
void __attribute__((noinline)) describeDirect(QNModuleProperties* p) {
  p->sdk_version = QN_SDK_VERSION;
  p->name = dblclk::kName;
  p->id = dblclk::kName;
  p->about = dblclk::kAbout;
  p->flags1 = dblclk::kFlags1;
  p->flags2 = dblclk::kFlags2;
}

char g_directIdentifier[128];

// Module's description: its identifier formatted afresh on every call.
void __attribute__((noinline)) describeCounterDirect(QNModuleProperties* p) {
  std::snprintf(g_directIdentifier, sizeof g_directIdentifier, floatinc::kIdFormat, floatinc::kName, floatinc::kVersion);
  p->name = floatinc::kName;
  p->id = g_directIdentifier;
  p->about = floatinc::kAbout;
  p->flags2 = floatinc::kFlags2;
  p->sdk_version = QN_SDK_VERSION;
}

class DescribePath final : public Path {
 public:
  DescribePath(const std::string& dir, const char* file, bool baseline, void (*direct)(QNModuleProperties*))
      : m_f(dir, file, Callback::Minimal), m_baseline(baseline), m_direct(direct) {}
  void run() override {
    if (m_baseline) m_direct(&m_p);
    else m_f.library->getModuleProperties(0, &m_p);
    asm volatile("" : : "r"(&m_p) : "memory");
  }

 private:
  Fixture m_f;
  bool m_baseline;
  void (*m_direct)(QNModuleProperties*);
  QNModuleProperties m_p{};
};

// The example audio module's filter as a plain loop: the same arithmetic on
// the same samples, called directly. Not inlined, as no host inlines a
// module's process function.
struct DirectSmoother {
  float y = 0.0f, last = 0.0f, tau = -1.0f, k = 1.0f, timeMs = 10.0f;
  __attribute__((noinline)) void block(const float* in, float* out, int32_t n, float rate) {
    const float t = timeMs * 0.001f * rate;
    if (t != tau) {
      tau = t;
      k = t < 1.0e-3f ? 1.0f : 1.0f - std::exp(-1.0f / t);
    }
    const float keep = 1.0f - k;
    float v = y;
    for (int32_t i = 0; i < n; ++i) {
      v = keep * v + k * in[i];
      out[i] = v;
    }
    if (std::fabs(v) < 1.0e-20f || !std::isfinite(v)) v = 0.0f;
    y = v;
    last = std::isfinite(in[n - 1]) ? in[n - 1] : 0.0f;
  }
};

// A 1024-sample block of Smoother's filter. Its pins need the reference
// host (buffers, a pin count), whatever callback is asked for; the input
// streams (status 2) and holds a sine.
class SmootherPath final : public Path {
 public:
  SmootherPath(const std::string& dir, bool baseline) : m_f(dir, "Smoother.qnm", Callback::Reference), m_baseline(baseline) {
    if (!m_f.host) return;
    m_audio = m_f.host->createAudio();
    m_audio->open();
    m_audio->deliver(QNTimedEvent{0, EV_PIN_STATUS, 2, 0, 0, 0});
    float* in = m_audio->samples(0);
    for (int32_t i = 0; i < refhost::kBufferLength; ++i) in[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    m_out.assign(1024, 0.0f);
  }
  void run() override {
    if (m_baseline) {
      m_direct.block(m_audio->samples(0), m_out.data(), 1024, 44100.0f);
    } else {
      QNModStruct* record = m_audio->audioRecord();
      record->process(record->object);
    }
  }
  std::vector<float> produced() const override {
    if (m_baseline) return m_out;
    const float* out = m_audio->samples(2);
    return std::vector<float>(out, out + 1024);
  }

 private:
  Fixture m_f;
  bool m_baseline;
  refhost::AudioObject* m_audio = nullptr;
  std::vector<float> m_out;
  DirectSmoother m_direct;
};

// A module's call of its callback: never inlined into the path, as a
// module's call is not.
__attribute__((noinline)) intptr_t send(QNCallback callback, void* record, int32_t opcode, int32_t index,
                                        int32_t value, void* ptr) {
  return callback(record, opcode, index, value, ptr, 0.5f);
}

class RequestPath final : public Path {
 public:
  RequestPath(const std::string& dir, const refhost::Request& request, Callback cb)
      : m_f(dir, request.side == refhost::Side::Audio ? "Smoother.qnm" : "Module.qnm", cb), m_request(request) {
    if (!m_f.library) return;
    if (request.side == refhost::Side::Audio) {
      m_record = m_f.makeAudio();
      // Opened, so that the reference host knows its pins.
      if (m_f.audio != nullptr) m_f.audio->open();
    } else {
      m_record = m_f.makeGui();
    }
    // Pin 0 of Smoother's audio side is "In"; pin 2 of Module is "Min", a
    // float.
    m_index = request.takesPin ? (request.side == refhost::Side::Audio ? 0 : 2) : 0;
    // A pointer where the request takes one: the slot, the event, a text,
    // room for a wide text.
    const bool gui = request.side == refhost::Side::Gui;
    if (gui && request.opcode == GUI_HOST_READ_PIN_VALUE) m_ptr = &m_slot;
    if (gui && request.opcode == GUI_HOST_WRITE_PIN_TEXT) m_ptr = const_cast<char*>("on");
    if (gui && request.opcode == GUI_HOST_READ_PIN_WIDE_TEXT) {
      m_ptr = m_wide;
      m_value = static_cast<int32_t>(sizeof m_wide / sizeof m_wide[0]);
    }
    if (!gui && request.opcode == HOST_ADD_EVENT) m_ptr = &m_event;
  }
  bool ready() const { return m_record != nullptr; }
  void run() override { send(m_f.callback, m_record, m_request.opcode, m_index, m_value, m_ptr); }

 private:
  Fixture m_f;
  const refhost::Request& m_request;
  void* m_record = nullptr;
  int32_t m_index = 0, m_value = 0;
  void* m_ptr = nullptr;
  uint32_t m_slot = 0;
  char16_t m_wide[8] = {};
  QNTimedEvent m_event{0, EV_PIN_STATUS, 0, 0, 0, 0};
};

}  // namespace

std::unique_ptr<Path> makeRequestPath(const refhost::Request& request, Callback callback, const std::string& dir) {
  auto path = std::make_unique<RequestPath>(dir, request, callback);
  if (!path->ready()) return nullptr;
  return path;
}

intptr_t QN_CDECL minimalCallback(void*, int32_t opcode, int32_t index, int32_t, void* ptr, float) {
  if (opcode == GUI_HOST_READ_PIN_VALUE && ptr != nullptr) std::memcpy(ptr, &g_slots[index & 15], 4);
  // (An audio request's opcode 14 is the pin count; the GUI side's 14 is
  // the value read above, with a slot.)
  if (opcode == HOST_PIN_COUNT && ptr == nullptr) return g_pinCountAnswer;
  return 0;
}

void setPinCountAnswer(int32_t count) { g_pinCountAnswer = count; }

std::vector<Request>& recordedRequests() {
  static std::vector<Request> requests;
  return requests;
}

// One line a path: its name, its library, and how it is made.
#define QN_PATH(P, ...) \
  [](const std::string& dir, const char* file, bool baseline, [[maybe_unused]] Callback cb) -> std::unique_ptr<Path> { \
    return std::unique_ptr<Path>(new P(__VA_ARGS__)); \
  }

const std::vector<PathInfo>& paths() {
  static const char kDblClk[] = "kb_dblClkReset.qnm", kCounter[] = "Module.qnm";
  static const char kDblClkFloor[] = "qn_floor_kb_dblClkReset.qnm", kCounterFloor[] = "qn_floor_Module.qnm";
  static const std::vector<PathInfo> all = {
      {"process/kb_dblClkReset", "process, kb_dblClkReset", kDblClk, kDblClkFloor, true, QN_PATH(ProcessPath, dir, file, baseline, cb)},
      {"process/Module", "process, Module", kCounter, kCounterFloor, true, QN_PATH(ProcessPath, dir, file, baseline, cb)},
      {"gui/double-click press", "\"Mouse Down\" press completing a double click", kDblClk, kDblClkFloor, false, QN_PATH(DoubleClickPath, dir, file, baseline, cb)},
      {"gui/Incr step", "\"Incr\" step that publishes", kCounter, kCounterFloor, false, QN_PATH(CounterPath, dir, file, baseline, cb, false)},
      {"gui/Max change", "\"Max\" change that pulls the value in and publishes", kCounter, kCounterFloor, false, QN_PATH(CounterPath, dir, file, baseline, cb, true)},
      {"cycle/audio kb_dblClkReset", "audio object, kb_dblClkReset", kDblClk, kDblClkFloor, false,
       QN_PATH(CyclePath, dir, file, baseline, cb, CycleWork::DblClk, false, 0)},
      {"cycle/audio kb_dblClkReset, every pin counted", "audio object, kb_dblClkReset, every pin (6) counted", kDblClk, kDblClkFloor, false,
       QN_PATH(CyclePath, dir, file, baseline, cb, CycleWork::DblClk, false, -1)},
      {"cycle/gui kb_dblClkReset", "GUI object, kb_dblClkReset", kDblClk, kDblClkFloor, false,
       QN_PATH(CyclePath, dir, file, baseline, cb, CycleWork::DblClk, true, 0)},
      {"cycle/audio Module", "audio object, Module", kCounter, kCounterFloor, false,
       QN_PATH(CyclePath, dir, file, baseline, cb, CycleWork::Counter, false, 0)},
      {"cycle/audio Module, every pin counted", "audio object, Module, every pin (8) counted", kCounter, kCounterFloor, false,
       QN_PATH(CyclePath, dir, file, baseline, cb, CycleWork::Counter, false, -1)},
      {"cycle/gui Module", "GUI object, Module", kCounter, kCounterFloor, false,
       QN_PATH(CyclePath, dir, file, baseline, cb, CycleWork::Counter, true, 0)},
      {"samples/Smoother 1024-sample block", "Smoother's filter, a 1024-sample block", "Smoother.qnm", nullptr, false,
       [](const std::string& dir, const char*, bool baseline, Callback) -> std::unique_ptr<Path> {
         return std::unique_ptr<Path>(new SmootherPath(dir, baseline));
       }},
      {"getModuleProperties/kb_dblClkReset", "`getModuleProperties`, kb_dblClkReset", kDblClk, kDblClkFloor, false,
       QN_PATH(DescribePath, dir, file, baseline, &describeDirect)},
      {"getModuleProperties/Module", "`getModuleProperties`, Module (formats its identifier)", kCounter, kCounterFloor, false,
       QN_PATH(DescribePath, dir, file, baseline, &describeCounterDirect)},
  };
  return all;
}

#undef QN_PATH

std::unique_ptr<Path> makePath(const std::string& name, Side side, Callback cb, const std::string& dir) {
  for (const refhost::Request& request : refhost::kRequests)
    if (name == std::string("request/") + request.name) return makeRequestPath(request, cb, dir);
  for (const PathInfo& info : paths()) {
    if (name != info.name) continue;
    const char* file = side == Side::Floor ? info.floor : info.file;
    if (file == nullptr) return nullptr;
    std::string error;
    if (!refhost::Library::load(dir + file, error)) return nullptr;
    g_module = info.file;
    std::unique_ptr<Path> path = info.make(dir, file, side == Side::Baseline, cb);
    g_module = nullptr;
    return path;
  }
  return nullptr;
}

}  // namespace qnbench
