#include "refhost/Driver.h"

#include <algorithm>
#include <cstring>

#include "refhost/AudioModel.h"
#include "refhost/Bits.h"

namespace refhost {
namespace {

constexpr std::size_t kScratchBytes = 4096;

// Audio opcodes a legal host may send, beyond open and close (7 and 10 are
// a host's programming error), and numbers outside the table.
const int32_t kAudioOpcodes[] = {MOD_SAMPLE_RATE, MOD_BLOCK_SIZE, 4, 5, MOD_GET_PIN_PROPERTIES, MOD_OPCODE_8, 9, 11,
                                 MOD_OPCODE_12, MOD_GET_PROCESS_INFO, 14, 15, 20, 100, -1, INT32_MIN};
// GUI opcodes other than close and the pin change, which have their own
// actions, and numbers outside the table.
const int32_t kGuiOpcodes[] = {GUI_INITIALISE, GUI_OPCODE_2, GUI_OPCODE_3,  GUI_OPCODE_4,  GUI_OPCODE_5,
                               GUI_OPCODE_6,   GUI_OPCODE_8, GUI_OPCODE_9,  GUI_OPCODE_10, GUI_OPCODE_11,
                               GUI_OPCODE_12,  13,           14,            100,           -1,
                               INT32_MIN};
const int32_t kEventTypes[] = {EV_TYPE2, 1, 3, 6, 22, -1};
// Block sizes a host would choose, and the edges of what its buffers hold.
const int32_t kBlockSizes[] = {1, 2, 16, 64, 256, 1000, 1024, 4096, kBufferLength - 1, kBufferLength};

template <typename T, std::size_t N>
T pick(Entropy& e, const T (&options)[N]) {
  return options[e.below(static_cast<uint32_t>(N))];
}

}  // namespace

uint32_t SeededEntropy::next() { return static_cast<uint32_t>(splitmix64(m_state) >> 32); }

uint32_t ByteEntropy::next() {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    v = v << 8;
    if (m_at < m_size) v |= m_data[m_at];
    ++m_at;
  }
  return v;
}

uint32_t hostileFloatBits(Entropy& e) {
  static const uint32_t special[] = {
      0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FBFFFFFu, 0xFFFFFFFFu,  // NaNs
      0x7F800000u, 0xFF800000u,                                          // infinities
      0x00000000u, 0x80000000u,                                          // zeros
      0x00000001u, 0x80000001u, 0x007FFFFFu, 0x00400000u,                // denormals
      0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,                             // extremes
      0x3F800000u, 0xBF800000u, 0x3F000000u, 0x4B800000u, 0x4B7FFFFFu,   // 1, -1, 0.5, 2^24
      0x4F000000u, 0xCF000000u, 0x4F000001u, 0xCF000001u,                // around +-2^31
      0x43480000u, 0x43487333u, 0xC3480000u,                             // 200, 200.45, -200
  };
  switch (e.below(4)) {
    case 0: {
      // (Never the block checks' mark of an unwritten sample.)
      const uint32_t bits = e.next();
      return bits == kUnwrittenBits ? bits ^ 1u : bits;
    }
    case 1: {  // a small whole number, often what a patch holds
      return floatBits(static_cast<float>(static_cast<int32_t>(e.below(41)) - 20));
    }
    default: return pick(e, special);
  }
}

uint32_t hostileWord(Entropy& e) {
  static const uint32_t special[] = {0u, 1u, 0xFFFFFFFFu, 2u, 255u, 256u, 0x80000000u,
                                     0x7FFFFFFFu, 0x00010000u, 0x3F800000u};
  return e.below(3) == 0 ? e.next() : pick(e, special);
}

LegalDriver::LegalDriver(Host& host, Entropy& entropy, int maxObjects)
    : m_host(host), m_e(entropy), m_max(std::max(1, maxObjects)), m_scratch(kScratchBytes, 0) {
  // Twice the longest block, so a slice of any length starts anywhere in
  // the first half. (A fuzzer's bytes seed it and go on to the choices.)
  SeededEntropy table(static_cast<uint64_t>(m_e.next()) << 32 | m_e.next());
  m_hostileSamples.resize(2 * static_cast<std::size_t>(kBufferLength));
  for (uint32_t& bits : m_hostileSamples) bits = hostileFloatBits(table);
}

LegalDriver::~LegalDriver() { finish(); }

void LegalDriver::finish() {
  for (AudioObject* a : m_audio)
    if (a->alive() && !a->close()) ++m_wrongAnswers;
  for (GuiObject* g : m_gui)
    if (g->alive() && !g->close()) ++m_wrongAnswers;
  m_audio.clear();
  m_gui.clear();
  m_host.collect();
}

AudioObject* LegalDriver::pickAudio() {
  if (m_audio.empty() || (static_cast<int>(m_audio.size()) < m_max && m_e.below(8) == 0)) {
    if (static_cast<int>(m_audio.size()) >= m_max) return m_audio.front();
    AudioObject* a = m_host.createAudio();
    if (a == nullptr) return nullptr;
    m_audio.push_back(a);
    if (a->dispatch(MOD_OPEN) != 0) ++m_wrongAnswers;
  }
  return m_audio[m_e.below(static_cast<uint32_t>(m_audio.size()))];
}

GuiObject* LegalDriver::pickGui() {
  if (m_gui.empty() || (static_cast<int>(m_gui.size()) < m_max && m_e.below(8) == 0)) {
    if (static_cast<int>(m_gui.size()) >= m_max) return m_gui.front();
    GuiObject* g = m_host.createGui();
    if (g == nullptr) return nullptr;
    m_gui.push_back(g);
    if (m_e.below(4) != 0) g->initialise(m_e.below(2) == 0);
  }
  return m_gui[m_e.below(static_cast<uint32_t>(m_gui.size()))];
}

void LegalDriver::step() {
  switch (m_e.below(16)) {
    case 6: case 7: guiOpcode(); break;
    case 8: case 9: audioOpcode(); break;
    case 10: case 11: processAndAdvance(); break;
    case 12: hostEvent(); break;
    case 13: if (m_e.below(8) == 0) closeOne(); break;
    case 14: m_host.setEcho(!m_host.echo()); break;
    default: guiPinChange(); break;  // 0 to 5 and 15: what a host does most
  }
}

void LegalDriver::guiPinChange() {
  GuiObject* g = pickGui();
  const auto n = static_cast<uint32_t>(m_host.pins().size());
  if (g == nullptr || n == 0) return;
  const int32_t pin = static_cast<int32_t>(m_e.below(n));
  const bool isFloat = isFloatPin(m_host.pins(), pin);
  g->setSlot(pin, isFloat ? hostileFloatBits(m_e) : hostileWord(m_e));
  if (g->dispatch(GUI_PIN_VALUE_CHANGED, pin) != 0) ++m_wrongAnswers;
}

void LegalDriver::guiOpcode() {
  GuiObject* g = pickGui();
  if (g == nullptr) return;
  const int32_t opcode = pick(m_e, kGuiOpcodes);
  const float opt = bitsAsFloat(hostileFloatBits(m_e));
  const intptr_t r = g->dispatch(opcode, static_cast<int32_t>(hostileWord(m_e)),
                                 static_cast<int32_t>(hostileWord(m_e)), m_scratch.data(), opt);
  const bool answersBool = opcode == GUI_OPCODE_10;
  if (!answersBool && r != 0) ++m_wrongAnswers;
  if (answersBool && r != 0 && r != 1) ++m_wrongAnswers;
}

void LegalDriver::audioOpcode() {
  AudioObject* a = pickAudio();
  if (a == nullptr) return;
  const int32_t opcode = pick(m_e, kAudioOpcodes);
  const float opt = bitsAsFloat(hostileFloatBits(m_e));
  switch (opcode) {
    case MOD_GET_PIN_PROPERTIES: {
      QNPinProperties p;
      std::memset(&p, 0, sizeof p);
      const auto n = static_cast<int32_t>(m_host.pins().size());
      a->dispatch(opcode, static_cast<int32_t>(m_e.below(static_cast<uint32_t>(n) + 4)) - 2, 0, &p);
      break;
    }
    case MOD_GET_PROCESS_INFO:
      if (a->dispatch(opcode) == 0) ++m_wrongAnswers;
      break;
    case MOD_BLOCK_SIZE:
      // Never more than the host's buffers hold, as a legal host announces it.
      if (a->dispatch(opcode, 0, blockSize()) != 0) ++m_wrongAnswers;
      break;
    case MOD_SAMPLE_RATE:
    case MOD_OPCODE_8:
    case MOD_OPCODE_12:
      if (a->dispatch(opcode, static_cast<int32_t>(hostileWord(m_e)),
                      static_cast<int32_t>(hostileWord(m_e)), m_scratch.data(), opt) != 0)
        ++m_wrongAnswers;
      break;
    default:  // outside the table
      if (a->dispatch(opcode, static_cast<int32_t>(hostileWord(m_e)),
                      static_cast<int32_t>(hostileWord(m_e)), m_scratch.data(), opt) != 0)
        ++m_wrongAnswers;
      break;
  }
}

// Half the time the edges, the buffer's length included; else a block of up
// to 1024, as hosts mostly use (a fuzz run stays quick with sample pins).
int32_t LegalDriver::blockSize() {
  return m_e.below(2) == 0 ? pick(m_e, kBlockSizes) : 1 + static_cast<int32_t>(m_e.below(1024));
}

void LegalDriver::processAndAdvance() {
  AudioObject* a = pickAudio();
  if (a == nullptr) return;
  // Hostile input: one value held for the block, or a new one every sample
  // (a slice of the table, from a place drawn for each input).
  const bool held = m_e.below(2) == 0;
  const uint32_t value = hostileFloatBits(m_e);
  auto fill = [&](int32_t, uint32_t, float* samples, int32_t n) {
    if (held) {
      for (int32_t k = 0; k < n; ++k) std::memcpy(samples + k, &value, sizeof value);
      return;
    }
    const std::size_t from = m_e.below(static_cast<uint32_t>(m_hostileSamples.size() - kBufferLength));
    std::memcpy(samples, m_hostileSamples.data() + from, static_cast<std::size_t>(n) * sizeof(float));
  };
  // One block, or one split where an event falls; events the module
  // scheduled arrive at their own time stamps.
  const int32_t block = blockSize();
  a->run(static_cast<uint64_t>(block), block, fill);
}

void LegalDriver::hostEvent() {
  AudioObject* a = pickAudio();
  if (a == nullptr) return;
  QNTimedEvent e{};
  e.time_stamp = m_host.sampleClock();
  const int32_t bound = m_host.boundPinCount();
  if (bound > 0 && m_e.below(2) == 0) {
    e.event_type = EV_PIN_STATUS;
    e.data1 = static_cast<int32_t>(hostileWord(m_e));
    e.data3 = static_cast<intptr_t>(m_e.below(static_cast<uint32_t>(bound)));
  } else {
    e.event_type = pick(m_e, kEventTypes);
    e.data1 = static_cast<int32_t>(hostileWord(m_e));
    e.data2 = static_cast<int32_t>(hostileWord(m_e));
  }
  a->deliver(e);
}

void LegalDriver::closeOne() {
  const bool audio = m_e.below(2) == 0;
  if (audio && !m_audio.empty()) {
    const std::size_t k = m_e.below(static_cast<uint32_t>(m_audio.size()));
    if (!m_audio[k]->close()) ++m_wrongAnswers;
    m_audio.erase(m_audio.begin() + static_cast<std::ptrdiff_t>(k));
  } else if (!audio && !m_gui.empty()) {
    const std::size_t k = m_e.below(static_cast<uint32_t>(m_gui.size()));
    if (!m_gui[k]->close()) ++m_wrongAnswers;
    m_gui.erase(m_gui.begin() + static_cast<std::ptrdiff_t>(k));
  }
  m_host.collect();
}

}  // namespace refhost
