#include "Session.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "qnhost/Bits.h"
#include "qnhost/TraceFormat.h"

namespace qnhost {

Session::Session(Library& library, std::ostream& out, bool json, bool keepSamples)
    : m_host(std::make_unique<Host>(library)), m_out(out), m_json(json), m_keepSamples(keepSamples) {}

Session::~Session() {
  // The host closes what is still alive; show it.
  if (m_gui != nullptr && m_gui->alive()) m_gui->close();
  if (m_audio != nullptr && m_audio->alive()) m_audio->close();
  flush(0);
}

void Session::start(bool initialiseGui) {
  if (!m_json)
    m_out << "[start] " << m_host->library().path() << ": open the audio object"
          << (initialiseGui ? ", initialise the GUI object" : "") << "\n";
  m_out.flush();
  m_audio = m_host->createAudio();
  if (m_audio != nullptr) m_audio->open();
  m_gui = m_host->createGui();
  if (m_gui != nullptr && initialiseGui) m_gui->initialise(false);
  flush(0);
}

std::string Session::valueOf(int32_t pin) const {
  return formatPinValue(pins(), pin, m_gui->slot(pin));
}

// The pin's value in the host against an expectation: a float within the
// tolerance (NaN matches NaN), anything else as the same integer.
bool Session::expectHolds(const Command& c, std::string& failure) const {
  const uint32_t seen = m_gui->slot(c.pin);
  bool match;
  if (isFloatPin(pins(), c.pin)) {
    const float want = bitsAsFloat(c.bits);
    const float got = bitsAsFloat(seen);
    match = std::isnan(want) ? std::isnan(got)
                             : (got == want || std::fabs(static_cast<double>(got) - want) <= c.tolerance);
  } else {
    match = bitsAsInt(seen) == bitsAsInt(c.bits);
  }
  if (!match)
    failure = "expected " + formatPinValue(pins(), c.pin, c.bits) +
              (c.tolerance > 0.0f ? " within " + formatFloat(c.tolerance) : std::string()) + ", saw " +
              valueOf(c.pin);
  return match;
}

Outcome Session::run(const Command& c, std::string& failure) {
  ++m_step;
  const bool echoLine = !m_json && c.op != Op::Help && c.op != Op::Pins && c.op != Op::Show;
  if (echoLine && c.op != Op::Expect) m_out << "[" << c.line << "] " << c.text << "\n";
  m_out.flush();
  bool ok = true;
  auto guiAlive = [&] {
    if (m_gui != nullptr && m_gui->alive()) return true;
    failure = "the GUI object is closed";
    ok = false;
    return false;
  };
  switch (c.op) {
    case Op::Set:
      if (guiAlive()) m_gui->setSlot(c.pin, c.bits);
      break;
    case Op::Change:
    case Op::Press:
    case Op::Release:
      if (guiAlive()) {
        m_gui->setSlot(c.pin, c.bits);
        m_gui->changed(c.pin);
      }
      break;
    case Op::Report:
      if (guiAlive()) m_gui->changed(c.pin);
      break;
    case Op::Init:
      if (guiAlive()) m_gui->initialise(c.flag);
      break;
    case Op::Wait:
      std::this_thread::sleep_for(std::chrono::milliseconds(c.count));
      break;
    case Op::Process:
      if (m_audio == nullptr || !m_audio->alive()) {
        failure = "the audio object is closed";
        ok = false;
        break;
      }
      for (int64_t k = 0; k < c.count; ++k) {
        m_audio->process();
        m_host->advance(static_cast<uint32_t>(m_audio->alive() ? m_audio->audioRecord()->block_size : 0));
        flush(c.line);
      }
      break;
    case Op::Gui: {
      // A zeroed scratch record for the opcodes that pass a pointer.
      alignas(16) unsigned char scratch[256] = {};
      if (guiAlive()) m_gui->dispatch(c.opcode, c.index, c.value, scratch, c.opt);
      break;
    }
    case Op::Audio:
      if (m_audio == nullptr || !m_audio->alive()) {
        failure = "the audio object is closed";
        ok = false;
      } else {
        // Opcode 6 fills a pin description; the others take no pointer.
        QNPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        m_audio->dispatch(c.opcode, c.index, c.value, c.opcode == MOD_GET_PIN_PROPERTIES ? &properties : nullptr,
                          c.opt);
      }
      break;
    case Op::Echo:
      m_host->setEcho(c.flag);
      break;
    case Op::Expect: {
      if (!guiAlive()) break;
      const bool match = expectHolds(c, failure);
      ok = match;
      if (echoLine) m_out << "[" << c.line << "] " << c.text << (match ? "  ok" : "  FAILED") << "\n";
      break;
    }
    case Op::Help:
      m_out << scriptHelp();
      break;
    case Op::Pins:
      for (std::size_t i = 0; i < pins().size(); ++i)
        m_out << "  " << i << " \"" << pins()[i].name << "\" = "
              << valueOf(static_cast<int32_t>(i)) << "\n";
      break;
    case Op::Show:
      if (guiAlive()) m_out << "  " << valueOf(c.pin) << "\n";
      break;
    case Op::Quit:
      flush(c.line);
      return Outcome::Quit;
  }
  flush(c.line);
  return ok ? Outcome::Done : Outcome::Failed;
}

void Session::flush(int line) {
  for (const Call& call : m_host->trace()) {
    if (m_keepSamples && call.toHost() && call.side == Side::Gui && call.opcode == GUI_HOST_WRITE_PIN_VALUE) {
      const bool isFloat = isFloatPin(pins(), call.index);
      m_samples.push_back(Sample{m_step, call.index,
                                 isFloat ? static_cast<double>(call.opt) : static_cast<double>(call.value)});
    }
    if (m_json) {
      m_out << callToJson(call, pins(), line) << "\n";
    } else {
      m_out << std::string(4 + 2 * static_cast<std::size_t>(call.depth), ' ')
            << describeCall(call, pins()) << "\n";
    }
  }
  m_host->clearTrace();
  m_out.flush();
}

}  // namespace qnhost
