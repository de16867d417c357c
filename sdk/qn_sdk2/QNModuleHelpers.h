/// @file
/// Helpers for a module library's two exports: the pin list as a table, and
/// makeModule for one audio-side and one GUI-side class.
#pragma once

#include <cstdint>
#include <type_traits>

#include "QNGUI_base.h"
#include "QNRecords.h"

struct QNPinRow {
  const char* name;
  int32_t direction;
  int32_t datatype;
  int32_t flags;
};

/// getPinProperties from a table: writes only name, direction, data type and
/// flags (the caller's other fields, module_variable included, stay as they
/// were); false for an index outside the table, negative ones included.
inline bool qnDescribePin(const QNPinRow* rows, int32_t count, int32_t index,
                          QNPinProperties* properties) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(count)) return false;
  const QNPinRow& row = rows[index];
  properties->name = row.name;
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  properties->flags = row.flags;
  return true;
}

/// makeModule for module 0: the audio-side object for type 1, the GUI-side
/// one for type 2, each given the callback and handle; the address of its
/// record, or null for another index or type or when memory runs out (the
/// bases allocate through a non-throwing operator new). A final GUI class
/// gets its own dispatcher entry, which calls its overriders directly.
template <class AudioSide, class GuiSide>
void* qnMakeModule(int32_t index, int32_t type, QNCallback host, intptr_t host_handle) {
  if (index != 0) return nullptr;
  if (type == QN_OBJECT_AUDIO) {
    auto* object = new AudioSide(host, host_handle);
    return object != nullptr ? object->getRecord() : nullptr;
  }
  if (type == QN_OBJECT_GUI) {
    auto* object = new GuiSide(host, host_handle);
    if (object == nullptr) return nullptr;
    if constexpr (std::is_final_v<GuiSide>) object->getRecord()->dispatcher = &qnGuiDispatcherEntry<GuiSide>;
    return object->getRecord();
  }
  return nullptr;
}
