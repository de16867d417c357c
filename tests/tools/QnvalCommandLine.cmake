# qnval's tests as a user runs it: the real executable on modules of this
# project's (tests/tools/), its output held to what each check must say.
# Included by tests/CMakeLists.txt, whose folder the paths are from.
# The real qnval, each group in a child process: a crashing, aborting or
# hanging module is that group's failure and the validator goes on.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(qn_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}|")
  set(qn_emulator_list ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(qn_run "${CMAKE_CROSSCOMPILING_EMULATOR}|$<TARGET_FILE:qnval>")
  set(qn_crash "crashed with exception 0xC0000005")
  set(qn_abort "exited with code 3 \\(abort\\)")
elseif(QN_SANITIZE)
  # The sanitizers stop the store through null before the signal comes.
  set(qn_run "$<TARGET_FILE:qnval>")
  set(qn_crash "exited with code 1 before its end. stderr: .*store to null pointer")
  set(qn_abort "killed by signal 6")
else()
  set(qn_run "$<TARGET_FILE:qnval>")
  set(qn_crash "killed by signal 11")
  set(qn_abort "killed by signal 6")
endif()
qn_expect_test(NAME qnval.reports_a_crash STATUS 1
  EXPECT "FAIL  gui: ran to the end \\(${qn_crash}" "PASS  loading: load and description are quick"
  RUN ${qn_run} --strictness 1 ${qn_bad_crash})
# A crash is one finding, at the module's line (and on Windows no crash
# debugger is left running in the group's job), with the module's frame
# that called the faulting one (the SDK's dispatcher).
set(qn_crash_caller ", from qn_bad_crash.qnm\\+0x[0-9a-f]+ at [^ ]*sdk/qn_sdk2/QNGUI_base.h:[0-9]+")
if(WIN32)
  set(qn_crash_place "crash: exception 0xC0000005 at qn_bad_crash.qnm\\+0x[0-9a-f]+ at [^ ]*tests/tools/BadModule.cpp:[0-9]+${qn_crash_caller}")
else()
  set(qn_crash_place "crash: signal 11 at qn_bad_crash.qnm\\+0x[0-9a-f]+ at [^ ]*tests/tools/BadModule.cpp:[0-9]+${qn_crash_caller}")
endif()
if(NOT QN_SANITIZE)
  qn_expect_test(NAME qnval.a_crash_is_one_finding_at_its_line STATUS 1
    RUN ${qn_run} --strictness 1 --group gui ${qn_bad_crash}
    EXPECT "FAIL  gui: ran to the end \\(${qn_crash}.*${qn_crash_place}"
    REJECT "left no process running")
endif()
# The JSON report says how a group ended early, beside the sentence: a
# reader needs neither the check's name nor the detail's words. (Under the
# sanitizers a crash is theirs to report, and ends with their exit.)
set(qn_hows exit_make:exited hang:timed\ out)
if(NOT QN_SANITIZE)
  list(APPEND qn_hows crash:crashed)
endif()
foreach(qn_how IN LISTS qn_hows)
  string(REPLACE ":" ";" qn_how "${qn_how}")
  list(GET qn_how 0 qn_mode)
  list(GET qn_how 1 qn_word)
  qn_expect_test(NAME qnval.the_json_says_how_a_group_ended_${qn_mode} STATUS 1
    RUN ${qn_run} --json --strictness 1 --timeout 2 --group exports --group gui ${qn_bad_${qn_mode}}
    EXPECT "\"check\":\"ran to the end\",\"verdict\":\"fail\",\"detail\":\"[^\"]+\",\"how\":\"${qn_word}\""
    STDOUT_JSON)
endforeach()
# The library most bad modules are copies of, under a name of no mode:
# it stops as it loads, saying so, rather than act as some other mode.
qn_expect_test(NAME qnval.a_bad_module_named_for_no_mode_stops STATUS 1
  RUN ${qn_run} --strictness 1 --group loading $<TARGET_FILE:qn_bad_modes>
  EXPECT "qn_bad_modes.qnm' is named for no mode")
# What a patch does to a playing module: each finding names the pin, the
# value or the time, and the sample; a correct module with a control passes.
qn_expect_test(NAME qnval.controls_pass_a_correct_module STATUS 0
  RUN ${qn_run} --strictness 10 --group controls $<TARGET_FILE:qn_control_correct>
  EXPECT "PASS  controls: finite output while its controls move" "PASS  controls: no absurd output while its controls move" "PASS  controls: finite output after a long streaming silence" "PASS  controls: finite again after non-finite input"
  REJECT "WARN" "FAIL")
qn_expect_test(NAME qnval.a_control_at_zero_makes_nan STATUS 1
  EXPECT "FAIL  controls: finite output while its controls move \\([a-zN]+ on pin 2 \"Out\" at sample [0-9]+ of a block of 256 \\(clock [0-9]+\\) after pin 1 \"Q\" was set to 0.0 between blocks"
  RUN ${qn_run} --strictness 1 --group controls $<TARGET_FILE:qn_control_divides>)
qn_expect_test(NAME qnval.a_squared_control_is_absurd STATUS 0
  EXPECT "WARN  controls: no absurd output while its controls move \\(output [0-9.e+]+ on pin 2 \"Out\" .* after pin 1 \"Gain\" was set to -?1000000.0"
  RUN ${qn_run} --strictness 1 --group controls $<TARGET_FILE:qn_control_squares>)
qn_expect_test(NAME qnval.a_peak_that_decays_to_zero_fails_the_silence STATUS 1
  EXPECT "FAIL  controls: finite output after a long streaming silence \\(NaN on pin 2 \"Out\" at sample [0-9]+ of a block of 1024 \\(clock [0-9]+\\) in 10 s of streaming silence"
  RUN ${qn_run} --strictness 1 --group controls $<TARGET_FILE:qn_control_peak>)
# The block checks hold over the fuzz group's legal driving too.
qn_expect_test(NAME qnval.fuzz_driving_sees_an_unwritten_output STATUS 1
  EXPECT "FAIL  fuzz: writes every output sample under that driving \\(did not write samples 0\\.\\.\\. of pin 1 \"Out\""
  RUN ${qn_run} --strictness 1 --group fuzz ${qn_bad_idle_unwritten})
qn_expect_test(NAME qnval.fuzz_driving_sees_a_write_into_an_input STATUS 1
  EXPECT "FAIL  fuzz: leaves its inputs as they were under that driving \\(wrote sample 0 of pin 0 \"In\""
  RUN ${qn_run} --strictness 1 --group fuzz ${qn_bad_writes_input})
# A decay a control starts, never flushed, runs into denormal numbers once
# the controls rest (a long silence alone never starts it).
qn_expect_test(NAME qnval.a_decay_a_control_starts_warns_at_rest STATUS 0
  EXPECT "WARN  controls: no denormal output once its controls rest \\([0-9]+ denormal output samples \\(the first on pin 2 \"Out\" at sample [0-9]+ of a block of 1024 \\(clock [0-9]+\\) once the controls rested" "PASS  controls: finite output after a long streaming silence"
  RUN ${qn_run} --strictness 1 --group controls $<TARGET_FILE:qn_control_decays>)
qn_expect_test(NAME qnval.a_state_that_keeps_nan_warns STATUS 0
  EXPECT "WARN  controls: finite again after non-finite input \\(pin 2 \"Out\" was not finite again within 1 s after one block of NaN"
  RUN ${qn_run} --strictness 1 --group controls $<TARGET_FILE:qn_control_keeps_nan>)
# Every block's outputs are written and its inputs left alone, whatever the
# block before did: an idle path that writes nothing, and a module using its
# input as scratch, fail with the pin, the sample and the block.
qn_expect_test(NAME qnval.an_idle_block_left_unwritten_fails STATUS 1
  EXPECT "FAIL  samples: writes every output sample of its block \\(did not write samples 0\\.\\.\\. of pin 1 \"Out\" in a block of [0-9]+ \\(clock [0-9]+\\), and in [0-9]+ more blocks"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_idle_unwritten})
qn_expect_test(NAME qnval.writing_into_an_input_fails STATUS 1
  EXPECT "FAIL  samples: leaves its inputs as they were \\(wrote sample 0 of pin 0 \"In\" in a block of [0-9]+ \\(clock [0-9]+\\)"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_writes_input})
# Audio objects of one library stay apart: a state every object shares is
# found, interleaved against alone; a correct module passes.
qn_expect_test(NAME qnval.audio_objects_that_share_state_fail STATUS 1
  EXPECT "FAIL  isolation: two audio objects driven interleaved give what each gives alone \\(audio object [AB]'s pin 2 \"Out\" at sample [0-9]+: interleaved"
  RUN ${qn_run} --strictness 1 --group isolation $<TARGET_FILE:qn_control_shared>)
qn_expect_test(NAME qnval.audio_objects_apart_pass STATUS 0
  EXPECT "PASS  isolation: two audio objects driven interleaved give what each gives alone"
  RUN ${qn_run} --strictness 1 --group isolation $<TARGET_FILE:qn_control_correct>)
# A slow but correct module runs fewer cycles, not past the time-out: 300
# microseconds a process call, 10^5 cycles at strictness 10 (30 s of
# work), 4 s allowed.
qn_expect_test(NAME qnval.a_slow_module_keeps_within_the_time_out STATUS 0
  EXPECT "PASS  lifecycle: objects created, driven and closed \\([0-9]+ cycles \\(of 100000: the rest past half the time-out, 2 s\\)"
  RUN ${qn_run} --strictness 10 --timeout 4 --group lifecycle ${qn_bad_sleeps})
# And the cost group times it over fewer blocks (5000 a phase, 7 phases).
qn_expect_test(NAME qnval.a_slow_module_is_timed_within_the_time_out STATUS 0
  EXPECT "block 1024: median .*\\(timed over [0-9]+ blocks of 5000: the rest past the time budget\\)"
  RUN ${qn_run} --strictness 10 --timeout 4 --group cost ${qn_bad_sleeps})
# On a terminal the group running is shown, and wiped before its verdicts
# (natively, through script(1)'s terminal; off a terminal no test sees it).
if(NOT CMAKE_CROSSCOMPILING)
  qn_expect_test(NAME qnval.shows_the_group_running_on_a_terminal STATUS 0
    RUN script -qec "$<TARGET_FILE:qnval> --strictness 1 --group exports $<TARGET_FILE:Module>" /dev/null
    EXPECT "qnval: exports \\.\\.\\.[^\n]*PASS  exports: library loads")
endif()
# A module with 256 sample inputs is checked whole, inside the time-outs:
# the host's work a block grows with the inputs, not past them.
qn_expect_test(NAME qnval.two_hundred_and_fifty_six_inputs_are_checked STATUS 0
  RUN ${qn_run} --strictness 1 $<TARGET_FILE:qn_wide_256>
  EXPECT "qnval: [0-9]+ checks passed, 0 failed, [0-9]+ warnings?, [0-9]+ skipped, in [0-9]+ groups"
  REJECT "timed out")
set_tests_properties(qnval.two_hundred_and_fifty_six_inputs_are_checked PROPERTIES COST 300)
qn_expect_test(NAME qnval.reports_an_abort STATUS 1
  EXPECT "FAIL  audio: ran to the end \\(${qn_abort}" "  imports: " "qnval: [0-9]+ checks passed, [1-9]"
  RUN ${qn_run} --strictness 1 ${qn_bad_abort})
# A process that ends early has not run its group, whatever its exit code.
qn_expect_test(NAME qnval.exit_in_make_module_fails STATUS 1
  EXPECT "FAIL  exports: ran to the end \\(exited with code 0 before its end" "FAIL  records: ran to the end" "checks passed, 2 failed"
  RUN ${qn_run} --strictness 1 --group exports --group records ${qn_bad_exit_make})
qn_expect_test(NAME qnval.exit_at_load_fails STATUS 1
  EXPECT "FAIL  exports: ran to the end \\(exited with code 0 before its end" "FAIL  loading: ran to the end"
  RUN ${qn_run} --strictness 1 ${qn_bad_exit_load})
qn_expect_test(NAME qnval.quick_exit_fails STATUS 1
  EXPECT "FAIL  gui: ran to the end \\(exited with code 0 before its end"
  RUN ${qn_run} --strictness 1 --group gui ${qn_bad_quick_exit})
if(WIN32)
  set(qn_overflow "crashed with exception 0xC00000FD \\(stack overflow\\)")
else()
  set(qn_overflow "")
endif()
qn_expect_test(NAME qnval.stack_overflow_fails STATUS 1
  EXPECT "FAIL  gui: ran to the end \\(${qn_overflow}"
  RUN ${qn_run} --strictness 1 --group gui ${qn_bad_recurse})
# (Each hang costs its whole timeout, so these keep to 1 s and to groups
# that finish at once beside the one that hangs.)
qn_expect_test(NAME qnval.hang_in_make_module_times_out STATUS 1
  EXPECT "FAIL  exports: ran to the end \\(timed out after 1 s" "qnval: [0-9]+ checks passed, 1 failed"
  RUN ${qn_run} --strictness 1 --group exports --timeout 1 ${qn_bad_hang_make})
qn_expect_test(NAME qnval.reports_a_hang STATUS 1
  EXPECT "FAIL  gui: ran to the end \\(timed out after 1 s" "  imports: "
  RUN ${qn_run} --strictness 1 --group gui --group imports --timeout 1 ${qn_bad_hang})
# Sample pins: a write outside the block fails its check, naming the pin
# and the sample (one before the buffer, in the sanitizer build, is the
# sanitizer's to report); denormal output is a warning.
qn_expect_test(NAME qnval.write_past_the_block_fails STATUS 1
  EXPECT "FAIL  samples: writes only inside its block \\(pin 1 \"Out\" written at sample 1 of a block of 1 "
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_after})
if(QN_SANITIZE)
  qn_expect_test(NAME qnval.write_before_the_buffer_fails STATUS 1
    EXPECT "FAIL  samples: ran to the end .*use-after-poison"
    RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_before})
else()
  qn_expect_test(NAME qnval.write_before_the_buffer_fails STATUS 1
    EXPECT "FAIL  samples: writes only inside its block \\(pin 1 \"Out\" written at sample -1 of a block of 1 "
    RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_before})
endif()
# The guards hold numbers of their own: a write of the input's guard times
# a gain differs from the output's guard. A write further out, or into a
# closed object's buffer, faults on a sealed page, named. A buffer asked
# for inside process is not written outside its block.
qn_expect_test(NAME qnval.scaled_write_past_the_block_fails STATUS 1
  EXPECT "FAIL  samples: writes only inside its block \\(pin 1 \"Out\" written at sample 1 of a block of 1 "
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_scaled})
qn_expect_test(NAME qnval.write_far_past_the_buffer_is_named STATUS 1
  EXPECT "FAIL  samples: ran to the end \\(.*out-of-bounds access: sample 8208 of the buffer of pin 1 \"Out\" of audio object [0-9]+ \\(8192 samples\\), past its end"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_far})
# Further out too, either side: the zones around a buffer are as large as
# it, so no index from inside it lands in another mapping.
qn_expect_test(NAME qnval.a_write_a_page_past_the_buffer_is_named STATUS 1
  EXPECT "FAIL  samples: ran to the end \\(.*out-of-bounds access: sample 12288 of the buffer of pin 1 \"Out\" of audio object [0-9]+ \\(8192 samples\\), past its end"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_far_after})
qn_expect_test(NAME qnval.a_write_a_page_before_the_buffer_is_named STATUS 1
  EXPECT "FAIL  samples: ran to the end \\(.*out-of-bounds access: sample -4096 of the buffer of pin 1 \"Out\" of audio object [0-9]+ \\(8192 samples\\), before its start"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_far_before})
qn_expect_test(NAME qnval.write_after_close_is_named STATUS 1
  EXPECT "FAIL  samples: ran to the end \\(.*out-of-bounds access: sample 0 of the buffer of pin 1 \"Out\" of audio object [0-9]+ \\(8192 samples\\), after its object was closed"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_closed})
# Writes that close makes outside the block are found too.
if(NOT QN_SANITIZE)  # (a write before the buffer is the sanitizer's there)
  qn_expect_test(NAME qnval.write_in_close_fails STATUS 1
    EXPECT "FAIL  samples: writes only inside its block \\(pin 1 \"Out\" written at sample -2 of a block of [0-9]+ \\(clock [0-9]+\\), by close after that block, and 1 more"
    RUN ${qn_run} --strictness 1 --group samples ${qn_bad_write_in_close})
endif()
# An output left unwritten is said to be so, not taken for a read outside.
qn_expect_test(NAME qnval.an_unwritten_output_is_named STATUS 1
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_writes_half}
  EXPECT "FAIL  samples: writes every output sample of its block \\(did not write samples [0-9]+\\.\\.\\. of pin 1 \"Out\" in a block of"
  REJECT "FAIL  samples: reads only inside its block" "WARN  samples: output independent")
qn_expect_test(NAME qnval.buffers_asked_for_in_process_pass STATUS 0
  EXPECT "PASS  samples: writes only inside its block"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_late_buffers})
# On 32-bit Windows the host sees an entry that breaks cdecl, and goes on;
# on x86-64 Linux one that changes a register its caller keeps.
if(WIN32)
  qn_expect_test(NAME qnval.stdcall_entries_fail STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(process returns with the stack moved by 4 bytes: not cdecl\\?"
    RUN ${qn_run} --strictness 1 --group audio ${qn_bad_stdcall})
  qn_expect_test(NAME qnval.stdcall_event_entry_fails STATUS 1
    EXPECT "FAIL  samples: entries keep the C calling convention \\(.*event_handler returns with the stack moved by 8 bytes: not cdecl\\?"
    RUN ${qn_run} --strictness 1 --group samples ${qn_bad_stdcall})
  qn_expect_test(NAME qnval.clobbered_registers_fail STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(process returns with ESI, EDI changed, which the caller keeps"
    RUN ${qn_run} --strictness 1 --group audio ${qn_bad_clobbers})
  qn_expect_test(NAME qnval.cdecl_entries_pass STATUS 0
    EXPECT "PASS  samples: entries keep the C calling convention"
    RUN ${qn_run} --strictness 1 --group samples $<TARGET_FILE:Smoother>)
  set(qn_kept_registers 0:EBX 1:ESI 2:EDI 3:EBP)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  # x86-64 Linux: the registers its callers keep.
  qn_expect_test(NAME qnval.clobbered_registers_fail STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(process returns with RBX, R12 changed, which the caller keeps"
    RUN ${qn_run} --strictness 1 --group audio ${qn_bad_clobbers})
  qn_expect_test(NAME qnval.cdecl_entries_pass STATUS 0
    EXPECT "PASS  samples: entries keep the C calling convention"
    RUN ${qn_run} --strictness 1 --group samples $<TARGET_FILE:Smoother>)
  set(qn_kept_registers 0:RBX 1:RBP 2:R12 3:R13 4:R14 5:R15)
endif()
# The dispatcher and the two exports are held to the same: the register
# named and put back, and every group runs on.
if(WIN32)
  set(qn_kept_by_all EBX)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(qn_kept_by_all RBX)
endif()
if(qn_kept_by_all)
  qn_expect_test(NAME qnval.a_dispatcher_that_changes_a_kept_register_fails STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(.*the audio dispatcher returns with ${qn_kept_by_all} changed, which the caller keeps" "PASS  audio: process runs"
    RUN ${qn_run} --strictness 1 ${qn_bad_clobbers_dispatcher})
  qn_expect_test(NAME qnval.exports_that_change_a_kept_register_fail STATUS 1
    EXPECT "FAIL  exports: entries keep the C calling convention \\(getModuleProperties returns with ${qn_kept_by_all} changed, which the caller keeps; makeModule returns with ${qn_kept_by_all} changed"
    RUN ${qn_run} --strictness 1 --group exports ${qn_bad_clobbers_exports})
endif()
# The direction flag and the SSE control word, on both targets: found,
# and put back before the host's own code runs on.
if(WIN32 OR (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8))
  qn_expect_test(NAME qnval.direction_flag_left_set_fails STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(process returns with the direction flag set"
    RUN ${qn_run} --strictness 1 --group audio ${qn_bad_sets_direction})
  qn_expect_test(NAME qnval.mxcsr_left_changed_fails STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(process returns with MXCSR 0xFFC0 instead of 0x1F80"
    RUN ${qn_run} --strictness 1 --group audio ${qn_bad_sets_rounding})
endif()
# Each register the caller keeps, changed alone, is named alone.
foreach(qn_register IN LISTS qn_kept_registers)
  string(REPLACE ":" ";" qn_register "${qn_register}")
  list(GET qn_register 0 qn_k)
  list(GET qn_register 1 qn_name)
  qn_expect_test(NAME qnval.a_changed_${qn_name}_is_named STATUS 1
    EXPECT "FAIL  audio: entries keep the C calling convention \\(process returns with ${qn_name} changed, which the caller keeps"
    RUN ${qn_run} --strictness 1 --group audio ${qn_bad_clobber_${qn_k}})
endforeach()
# A module that imports a DLL of its own, which no user's machine has.
if(WIN32)
  add_library(qn_helper SHARED tools/Helper.cpp)
  set_target_properties(qn_helper PROPERTIES PREFIX "")
  qn_target_defaults(qn_helper)
  qn_add_module(qn_foreign_import SOURCES tools/ForeignImport.cpp MEMBER_POINTER_FORM 2 ASSERTIONS OFF)
  target_link_libraries(qn_foreign_import PRIVATE qn_helper)
  qn_expect_test(NAME qnval.foreign_import_fails STATUS 1
    EXPECT "FAIL  imports: imports only Windows system DLLs \\(also needs qn_helper.dll"
    RUN ${qn_run} --strictness 1 --group imports $<TARGET_FILE:qn_foreign_import>)
  # The build's own check of every module's imports must refuse it too.
  set_tests_properties(qn_foreign_import.imports_only_system_dlls PROPERTIES WILL_FAIL TRUE)
endif()
# The cost group's verdicts, on times this machine cannot make shorter: a
# process call that spins 300 us takes 45 % of a 32-sample block at 48 kHz.
# A module that costs as much on silence as on a signal and never asks for
# idle is told so.
qn_expect_test(NAME qnval.over_the_budget_fails STATUS 1
  EXPECT "FAIL  cost: within the CPU budget \\(block [0-9]+: p99 [0-9.]+ % of the block's real time, budget 10 %\\)" "info  cost: cost per block \\(block   32: median"
  RUN ${qn_run} --strictness 1 --group cost --budget 10 ${qn_bad_sleeps})
# The budget holds for the 99th percentile: one call in fifty over it is
# over (the 90th would be one of the quick ones).
qn_expect_test(NAME qnval.a_slow_call_in_fifty_is_over_the_budget STATUS 1
  EXPECT "FAIL  cost: within the CPU budget \\(block [0-9]+: p99 [0-9.]+ % of the block's real time, budget 10 %\\)"
  RUN ${qn_run} --strictness 1 --group cost --budget 10 ${qn_bad_slow_at_times})
qn_expect_test(NAME qnval.within_a_large_budget_passes STATUS 0
  EXPECT "PASS  cost: within the CPU budget"
  RUN ${qn_run} --strictness 1 --group cost --budget 5000 ${qn_bad_sleeps})
# A module whose silence costs real time is told to ask for idle; one whose
# silence costs next to nothing is not.
qn_expect_test(NAME qnval.busy_on_silence_warns STATUS 0
  EXPECT "WARN  cost: idle on silence \\(silence costs [0-9]+ % of a signal .* never asks for idle"
  RUN ${qn_run} --strictness 1 --group cost ${qn_bad_busy})
qn_expect_test(NAME qnval.cheap_on_silence_passes STATUS 0
  EXPECT "PASS  cost: idle on silence \\(silence costs [0-9]+ % of a signal .* never asks for idle, under 0.1 % of the real time"
  RUN ${qn_run} --strictness 1 --group cost $<TARGET_FILE:qn_sound_clip>)
qn_expect_test(NAME qnval.idle_on_silence_passes STATUS 0
  EXPECT "PASS  cost: idle on silence \\(.*asks for idle in"
  RUN ${qn_run} --strictness 1 --group cost $<TARGET_FILE:Smoother>)
# What a process function must not call, found with the place it came from;
# a warning below strictness 5. (The sanitizer builds interpose the same
# functions themselves: there the group is skipped.)
# On Windows the calls are seen where they leave the module for a system
# DLL: operator new and printf are the module's own code there (its static
# C++ library) and show as the malloc and fputc they call, sleep_for as the
# WaitForSingleObject of its timer; a lock taken without waiting makes no
# call into the system, and is seen at the module's own pthread_mutex_lock
# (the first lock of a static mutex also at its declaration, where
# winpthreads makes its state under a lock of its own).
if(WIN32)
  set(qn_unbounded "malloc in process from qn_bad_unbounded.qnm\\+0x[0-9a-f]+ " "pthread_mutex_lock in process from qn_bad_unbounded.qnm" "WaitForSingleObject in process" "fputc in process" "fopen in process")
  set(qn_unbounded_lines "malloc" "pthread_mutex_lock" "WaitForSingleObject" "fputc" "fopen")
  set(qn_unbounded_calls "malloc=push_back/malloc(" "pthread_mutex_lock=lock.lock()/std::mutex lock" "WaitForSingleObject=sleep_for" "fputc=printf" "fopen=fopen")
else()
  set(qn_unbounded "operator new in process from qn_bad_unbounded.qnm\\+0x[0-9a-f]+ " "pthread_mutex_lock in process" "nanosleep in process" "printf in process" "fopen in process")
  set(qn_unbounded_lines "operator new" "pthread_mutex_lock" "nanosleep" "printf" "fopen")
  set(qn_unbounded_calls "operator new=push_back" "pthread_mutex_lock=lock.lock()" "nanosleep=sleep_for" "printf=printf" "fopen=fopen")
endif()
if(NOT QN_SANITIZE)
  qn_expect_test(NAME qnval.unbounded_calls_in_process_fail STATUS 1
    EXPECT "FAIL  realtime: nothing unbounded on the audio side \\(" ${qn_unbounded}
    RUN ${qn_run} --strictness 5 --group realtime ${qn_bad_unbounded})
  # Shipped as the project ships its modules, stripped with the debug file
  # beside it: the source line comes from the .debug file.
  set(qn_shipped ${CMAKE_CURRENT_BINARY_DIR}/shipped)
  add_custom_command(OUTPUT ${qn_shipped}/qn_bad_unbounded.qnm ${qn_shipped}/qn_bad_unbounded.qnm.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qn_shipped}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${qn_bad_unbounded} ${qn_shipped}/qn_bad_unbounded.qnm.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug ${qn_bad_unbounded} ${qn_shipped}/qn_bad_unbounded.qnm
    DEPENDS qn_bad_unbounded)
  add_custom_target(qn_shipped_unbounded ALL DEPENDS ${qn_shipped}/qn_bad_unbounded.qnm)
  # Each call is named at the module's own line that made it, also when it
  # came from a library header inlined there or from the module's static
  # C library, whose line follows "via"; of the module's functions inlined
  # into each other, the innermost.
  list(TRANSFORM qn_unbounded_lines APPEND " in process from qn_bad_unbounded.qnm\\+0x[0-9a-f]+ at [^ ]*tests/tools/BadModule.cpp:[0-9]+ ")
  qn_expect_test(NAME qnval.unbounded_calls_name_the_source_line STATUS 1
    RUN ${qn_run} --strictness 5 --group realtime ${qn_shipped}/qn_bad_unbounded.qnm
    EXPECT ${qn_unbounded_lines}
    CALL_LINES ${qn_unbounded_calls}
    SOURCE_MAP "/${PROJECT_NAME}=${PROJECT_SOURCE_DIR}")
  # What a module prints goes to standard error, never into the report.
  qn_expect_test(NAME qnval.module_output_stays_out_of_the_json STATUS 1
    RUN ${qn_run} --in-process --json --strictness 5 --group realtime ${qn_bad_unbounded}
    EXPECT "process 1"
    STDOUT_JSON)
  # Each finding's parts are fields of the JSON report, as the line says them.
  qn_expect_test(NAME qnval.realtime_findings_are_fields_in_the_json STATUS 1
    RUN ${qn_run} --json --strictness 5 --group realtime ${qn_shipped}/qn_bad_unbounded.qnm
    EXPECT "\"found\":\\[\\{\"function\":\"[a-z_ ]+\",\"entry\":\"process\",\"count\":[1-9][0-9]*,\"tail_call\":false,\"module\":\"qn_bad_unbounded.qnm\",\"offset\":[0-9]+,\"file\":\"[^\"]*tests/tools/BadModule.cpp\",\"line\":[1-9][0-9]*"
    STDOUT_JSON)
  # Blocks run after each change of rate: a line resized in process when
  # the rate changes is an allocation there. (Where the allocation is made
  # in a library template compiled out of line, natively its line is the
  # library header's: the module's frame above it is not found.)
  qn_expect_test(NAME qnval.a_resize_on_a_new_rate_is_unbounded STATUS 1
    EXPECT "FAIL  realtime: nothing unbounded on the audio side \\([a-z ]+ in process from qn_bad_resizes_on_rate.qnm\\+0x[0-9a-f]+ at "
    RUN ${qn_run} --strictness 5 --group realtime ${qn_bad_resizes_on_rate})
  qn_expect_test(NAME qnval.unbounded_calls_warn_below_strictness_5 STATUS 0
    EXPECT "WARN  realtime: nothing unbounded on the audio side \\(.* \\(fails from strictness 5\\)\\)"
    RUN ${qn_run} --strictness 4 --group realtime ${qn_bad_unbounded})
  qn_expect_test(NAME qnval.smoother_calls_nothing_unbounded STATUS 0
    EXPECT "PASS  realtime: nothing unbounded on the audio side"
    RUN ${qn_run} --strictness 5 --group realtime $<TARGET_FILE:Smoother>)
  # Only the thread inside process or the event handler is the audio side:
  # a worker of the module's own allocating, locking, sleeping and writing
  # beside it is not, in any run (before, 2 to 4 runs in 10 failed here and
  # every run under Wine).
  qn_expect_test(NAME qnval.a_worker_thread_is_not_the_audio_side STATUS 0
    RUN ${qn_run} --strictness 5 --group realtime $<TARGET_FILE:qn_thread_worker>
    EXPECT "PASS  realtime: nothing unbounded on the audio side"
    REPEAT 10)
  # Return addresses older than the call, left where a frame lies
  # unwritten, are not its callers: the call is named at process's line.
  # (The stack is scanned on Windows only: natively the unwinder finds the
  # module's innermost frame alone, the module having no unwind tables.)
  if(WIN32)
    qn_expect_test(NAME qnval.old_return_addresses_are_not_callers STATUS 1
      RUN ${qn_run} --strictness 5 --group realtime $<TARGET_FILE:qn_thread_stale>
      EXPECT "malloc in process from qn_thread_stale.qnm\\+0x[0-9a-f]+ at [^ ]*tests/tools/ThreadModule.cpp:[0-9]+"
      CALL_LINES "malloc=the allocating call"
      SOURCE_MAP "/${PROJECT_NAME}=${PROJECT_SOURCE_DIR}")
  endif()
  # What the host does while it answers the module is not the module's:
  # its event queue grows as process schedules events.
  qn_expect_test(NAME qnval.the_hosts_answers_are_not_the_modules STATUS 0
    EXPECT "PASS  realtime: nothing unbounded on the audio side"
    RUN ${qn_run} --strictness 5 --group realtime $<TARGET_FILE:qn_thread_posts>)
  # Each family as an author's code reaches it on each target (mode:
  # function, and what the line that calls it says where that is not the
  # function's name): named at the line of the call. ("stale": reached
  # through the library's operator new, called through a pointer, above
  # stack words of an earlier call that are no frame of this one.)
  if(WIN32)
    set(qn_watch_cases heap:LocalAlloc lock:AcquireSRWLockExclusive wait:WaitForMultipleObjectsEx
                       futex:SleepConditionVariableCS io:WriteConsoleA io:putchar load:LoadLibraryA load:FreeLibrary
                       "stale:malloc:m_allocate(")
  else()
    set(qn_watch_cases heap:mmap heap:munmap "lock:pthread_rwlock_wrlock:hold(m_shared)"
                       wait:pthread_cond_clockwait:wait_for futex:syscall io:__printf_chk:printf io:writev poll:poll
                       "stale:operator.new:m_allocate(")
  endif()
  foreach(qn_case IN LISTS qn_watch_cases)
    string(REPLACE ":" ";" qn_case "${qn_case}")
    list(GET qn_case 0 qn_mode)
    list(GET qn_case 1 qn_function)
    list(GET qn_case -1 qn_text)
    qn_expect_test(NAME qnval.watches_${qn_mode}_${qn_function} STATUS 1
      RUN ${qn_run} --strictness 5 --group realtime $<TARGET_FILE:qn_watch_${qn_mode}>
      EXPECT "FAIL  realtime: nothing unbounded on the audio side \\(.*${qn_function} in process from qn_watch_${qn_mode}.qnm\\+0x[0-9a-f]+ at [^ ]*tests/tools/WatchModule.cpp:[0-9]+"
      CALL_LINES "${qn_function}=${qn_text}"
      SOURCE_MAP "/${PROJECT_NAME}=${PROJECT_SOURCE_DIR}")
  endforeach()
  # A call made as the entry's last jump leaves no return address in the
  # module: it is still the module's, named at the entry.
  qn_expect_test(NAME qnval.a_tail_call_is_the_entrys STATUS 1
    EXPECT "free in process from qn_thread_tail_free.qnm\\+0x[0-9a-f]+ at [^ ]*tests/tools/ThreadModule.cpp:[0-9]+"
    RUN ${qn_run} --strictness 5 --group realtime $<TARGET_FILE:qn_thread_tail_free>)
endif()
# An output that differs between two runs alike (noise seeded for each
# object) cannot tell block sizes apart: neither check blames them.
qn_expect_test(NAME qnval.an_unsteady_output_is_no_partition_warning STATUS 0
  EXPECT "SKIP  samples: output independent of the block sizes \\(two runs alike differ"
  RUN ${qn_run} --strictness 1 --group samples $<TARGET_FILE:qn_sound_noisy_per_object>)
qn_expect_test(NAME qnval.a_module_as_an_author_writes_it_passes STATUS 0
  EXPECT "PASS  samples: finite output from finite input"
  RUN ${qn_run} --strictness 1 --group samples $<TARGET_FILE:qn_author_headers>)
# A pass-through module whose output lands on a value of the guard pattern
# by chance (seed 995248174: sample 6851 of a block at clock 48000) has
# still written its block: the block checks mark the outputs with a NaN no
# arithmetic makes, not with the pattern.
qn_expect_test(NAME qnval.an_output_equal_to_the_pattern_is_written STATUS 0
  EXPECT "PASS  samples: writes every output sample of its block"
  RUN ${qn_run} --strictness 1 --group samples --seed 995248174 $<TARGET_FILE:qn_author_headers>)
# The SDK's assertion text as it stands, and what it means after it.
qn_expect_test(NAME qnval.an_sdk_assertion_is_explained STATUS 1
  EXPECT "FAIL  audio: ran to the end \\(.*Assertion failed: m_pins != 0, file sdk.qn_sdk2.QNModule_base, line 150 - a pin was used before QNModule_base::open\\(\\) set the pins up: call it from the module's open\\(\\)"
  RUN ${qn_run} --strictness 1 --group audio $<TARGET_FILE:qn_skips_base_open>)
# GUI objects that share state ask other things interleaved than alone:
# the call that differs, said as the trace says it.
qn_expect_test(NAME qnval.gui_objects_that_share_state_fail STATUS 1
  RUN ${qn_run} --strictness 1 --group isolation ${qn_bad_shares_gui_state}
  EXPECT "FAIL  isolation: two GUI objects driven interleaved ask what each asks alone \\(round [0-9]+, object [AB], call [0-9]+: alone host +14 pin [0-9]+ .*, interleaved host +14 pin [0-9]+"
  REJECT "alone [0-9]+:[0-9]+")
# The process-pointer information must point into the object that asks.
qn_expect_test(NAME qnval.process_info_in_a_static_fails STATUS 1
  EXPECT "FAIL  audio: process info points at the asking object's process function \\(at -?[0-9]+ bytes from the first asker's object and -?[0-9]+ from the second's: not in each asking object"
  RUN ${qn_run} --strictness 1 --group audio ${qn_bad_static_process_info})
# And it must point at the asker's member pointer, not another member.
qn_expect_test(NAME qnval.process_info_at_another_member_fails STATUS 1
  EXPECT "FAIL  audio: process info points at the asking object's process function \\(first word -?[0-9]+, not the record's process field"
  RUN ${qn_run} --strictness 1 --group audio ${qn_bad_process_info_elsewhere})
# What the output says of the module: a read past the block changes it
# with other guards; NaN from finite input fails; absurd magnitudes, output
# that depends on the block sizes and a generator's denormals warn.
if(QN_SANITIZE)  # (a read of the guard past a full buffer is the sanitizer's)
  qn_expect_test(NAME qnval.read_past_the_block_fails STATUS 1
    EXPECT "FAIL  samples: ran to the end .*use-after-poison"
    RUN ${qn_run} --strictness 1 --group samples ${qn_bad_read_after})
else()
  qn_expect_test(NAME qnval.read_past_the_block_fails STATUS 1
    EXPECT "FAIL  samples: reads only inside its block \\(reads outside its block: in blocks of [0-9]+, other contents outside the block change pin 1 \"Out\" at sample [0-9]+ "
    RUN ${qn_run} --strictness 1 --group samples ${qn_bad_read_after})
endif()
qn_expect_test(NAME qnval.nan_output_fails STATUS 1
  EXPECT "FAIL  samples: finite output from finite input \\(NaN on pin 1 \"Out\" at sample [0-9]+ of a block of [0-9]+ \\(clock [0-9]+\\) from a sine"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_nan_out})
# Absurd means above 1e6, not only near the float's limit.
qn_expect_test(NAME qnval.output_above_a_million_warns STATUS 0
  EXPECT "WARN  samples: no absurd output magnitudes \\(output 4000000(\\.0+)? on pin 1 \"Out\""
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_loud})
qn_expect_test(NAME qnval.huge_output_warns STATUS 0
  EXPECT "WARN  samples: no absurd output magnitudes \\(output 3.4028235e\\+38 on pin 1 \"Out\" at sample" "PASS  samples: finite output"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_huge_out})
qn_expect_test(NAME qnval.block_dependent_output_warns STATUS 0
  EXPECT "WARN  samples: output independent of the block sizes \\(in blocks of 1 against blocks of 1024: pin 1 \"Out\" at sample 1 " "PASS  samples: reads only inside its block"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_per_block})
# Every partition is tried, not only up to the first that agrees.
qn_expect_test(NAME qnval.output_wrong_in_later_partitions_warns STATUS 0
  EXPECT "WARN  samples: output independent of the block sizes \\(in blocks of 7 against blocks of 1024: pin 1 \"Out\" at sample 6 "
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_odd_blocks})
qn_expect_test(NAME qnval.generator_denormals_warn STATUS 0
  EXPECT "WARN  samples: no denormal output after silence \\([0-9]+ of [0-9]+ output samples once settled were denormal \\(pin 0 \"Out\""
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_generator})
qn_expect_test(NAME qnval.denormal_output_warns STATUS 0
  EXPECT "WARN  samples: no denormal output after silence \\([0-9]+ of [0-9]+ output samples after silence were denormal"
  RUN ${qn_run} --strictness 1 --group samples ${qn_bad_denormals})
if(NOT QN_SANITIZE)  # (the sanitizer's quarantine hides growth by design)
  qn_expect_test(NAME qnval.reports_a_leak STATUS 1
    EXPECT "FAIL  lifecycle: frees what it allocates \\(qn_bad_leak.qnm\\+0x[0-9a-f]+ at [^ ]*BadModule.cpp:[0-9]+ keeps 64 blocks" "FAIL  lifecycle: memory does not grow with the cycles"
    RUN ${qn_run} --strictness 6 --group lifecycle ${qn_bad_leak})
  # A block a cycle too small for the memory measure is a leak all the same,
  # named where it was allocated (through new), on both targets.
  qn_expect_test(NAME qnval.a_block_a_cycle_is_a_leak STATUS 1
    EXPECT "FAIL  lifecycle: frees what it allocates \\(qn_bad_forgets_its_line.qnm\\+0x[0-9a-f]+ at [^ ]*BadModule.cpp:[0-9]+ keeps 64 blocks \\(65536 bytes\\) after 64 cycles" "PASS  lifecycle: memory does not grow with the cycles"
    RUN ${qn_run} --strictness 1 --group lifecycle ${qn_bad_forgets_its_line})
endif()
