// The floor of the format: a module library written straight against the
// records, doing on each benchmarked path only what the format requires of
// it, so that the benchmarks can show what the SDK's structure costs above
// that. Built twice: FLOOR_DBLCLK for kb_dblClkReset's behaviour, else
// Module's (TV_FloatIncrement). It sends the host exactly the requests its
// module sends (the test suite checks that), and keeps what the format asks
// for on the way: the shared pin accessor's stores, the re-entry guard of
// Module, the null-callback check where the module keeps assertions active,
// the pin array that open allocates for the host's count.
//
// Objects are single-threaded, as the host drives them; the shared accessor
// is the library's one static, as the format's GUI side has it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../Clock.h"
#if FLOOR_DBLCLK
#include "dblclk_reset/DblClkIdentity.h"
#else
#include "float_increment/FloatIncrementIdentity.h"
#endif
#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNRecords.h"

namespace {

// ---- GUI side -----------------------------------------------------------

struct Accessor {
  int32_t index;
  void* owner;
};
Accessor g_accessor;  // the shared accessor: re-aimed before every request

struct Gui {
  QNGuiStruct record;  // first: the record's address is the object's
  QNCallback host;
#if FLOOR_DBLCLK
  int32_t currentTime, lastClickTime, clickCount;
#else
  float value, min, max;
  int32_t wrap, busy;
#endif
};

inline QNCallback hostOf(Gui* g) {
#if FLOOR_DBLCLK
  // kb_dblClkReset keeps its assertions: a null callback stops the process.
  if (g->host == nullptr) std::abort();
#endif
  return g->host;
}

inline uint32_t read(Gui* g, int32_t pin) {
  g_accessor = Accessor{pin, g};
  uint32_t slot = 0;
  hostOf(g)(&g->record, GUI_HOST_READ_PIN_VALUE, pin, 0, &slot, 0.0f);
  return slot;
}
inline float readFloat(Gui* g, int32_t pin) {
  const uint32_t bits = read(g, pin);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline int32_t readInt(Gui* g, int32_t pin) { return static_cast<int32_t>(read(g, pin)); }
inline void writeFloat(Gui* g, int32_t pin, float v) {
  g_accessor = Accessor{pin, g};
  hostOf(g)(&g->record, GUI_HOST_WRITE_PIN_VALUE, pin, 0, nullptr, v);
}

#if FLOOR_DBLCLK
int16_t keyState(int32_t) { return 0; }
float randomValue() { return static_cast<float>(std::rand() % 1000) / 1000.0f; }

void pinChanged(Gui* g, int32_t index) {
  if (index == 0) {
    if (readInt(g, 0) != 1) return;
    g->currentTime = qnbench::monotonicMs();
    const float raw = readFloat(g, 2);
    const int32_t interval = raw >= -2147483648.0f && raw < 2147483648.0f ? static_cast<int32_t>(raw) : INT32_MIN;
    const uint32_t d = static_cast<uint32_t>(g->currentTime) - static_cast<uint32_t>(g->lastClickTime);
    const int32_t diff = d <= INT32_MAX ? static_cast<int32_t>(d) : -static_cast<int32_t>(~d) - 1;
    if (diff > interval || g->clickCount <= 0) {
      g->lastClickTime = g->currentTime;
      if (g->clickCount < INT32_MAX) ++g->clickCount;
      return;
    }
    keyState(0x11);
    const bool control = keyState(0x11) != 0;
    writeFloat(g, 3, control ? randomValue() : readFloat(g, 1));
    g->lastClickTime = g->currentTime;
  } else if (index == 4) {
    writeFloat(g, 3, readFloat(g, 1));
  } else if (index == 5) {
    if (readInt(g, 5) == 0) writeFloat(g, 3, randomValue());
  }
}

void initialise(Gui* g, bool flag) {
  hostOf(g)(&g->record, GUI_HOST_OPCODE_22, 0, 0, nullptr, 0.0f);
  if (!flag && readFloat(g, 2) == 0.0f) writeFloat(g, 2, 200.0f);
}

void destroy(Gui* g) {
  hostOf(g)(&g->record, GUI_HOST_OPCODE_22, 0, 0, nullptr, 0.0f);
  std::free(g);
}
#else
void publish(Gui* g) {
  writeFloat(g, 6, g->value);
  writeFloat(g, 7, g->value);
}

void step(Gui* g, double by) {
  const double next = static_cast<double>(g->value) + by;
  const double span = static_cast<double>(g->max) - static_cast<double>(g->min);
  if (by > 0 ? next <= static_cast<double>(g->max) : next >= static_cast<double>(g->min)) {
    g->value = static_cast<float>(next);
  } else if (g->wrap > 0) {
    if (by > 0 ? g->value < g->max : g->value > g->min) g->value = static_cast<float>(next);
    g->value = static_cast<float>(static_cast<double>(g->value) - (by > 0 ? span : -span));
  }
}

void pinChanged(Gui* g, int32_t index) {
  if (g->busy > 0) return;
  ++g->busy;
  if (index == 0 || index == 1) {
    if (readInt(g, index) == 0) {
      step(g, index == 0 ? 1.0 : -1.0);
      publish(g);
    }
  } else if (index == 3) {
    const float f = readFloat(g, 3);
    g->max = f;
    if (f < g->value) {
      g->value = f;
      publish(g);
    }
  } else if (index == 2) {
    const float f = readFloat(g, 2);
    g->min = f;
    if (f > g->value) {
      g->value = f;
      publish(g);
    }
  } else if (index == 5) {
    if (readInt(g, 5) == 0) {
      g->value = g->min;
      publish(g);
    }
  } else if (index == 4) {
    g->wrap = readInt(g, 4);
  } else if (index == 6 || index == 7) {
    g->value = readFloat(g, index);
  }
  --g->busy;
}

void initialise(Gui* g, bool) {
  g->min = readFloat(g, 2);
  g->max = readFloat(g, 3);
  g->wrap = readInt(g, 4);
  publish(g);
}

void destroy(Gui* g) { std::free(g); }
#endif

intptr_t QN_CDECL guiDispatcher(void* record, int32_t opcode, int32_t index, int32_t, void*, float) {
  Gui* g = static_cast<Gui*>(record);
  if (opcode == GUI_PIN_VALUE_CHANGED) {
    pinChanged(g, index);
    return 0;
  }
  if (opcode == GUI_INITIALISE) {
    initialise(g, index == 1);
    return 0;
  }
  if (opcode == GUI_CLOSE) {
    destroy(g);
    return 1;
  }
  return 0;
}

// ---- audio side ---------------------------------------------------------

// What open allocates per pin the host counts: the SDK's QNPin is a
// pointer, a module pointer, three words and four bytes of storage.
struct Pin {
  void* variable;
  void* module;
  int32_t index, status, datatype;
  uint32_t storage;
};

struct Audio {
  QNModStruct record;  // first, as above
  QNCallback host;
  Pin* pins;
  int32_t pinCount;
};

inline intptr_t call(Audio* a, int32_t opcode) {
  return a->host != nullptr ? a->host(&a->record, opcode, 0, 0, nullptr, 0.0f) : 0;
}

void QN_CDECL process(void* object) { call(static_cast<Audio*>(object), HOST_IDLE); }
void QN_CDECL events(void*, QNTimedEvent*) {}

// Every pin of both modules is a GUI pin, so open binds none; what it keeps
// of the set-up is the pin array for the host's count.
void open(Audio* a) {
#if FLOOR_DBLCLK
  call(a, HOST_PROCESS_CHANGED);
#endif
  const auto n = static_cast<int32_t>(call(a, HOST_PIN_COUNT));
  if (n > 0) {
    a->pins = static_cast<Pin*>(std::malloc(static_cast<std::size_t>(n) * sizeof(Pin)));
    if (a->pins != nullptr)
      for (int32_t k = 0; k < n; ++k) a->pins[k] = Pin{nullptr, nullptr, 0, 0, 0, 0};
    a->pinCount = a->pins != nullptr ? n : 0;
  }
#if !FLOOR_DBLCLK
  call(a, HOST_PROCESS_CHANGED);
#endif
}

intptr_t QN_CDECL audioDispatcher(void* record, int32_t opcode, int32_t, int32_t value, void*, float opt) {
  Audio* a = static_cast<Audio*>(record);
  switch (static_cast<uint32_t>(opcode)) {
    case MOD_OPEN:
      open(a);
      return 0;
    case MOD_CLOSE:
      std::free(a->pins);
      std::free(a);
      return 1;
    case MOD_SAMPLE_RATE:
      a->record.sample_rate = opt;
      return 0;
    case MOD_BLOCK_SIZE:
      a->record.block_size = value;
      return 0;
    default:
      return 0;
  }
}

#if !FLOOR_DBLCLK
char g_identifier[128];
#endif

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
#if FLOOR_DBLCLK
  p->name = dblclk::kName;
  p->id = dblclk::kName;
  p->about = dblclk::kAbout;
  p->flags1 = dblclk::kFlags1;
  p->flags2 = dblclk::kFlags2;
#else
  std::snprintf(g_identifier, sizeof g_identifier, floatinc::kIdFormat, floatinc::kName, floatinc::kVersion);
  p->name = floatinc::kName;
  p->id = g_identifier;
  p->about = floatinc::kAbout;
  p->flags2 = floatinc::kFlags2;
#endif
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  if (index != 0) return nullptr;
  if (type == QN_OBJECT_AUDIO) {
    auto* a = static_cast<Audio*>(std::malloc(sizeof(Audio)));
    if (a == nullptr) return nullptr;
    std::memset(&a->record, 0, sizeof a->record);
    a->pins = nullptr;
    a->pinCount = 0;
    a->record.magic = QN_MOD_MAGIC;
    a->record.version = QN_RECORD_VERSION;
    a->record.host_handle = host_handle;
    a->record.object = a;
    a->record.dispatcher = &audioDispatcher;
    a->record.process = &process;
    a->record.event_handler = &events;
    a->record.sample_rate = QN_DEFAULT_SAMPLE_RATE;
    a->record.block_size = QN_DEFAULT_BLOCK_SIZE;
    a->host = host;
    return &a->record;
  }
  if (type == QN_OBJECT_GUI) {
    auto* g = static_cast<Gui*>(std::malloc(sizeof(Gui)));
    if (g == nullptr) return nullptr;
    std::memset(g, 0, sizeof *g);
    g->record.magic = QN_GUI_MAGIC;
    g->record.version = QN_RECORD_VERSION;
    g->record.dispatcher = &guiDispatcher;
    g->record.host_handle = host_handle;
    g->record.object = g;
    g->host = host;
    return &g->record;
  }
  return nullptr;
}

}  // extern "C"
