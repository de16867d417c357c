// Modules that do one known thing to sound (SOUND_MODE, one of the
// SOUND_* below), for the analysis tests: "In" to "Out", always running.
#include <cmath>

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNModule_base.h"
#include "qn_sdk2/QNPin.h"

#define SOUND_DELAY 1             // the input 10 samples late
#define SOUND_CLIP 2              // the input hard clipped at +-0.5
// Smoother's one-pole filter with its rate taken as 48 kHz, whatever the
// host's (at 44.1 kHz its corner moves down by 44.1 / 48):
#define SOUND_MISTUNED 3
#define SOUND_LATE_CLIP 4         // the clipper behind the delay
#define SOUND_NOISY 5             // the input plus uniform noise of 1e-3 at most (no harmonics)
// The input 600000 samples late (silent for longer than a measurement's
// first look):
#define SOUND_LONG_DELAY 6
// As noisy, the noise seeded anew for each object (two objects never sound
// alike):
#define SOUND_NOISY_PER_OBJECT 7
// The input and itself 10 samples late, halved: a comb, with a notch and
// two -3 dB points every 4410 Hz at 44.1 kHz.
#define SOUND_COMB 8
// A resonant low-pass (the cookbook biquad at 2 kHz, Q 4, for 44.1 kHz):
// 12.1 dB of peak at 1969 Hz, 3 dB below its gain at DC at 3044 Hz.
#define SOUND_RESONANT 9

namespace {

enum : int32_t { PIN_IN = 0, PIN_TIME = 1, PIN_OUT = 2, PIN_COUNT = 3 };
constexpr int32_t kDelay = SOUND_MODE == SOUND_LONG_DELAY ? 600000 : 10;

class Sound : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;

  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    static const QNPinRow kPins[PIN_COUNT] = {
        {"In", DR_IN, DT_FSAMPLE, 0},
        {"Time", DR_IN, DT_FLOAT, 0},
        {"Out", DR_OUT, DT_FSAMPLE, 0},
    };
    if (!qnDescribePin(kPins, PIN_COUNT, index, p)) return false;
    if (index == PIN_TIME) p->module_variable = &m_timeMs;
    return true;
  }

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Sound::run);
  }

  void QN_CDECL run() {
    QNPin* inPin = findPin(PIN_IN);
    QNPin* outPin = findPin(PIN_OUT);
    const float* in = inPin != nullptr ? inPin->getSamples() : nullptr;
    float* out = outPin != nullptr ? outPin->getSamples() : nullptr;
    const int32_t n = getBlockSize();
    if (in == nullptr || out == nullptr || n <= 0) return;
    for (int32_t i = 0; i < n; ++i) out[i] = next(in[i]);
  }

 private:
  float delayed(float x) {
    const float y = m_line[m_at];
    m_line[m_at] = x;
    m_at = (m_at + 1) % kDelay;
    return y;
  }
  static float clipped(float x) { return x > 0.5f ? 0.5f : x < -0.5f ? -0.5f : x; }

  float next(float x) {
#if SOUND_MODE == SOUND_DELAY || SOUND_MODE == SOUND_LONG_DELAY
    return delayed(x);
#elif SOUND_MODE == SOUND_CLIP
    return clipped(x);
#elif SOUND_MODE == SOUND_LATE_CLIP
    return clipped(delayed(x));
#elif SOUND_MODE == SOUND_NOISY || SOUND_MODE == SOUND_NOISY_PER_OBJECT
    m_noise = m_noise * 1664525u + 1013904223u;
    return x + 1.0e-3f * (static_cast<float>(m_noise >> 8) / 8388608.0f - 1.0f);
#elif SOUND_MODE == SOUND_COMB
    return 0.5f * (x + delayed(x));
#elif SOUND_MODE == SOUND_RESONANT
    // Direct form I in double: linear to the last bit at a quarter.
    const Biquad& q = m_biquad;
    const double y = q.b[0] * x + q.b[1] * m_x1 + q.b[2] * m_x2 - q.a[1] * m_y1 - q.a[2] * m_y2;
    m_x2 = m_x1, m_x1 = x, m_y2 = m_y1, m_y1 = y;
    return static_cast<float>(y);
#elif SOUND_MODE == SOUND_MISTUNED
    const float tau = m_timeMs * 0.001f * 48000.0f;
    const float k = tau < 1.0e-3f ? 1.0f : 1.0f - std::exp(-1.0f / tau);
    m_y += k * (x - m_y);
    if (std::fabs(m_y) < 1.0e-20f) m_y = 0.0f;
    return m_y;
#else
#error "SOUND_MODE: one of the SOUND_* numbers above"
#endif
  }

  // The biquad's coefficients (over a0) and its state.
  struct Biquad {
    double b[3], a[3];
  };
  static Biquad cookbookLowPass(double hz, double q, double rate) {
    const double w = 2.0 * 3.14159265358979323846 * hz / rate, alpha = std::sin(w) / (2.0 * q), c = std::cos(w);
    const double a0 = 1.0 + alpha;
    return {{(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0}, {1.0, -2.0 * c / a0, (1.0 - alpha) / a0}};
  }
  const Biquad m_biquad = cookbookLowPass(2000.0, 4.0, 44100.0);
  double m_x1 = 0.0, m_x2 = 0.0, m_y1 = 0.0, m_y2 = 0.0;
  float m_timeMs = 1.0f;
  float m_line[kDelay] = {};
  int32_t m_at = 0;
  float m_y = 0.0f;
  uint32_t m_noise = SOUND_MODE == SOUND_NOISY_PER_OBJECT ? nextSeed() : 1;
  static uint32_t nextSeed() {
    static uint32_t objects = 0;
    return 2654435761u * ++objects;
  }
};

class SoundGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Sound";
  p->id = "Sound test module";
  p->about = "Does one known thing to sound, for the analysis tests";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  return qnMakeModule<Sound, SoundGui>(index, type, host, host_handle);
}

}  // extern "C"
