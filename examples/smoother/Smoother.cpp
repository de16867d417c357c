// "Smoother": an example module with audio pins. A one-pole low-pass filter
// takes the edges off its sample input "In" and writes the result to "Out";
// "Time" sets its time constant in milliseconds.
//
// It shows the audio side of the SDK:
//  - sample pins, read and written a block at a time through getSamples(),
//    found with findPin (the host may count fewer pins than described);
//  - a float pin in a member variable of the module, which the host writes;
//  - a pin status switching the process function: while "In" streams
//    (status kStreaming) the filter runs; when it stops, the filter runs on
//    until its output has settled, then an idle function only holds the
//    last value;
//  - one scheduled event: callAt at the moment the output has settled;
//  - statuses sent on: "Out" streams (kStreaming) while the filter runs and
//    is static (PIN_STATUS_NONE) once settled, and the idle function asks
//    the host for idle (HOST_IDLE) while it only holds the value.
//
// Build it with qn_add_module (CMakeLists.txt beside this file) and drive it
// with `qnhost run Smoother.qnm examples/smoother/step.qns`.
#include <cmath>

#include "qn_sdk2/QNExports.h"
#include "qn_sdk2/QNGUI_base.h"
#include "qn_sdk2/QNModuleHelpers.h"
#include "qn_sdk2/QNModule_base.h"
#include "qn_sdk2/QNPin.h"

namespace {

// Description indices; on the audio side the same (every pin is there).
enum : int32_t { PIN_IN = 0, PIN_TIME = 1, PIN_OUT = 2, PIN_COUNT = 3 };

// What this module takes a status of its input to mean. Statuses other
// than 0 and 1 are for a module and its host to agree on.
constexpr int32_t kStreaming = 2;

// The output counts as settled after this many time constants (within
// e^-7, under 0.1 %, of its target).
constexpr float kSettleTimeConstants = 7.0f;

class Smoother : public QNModule_base {
 public:
  using QNModule_base::QNModule_base;

  bool getPinProperties(int32_t index, QNPinProperties* p) override {
    static const QNPinRow kPins[PIN_COUNT] = {
        {"In", DR_IN, DT_FSAMPLE, 0},
        {"Time", DR_IN, DT_FLOAT, 0},
        {"Out", DR_OUT, DT_FSAMPLE, 0},
    };
    if (!qnDescribePin(kPins, PIN_COUNT, index, p)) return false;
    // The host writes the time straight into the module's variable.
    if (index == PIN_TIME) p->module_variable = &m_timeMs;
    return true;
  }

  void open() override {
    QNModule_base::open();
    setProcessFunction(&Smoother::idle);
  }

  void onPinStatusChange(QNPin* pin) override {
    if (pin->getIndex() != PIN_IN) return;
    if (pin->getStatus() == kStreaming) {
      ++m_generation;  // a settle event already scheduled is stale now
      setProcessFunction(&Smoother::running);
      tellOut(kStreaming);
      return;
    }
    // The input stopped: run on until the output has settled.
    const float samples = kSettleTimeConstants * timeConstant();
    const auto after = static_cast<uint32_t>(samples < 1.0f ? 1.0f : samples > 1.0e9f ? 1.0e9f : samples);
    m_settling = ++m_generation;
    callAt(SampleClock() + after, &Smoother::settle);
  }

  // The filter, sample by sample: y = (1 - k) y + k x. Written so, one
  // multiply and one add stand between a sample's y and the next (k x does
  // not wait for y); y += k (x - y) chains three operations a sample.
  void QN_CDECL running() {
    const float* in = samples(PIN_IN);
    float* out = samples(PIN_OUT);
    const int32_t n = getBlockSize();
    if (in == nullptr || out == nullptr || n <= 0) return;
    const float k = coefficient();
    const float keep = 1.0f - k;
    float y = m_y;
    for (int32_t i = 0; i < n; ++i) {
      y = keep * y + k * in[i];
      out[i] = y;
    }
    // Nothing audible lies below this; stopping here keeps denormal numbers
    // (slow on most processors) out of the decay towards silence. A NaN or
    // an infinity from the input would stay in the state for ever: the
    // filter starts again from silence instead.
    if (std::fabs(y) < 1.0e-20f || !std::isfinite(y)) y = 0.0f;
    m_y = y;
    m_last = std::isfinite(in[n - 1]) ? in[n - 1] : 0.0f;
  }

  // Settled: the output holds the input's last value, and nothing here
  // needs the host's attention.
  void QN_CDECL idle() {
    float* out = samples(PIN_OUT);
    const int32_t n = getBlockSize();
    if (out != nullptr)
      for (int32_t i = 0; i < n; ++i) out[i] = m_y;
    callHost(HOST_IDLE);
  }

  // The scheduled event; a status that came in meanwhile makes it stale.
  void QN_CDECL settle() {
    if (m_settling != m_generation) return;
    m_y = m_last;
    setProcessFunction(&Smoother::idle);
    tellOut(PIN_STATUS_NONE);
  }

 private:
  // The status of "Out" from the clock now on, to whoever it feeds.
  void tellOut(int32_t status) {
    if (QNPin* out = findPin(PIN_OUT)) out->transmitStatus(SampleClock(), status);
  }

  // A sample pin's buffer; null when the host counted no such pin (it may
  // count fewer than described) or gave it no buffer.
  float* samples(int32_t pin) {
    QNPin* p = findPin(pin);
    return p != nullptr ? p->getSamples() : nullptr;
  }
  // The time constant in samples.
  float timeConstant() {
    const float ms = std::isfinite(m_timeMs) && m_timeMs > 0.0f ? m_timeMs : 0.0f;
    const float rate = std::isfinite(getSampleRate()) && getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    return ms * 0.001f * rate;
  }
  // Worked out again only when the time or the rate changed.
  float coefficient() {
    const float tau = timeConstant();
    if (tau != m_tau) {
      m_tau = tau;
      m_k = tau < 1.0e-3f ? 1.0f : 1.0f - std::exp(-1.0f / tau);
    }
    return m_k;
  }

  float m_timeMs = 10.0f;
  float m_y = 0.0f;
  float m_last = 0.0f;
  float m_tau = -1.0f;
  float m_k = 1.0f;
  uint32_t m_generation = 0;
  uint32_t m_settling = 0;
};

// No user interface of its own.
class SmootherGui final : public QNGUI_base {
 public:
  using QNGUI_base::QNGUI_base;
};

}  // namespace

extern "C" {

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* p) {
  if (index != 0) return 0;
  p->name = "Smoother";
  p->id = "Smoother example 1.0";
  p->about = "A one-pole low-pass filter\nIn: samples, Time: milliseconds, Out: samples";
  p->flags2 = 256;
  p->sdk_version = QN_SDK_VERSION;
  return 1;
}

QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  return qnMakeModule<Smoother, SmootherGui>(index, type, host, host_handle);
}

}  // extern "C"
