/// @file
/// Programming errors inside the host interface. Where active, a failed check
/// prints "Assertion failed: <expression>, file <path>, line <n>" to standard
/// error and aborts. The path and line are fixed per check: they are what the
/// host's users have always seen for it, whatever the layout of this source.
///
/// QN_ASSERTIONS (0 or 1) is set per library by the build.
#pragma once

#if !defined(QN_ASSERTIONS)
#  error "QN_ASSERTIONS must be defined to 0 or 1 by the build"
#endif

[[noreturn]] void qnAssertFailed(const char* expression, const char* file, int line) noexcept;

/// Ends the process whatever QN_ASSERTIONS says; for the one check that must
/// never be compiled out (a call through a null host callback).
[[noreturn]] void qnAbort() noexcept;

#define QN_SOURCE_MODULE_BASE "sdk\\qn_sdk2\\QNModule_base"
#define QN_SOURCE_PIN "sdk\\qn_sdk2\\QNPin"
#define QN_SOURCE_GUI_BASE "sdk\\qn_sdk2\\QNGUI_base"

#if QN_ASSERTIONS
#  define QN_ASSERT(expr, file, line) ((expr) ? (void)0 : qnAssertFailed(#expr, file, line))
// For a check whose report must keep its established text while the
// condition tested is a sounder one (the clock comparisons, for instance).
#  define QN_ASSERT_TEXT(expr, text, file, line) ((expr) ? (void)0 : qnAssertFailed(text, file, line))
#else
#  define QN_ASSERT(expr, file, line) ((void)0)
#  define QN_ASSERT_TEXT(expr, text, file, line) ((void)0)
#endif
