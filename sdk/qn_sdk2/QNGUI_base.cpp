/*
 * Carries host calls into a GUI object and supplies default hooks for whatever a module does not
 * override. The host passes the record's address to the dispatcher entry, which reads the object
 * pointer stored there and makes a virtual call into the opcode table of qnDispatchGui. Requests
 * the other way go through callHost, which ends in qnMissingHostCallback when the callback is
 * null.
 */
#include "QNGUI_base.h"

#include <cstdlib>
#include <cstring>

#include "QNAssert.h"

namespace {

// The record's dispatcher entry: recovers the object, makes one virtual call.
intptr_t QN_CDECL dispatcherEntry(void* record, int32_t opcode, int32_t index, int32_t value,
                                  void* ptr, float opt) noexcept {
  // The constructor stored this pointer as a QNGUI_base, so the cast back names that type, not a
  // derived one.
  auto* object = static_cast<QNGUI_base*>(static_cast<QNGuiStruct*>(record)->object);
  return object->dispatcher(opcode, index, value, ptr, opt);
}

}  // namespace

QNGuiPin QNGUI_base::s_sharedPin{0, nullptr};

QNGUI_base::QNGUI_base(QNCallback host, intptr_t host_handle) noexcept : qnaudioMaster(host) {
  // Cleared first, so fields not assigned below start as zero.
  std::memset(&m_record, 0, sizeof m_record);
  m_record.magic = QN_GUI_MAGIC;
  m_record.version = QN_RECORD_VERSION;
  m_record.dispatcher = &dispatcherEntry;
  m_record.host_handle = host_handle;
  m_record.object = this;
}

QNGUI_base::~QNGUI_base() {}

// Because this is noexcept, a null from malloc makes the new expression yield null without running
// the constructor.
void* QNGUI_base::operator new(std::size_t size) noexcept { return std::malloc(size); }
void QNGUI_base::operator delete(void* p) noexcept { std::free(p); }

intptr_t QNGUI_base::dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
  // GUI_CLOSE deletes the object inside this call, so no member may be touched after it returns.
  return qnDispatchGui(*this, opcode, index, value, ptr, opt);
}

void QNGUI_base::initialise(bool) {}
void QNGUI_base::close() {}
void QNGUI_base::onGuiOpcode2(int32_t, void*) {}
void QNGUI_base::onGuiOpcode3(void*, float, QNPoint) {}
void QNGUI_base::onGuiOpcode4(void*, float, QNPoint) {}
void QNGUI_base::onGuiOpcode5(void*, float, QNPoint) {}
void QNGUI_base::onGuiOpcode8(void*) {}
void QNGUI_base::onGuiOpcode9(void*) {}
bool QNGUI_base::onGuiOpcode10() { return false; }
void QNGUI_base::onGuiOpcode11(int32_t) {}
void QNGUI_base::onGuiOpcode12(int32_t) {}
void QNGUI_base::onGuiOpcode6(int32_t, int32_t, void*) {}
void QNGUI_base::onGuiPinValueChanged(QNGuiPin&) {}

void qnMissingHostCallback() noexcept {
  // The report names the member callHost found null.
  const bool qnaudioMaster = false;
  QN_ASSERT(qnaudioMaster, QN_SOURCE_GUI_BASE, 134);
  (void)qnaudioMaster;
  // Even with assertions compiled out, never call through null.
  qnAbort();
}

void QNGUI_base::callHost8(int32_t a, int32_t b, void* p) { callHost(GUI_HOST_OPCODE_8, a, b, p); }
void QNGUI_base::callHost18(void* p) { callHost(GUI_HOST_OPCODE_18, 0, 0, p); }
void QNGUI_base::callHost19(void* p) { callHost(GUI_HOST_OPCODE_19, 0, 0, p); }
bool QNGUI_base::callHost20(void* p) { return callHost(GUI_HOST_OPCODE_20, 0, 0, p) != 0; }
