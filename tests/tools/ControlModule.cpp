// Modules with a control pin beside "In" and "Out", each doing one thing an
// author's users would find by playing it (CONTROL_MODE, one of the
// CONTROL_* below), for the controls group's tests.
#include <cmath>

#include "PassThrough.h"

// Correct: "Out" is "In" times "Gain", the gain kept within -10 and 10
// (a NaN taken as 1), its state started again where it is not finite.
#define CONTROL_CORRECT 1
// "Out" is "In" divided by "Q": a Q of 0 makes infinity and NaN.
#define CONTROL_DIVIDES 2
// "Out" is "In" times the square of "Gain": a gain of 1e6 makes 2.5e11.
#define CONTROL_SQUARES 3
// "Out" is "In" over its decaying peak, the peak flushed to 0 below 1e-30
// (to keep denormal numbers out): in a long silence it gets there, and 0
// over 0 is NaN.
#define CONTROL_PEAK 4
// A one-pole low-pass whose state keeps a NaN for ever.
#define CONTROL_KEEPS_NAN 5
// As the correct one, its state static: every object of the library shares it.
#define CONTROL_SHARED 6
// "Out" is "In" plus an envelope that "Gain" rising past 0.5 starts at 1
// and that decays by 0.999 a sample, never flushed to zero: some 2 s after
// the trigger it runs into denormal numbers (a long silence alone, with
// no trigger, never does).
#define CONTROL_DECAYS 7

namespace {

class Control : public qntest::PassThrough {
 public:
  using PassThrough::PassThrough;

  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    static const QNPinRow kPins[] = {
        {"In", DR_IN, DT_FSAMPLE, 0},
        {CONTROL_MODE == CONTROL_DIVIDES ? "Q" : "Gain", DR_IN, DT_FLOAT, 0},
        {"Out", DR_OUT, DT_FSAMPLE, 0},
    };
    if (!qnDescribePin(kPins, 3, index, p)) return false;
    if (index == 1) p->module_variable = &m_control;
    return true;
  }

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Control::run);
  }

  void QN_CDECL run() {
    QNPin* inPin = findPin(0);
    QNPin* outPin = findPin(2);
    const float* in = inPin != nullptr ? inPin->getSamples() : nullptr;
    float* out = outPin != nullptr ? outPin->getSamples() : nullptr;
    const int32_t n = getBlockSize();
    if (in == nullptr || out == nullptr) return;
    for (int32_t i = 0; i < n; ++i) out[i] = next(in[i]);
    if (!std::isfinite(m_state)) m_state = CONTROL_MODE == CONTROL_KEEPS_NAN ? m_state : 0.0f;
  }

 private:
  float next(float x) {
#if CONTROL_MODE == CONTROL_CORRECT || CONTROL_MODE == CONTROL_SHARED
    const float gain = std::isnan(m_control) ? 1.0f : std::fmax(-10.0f, std::fmin(10.0f, m_control));
    m_state += 0.5f * (x - m_state);
    if (std::fabs(m_state) < 1.0e-20f) m_state = 0.0f;
    return gain * m_state;
#elif CONTROL_MODE == CONTROL_DIVIDES
    return x / m_control;
#elif CONTROL_MODE == CONTROL_SQUARES
    return x * m_control * m_control;
#elif CONTROL_MODE == CONTROL_PEAK
    m_state = std::fmax(std::fabs(x), 0.999f * m_state);
    if (m_state < 1.0e-30f) m_state = 0.0f;
    return x / m_state;
#elif CONTROL_MODE == CONTROL_KEEPS_NAN
    m_state += 0.1f * (x - m_state);
    return m_state;
#elif CONTROL_MODE == CONTROL_DECAYS
    if (m_control > 0.5f && !(m_previous > 0.5f)) m_state = 1.0f;
    m_previous = m_control;
    m_state *= 0.999f;
    return x + m_state;
#else
#error "CONTROL_MODE: one of the CONTROL_* numbers above"
#endif
  }

  float m_control = CONTROL_MODE == CONTROL_DIVIDES ? 0.7f : 1.0f;
#if CONTROL_MODE == CONTROL_DECAYS
  float m_previous = m_control;
#endif
#if CONTROL_MODE == CONTROL_SHARED
  static float m_state;
#else
  float m_state = CONTROL_MODE == CONTROL_PEAK ? 1.0f : 0.0f;
#endif
};

#if CONTROL_MODE == CONTROL_SHARED
float Control::m_state = 0.0f;
#endif

}  // namespace

QNTEST_EXPORTS(Control, "Control", "A control pin beside In and Out, for the controls group's tests")
