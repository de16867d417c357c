/// @file
/// ABI plumbing shared by every module library and every host built here.
///
/// On 32-bit Windows everything that crosses the boundary is cdecl: plain
/// functions, the record entries, and the member functions whose code address
/// the host calls directly (the record's `process` field, EV_CALL_FUNCTION
/// events). GCC makes member functions thiscall there unless told otherwise.
#pragma once

// Spelled with underscores: <windows.h> (MinGW's minwindef.h) defines
// `cdecl` as nothing, which would empty the attribute wherever the SDK's
// headers or a module's code use it after <windows.h>.
#if !defined(QN_CDECL)
#  if defined(_WIN32) && defined(__i386__)
#    define QN_CDECL __attribute__((__cdecl__))
#  else
#    define QN_CDECL
#  endif
#endif

// Symbols the host resolves by name. Windows modules also list them in a .def
// file; dllexport keeps them alive through link-time optimisation.
#if !defined(QN_EXPORT)
#  if defined(_WIN32)
#    define QN_EXPORT __attribute__((dllexport))
#  else
#    define QN_EXPORT __attribute__((visibility("default")))
#  endif
#endif

#if defined(_WIN32) && defined(__i386__)
#  define QN_ABI_WIN32 1
#else
#  define QN_ABI_WIN32 0
#endif

// Any 32-bit x86 build: the records then have the host's own layout (4-byte
// pointers), on Windows and on Linux (-m32) alike.
#if defined(__i386__)
#  define QN_ABI_32BIT 1
#else
#  define QN_ABI_32BIT 0
#endif

// For the few helpers on a host's hot path that the compiler would
// otherwise leave out of line.
#if !defined(QN_ALWAYS_INLINE)
#  define QN_ALWAYS_INLINE inline __attribute__((always_inline))
#endif
