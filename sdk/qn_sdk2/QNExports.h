/// @file
/// The two entry points every module library exports by name, undecorated.
/// A module defines them; a host resolves them through these types.
#pragma once

#include "QNRecords.h"

extern "C" {

/// Each library holds module 0. Returns 1 and fills the record for index 0,
/// 0 otherwise.
typedef int32_t(QN_CDECL* QNGetModulePropertiesFn)(int32_t index, QNModuleProperties* properties);

/// Creates the audio-side (type 1) or GUI-side (type 2) object of module 0 and
/// returns the address of its embedded record, or null. The object deletes
/// itself on dispatcher opcode 1; the host never frees it.
typedef void*(QN_CDECL* QNMakeModuleFn)(int32_t index, int32_t type, QNCallback host,
                                        intptr_t host_handle);

QN_EXPORT int32_t QN_CDECL getModuleProperties(int32_t index, QNModuleProperties* properties);
QN_EXPORT void* QN_CDECL makeModule(int32_t index, int32_t type, QNCallback host,
                                    intptr_t host_handle);

}  // extern "C"
