# qnhost's tests as a user runs it: run, shell and analyze of the real
# executable on modules of this project's (tests/tools/), the status and the
# output held to what they must say. Included by tests/CMakeLists.txt, whose
# folder the paths are from.
# qnhost on modules that crash or end the process: status 3 and the line,
# never 0 or a failed expectation's 1. A broken script loads nothing, not
# even a library that would end the process as it loads.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/press.qns "press 0\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/broken.qns "frobnicate\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/press-process.qns "press 0\nprocess 3\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/process.qns "process 1\n")
# qnhost as a test runs it: `RUN ${qn_qnhost} args...` of qn_expect_test.
set(qn_qnhost "${qn_emulator}$<TARGET_FILE:qnhost>")
set(qn_press ${CMAKE_CURRENT_BINARY_DIR}/press.qns)
# The SDK's assertion text: qnhost says what it means on the line after (where the watch sees the module's
# writes: not in the sanitizer builds).
if(NOT QN_SANITIZE)
  qn_expect_test(NAME qnhost.an_sdk_assertion_is_explained STATUS 3
    EXPECT "Assertion failed: m_pins != 0, file sdk.qn_sdk2.QNModule_base, line 150\r?\nqnhost: that is the SDK's assertion: a pin was used before QNModule_base::open\\(\\) set the pins up: call it from the module's open\\(\\)\r?\n"
    RUN ${qn_qnhost} run $<TARGET_FILE:qn_skips_base_open> ${CMAKE_CURRENT_BINARY_DIR}/process.qns)
endif()
if(NOT QN_SANITIZE)  # (there the sanitizers report the fault and choose the status)
  # A pin's name in the fault line as a terminal may show it.
  qn_expect_test(NAME qnhost.a_fault_line_escapes_the_pin_name STATUS 3
    EXPECT "out-of-bounds access: sample 8208 of the buffer of pin 1 \"Out\\\\x1b\\]0;owned\\\\x07\" of audio object"
    RUN ${qn_qnhost} run ${qn_bad_write_far_named} ${CMAKE_CURRENT_BINARY_DIR}/process.qns)
  # And what a module writes outside the block as it closes at the end.
  qn_expect_test(NAME qnhost.write_in_close_fails STATUS 1
    EXPECT "process.qns: close: writes outside its block: pin 1 \"Out\" written at sample -2"
    RUN ${qn_qnhost} run ${qn_bad_write_in_close} ${CMAKE_CURRENT_BINARY_DIR}/process.qns)
  qn_expect_test(NAME qnhost.crash_is_status_3 STATUS 3
    EXPECT "\\[1\\] press 0" "${qn_crash_place}" "press.qns:1: press 0: the module crashed or ended the process"
    RUN ${qn_qnhost} run ${qn_bad_crash} ${qn_press})
  qn_expect_test(NAME qnhost.stack_overflow_is_status_3 STATUS 3
    EXPECT "press.qns:1: press 0: the module crashed"
    RUN ${qn_qnhost} run ${qn_bad_recurse} ${qn_press})
endif()
qn_expect_test(NAME qnhost.exit_is_status_3 STATUS 3
  EXPECT "press.qns: loading: the module crashed or ended the process"
  RUN ${qn_qnhost} run ${qn_bad_exit_make} ${qn_press})
qn_expect_test(NAME qnhost.broken_script_loads_nothing STATUS 2
  EXPECT "broken.qns:1: unknown command 'frobnicate'"
  RUN ${qn_qnhost} run ${qn_bad_exit_load} ${CMAKE_CURRENT_BINARY_DIR}/broken.qns)
# A module that calls the host in a loop inside one call, or floods the
# host with events, does not take qnhost's memory with it: under a limit of
# address space the run ends, the trace of the call cut short. Ten million
# calls fit in 128 MiB only if the trace keeps no more than some 100000 of
# them (it needs some 60 MiB so); the million pending events take more.
if(NOT QN_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/process-1.qns "process 1\n")
  foreach(mode_limit polls:131072 floods:1048576)
    string(REPLACE ":" ";" mode_limit ${mode_limit})
    list(GET mode_limit 0 mode)
    list(GET mode_limit 1 limit)
    qn_expect_test(NAME qnhost.${mode}_stay_bounded STATUS 0
      RUN sh ${CMAKE_CURRENT_SOURCE_DIR}/tools/with_memory_limit.sh ${limit} $<TARGET_FILE:qnhost> run ${qn_bad_${mode}} ${CMAKE_CURRENT_BINARY_DIR}/process-1.qns
      EXPECT "    \\.\\.\\. and [0-9]+ more calls")
  endforeach()
endif()
# In a sanitizer build the sanitizer's report of a fault comes through,
# after the line the run was at.
if(QN_SANITIZE)
  qn_expect_test(NAME qnhost.a_fault_brings_the_sanitizers_report STATUS 3
    EXPECT "process.qns:1: process 1: the module crashed or ended the process" "AddressSanitizer: SEGV"
    RUN ${qn_qnhost} run ${qn_bad_write_far} ${CMAKE_CURRENT_BINARY_DIR}/process.qns)
endif()
# A run has a time: a module that hangs ends it with status 3 and the line.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/gui-10.qns "gui 10\n")
qn_expect_test(NAME qnhost.hang_times_out_with_the_line STATUS 3
  EXPECT "gui-10.qns:1: gui 10: timed out after 1 s"
  RUN ${qn_qnhost} run --timeout 1 ${qn_bad_hang} ${CMAKE_CURRENT_BINARY_DIR}/gui-10.qns)

# qnhost names what a process function must not call at the script line:
# a warning, a failure with --strict.
if(NOT QN_SANITIZE)
  qn_expect_test(NAME qnhost.unbounded_calls_warn_at_their_line STATUS 0
    EXPECT ":2: process 3: warning: fopen in process from qn_bad_unbounded.qnm\\+0x[0-9a-f]+ "
    RUN ${qn_qnhost} run ${qn_bad_unbounded} ${CMAKE_CURRENT_BINARY_DIR}/press-process.qns)
  qn_expect_test(NAME qnhost.module_output_stays_out_of_the_json STATUS 0
    RUN ${qn_emulator}$<TARGET_FILE:qnhost> run --json ${qn_bad_unbounded} ${CMAKE_CURRENT_BINARY_DIR}/press-process.qns
    EXPECT "process 1"
    STDOUT_JSON)
  qn_expect_test(NAME qnhost.unbounded_calls_fail_with_strict STATUS 1
    EXPECT ":2: process 3: fopen in process from qn_bad_unbounded.qnm"
    RUN ${qn_qnhost} run --strict ${qn_bad_unbounded} ${CMAKE_CURRENT_BINARY_DIR}/press-process.qns)
  # An author's ctest runs its scenarios so (qn_add_module_tests): the same
  # scenario registered as a module's fails there. (Its qnval test, at
  # strictness 1, only warns of the calls.)
  qn_add_module_tests(TARGET qn_bad_unbounded STRICTNESS 1 SCENARIOS ${CMAKE_CURRENT_BINARY_DIR}/press-process.qns)
  set_tests_properties(qn_bad_unbounded.scenario.press-process PROPERTIES WILL_FAIL TRUE)
endif()
# A read past the buffer is for the memory checkers to find.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/full-block.qns "block 8192\nprocess 1\n")
if(QN_SANITIZE)
  # (a sanitizer's report ends qnhost as a crash does: status 3)
  qn_expect_test(NAME qnhost.read_past_the_buffer_is_found STATUS 3
    EXPECT "use-after-poison"
    RUN ${qn_qnhost} run ${qn_bad_read_after} ${CMAKE_CURRENT_BINARY_DIR}/full-block.qns)
elseif(NOT CMAKE_CROSSCOMPILING)
  qn_expect_test(NAME valgrind.read_past_the_buffer_is_found STATUS 99
    RUN ${QN_VALGRIND} --error-exitcode=99 $<TARGET_FILE:qnhost> run ${qn_bad_read_after} ${CMAKE_CURRENT_BINARY_DIR}/full-block.qns
    EXPECT "Invalid read of size 4")
endif()
# A truncated library is bad input, not a fault inside the loader.
# (The build machine is Linux on every preset: coreutils do the cut.)
find_program(QN_TRUNCATE truncate REQUIRED)
add_custom_command(OUTPUT ${QN_BIN_DIR}/truncated.qnm
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Module> ${QN_BIN_DIR}/truncated.qnm
  COMMAND ${QN_TRUNCATE} -s 8192 ${QN_BIN_DIR}/truncated.qnm
  DEPENDS Module)
add_custom_target(qn_truncated_module ALL DEPENDS ${QN_BIN_DIR}/truncated.qnm)
qn_expect_test(NAME qnhost.truncated_library_is_bad_input STATUS 2
  EXPECT "cannot load '.*truncated.qnm': truncated"
  RUN ${qn_qnhost} describe ${QN_BIN_DIR}/truncated.qnm)
qn_expect_test(NAME qnval.truncated_library_is_bad_input STATUS 2
  EXPECT "cannot load '.*truncated.qnm': truncated"
  RUN ${qn_run} ${QN_BIN_DIR}/truncated.qnm)

# The file named is the file loaded, even where another of the same name
# lies beside the tool, and a name in any script comes through.
set(qn_other ${CMAKE_CURRENT_BINARY_DIR}/other)
add_custom_command(OUTPUT ${qn_other}/Module.qnm "${qn_other}/日本.qnm"
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qn_other}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kb_dblClkReset> ${qn_other}/Module.qnm
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Module> "${qn_other}/日本.qnm"
  DEPENDS kb_dblClkReset Module)
add_custom_target(qn_other_modules ALL DEPENDS ${qn_other}/Module.qnm "${qn_other}/日本.qnm")
foreach(form Module.qnm ./Module.qnm)
  qn_expect_test(NAME "qnhost.loads_the_file_named(${form})" STATUS 0
    RUN ${qn_emulator}$<TARGET_FILE:qnhost> describe ${form}
    EXPECT "file +[^\n]*other.Module.qnm" "name +kb_dblClkReset"
    WORKING_DIRECTORY ${qn_other})
endforeach()
qn_expect_test(NAME qnval.non_ascii_file_name STATUS 0
  RUN ${qn_run} --strictness 1 --json 日本.qnm
  EXPECT "\"file\":\"日本.qnm\",\"loaded\":\"[^\"]*日本.qnm\""
  WORKING_DIRECTORY ${qn_other})
set_tests_properties(qnval.non_ascii_file_name PROPERTIES ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8")

# qnhost analyze's figures against scipy's own computation of the same
# filters and signals, on each target's real binaries.
find_program(QN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
foreach(case smoother:Smoother delay:qn_sound_delay clip:qn_sound_clip)
  string(REPLACE ":" ";" parts ${case})
  list(GET parts 0 kind)
  list(GET parts 1 module)
  set(setup)
  if(kind STREQUAL "smoother")
    set(setup -DSETUP=${PROJECT_SOURCE_DIR}/examples/smoother/analyze.qns
              -DSCENARIO=${PROJECT_SOURCE_DIR}/examples/smoother/response.qns)
  endif()
  add_test(NAME qnhost.analyze_agrees_with_scipy.${kind}
           COMMAND ${CMAKE_COMMAND} "-DQNHOST=${qn_emulator}$<TARGET_FILE:qnhost>" -DPYTHON=${QN_SYSTEM_PYTHON}
                   -DCHECK=${CMAKE_CURRENT_SOURCE_DIR}/tools/analysis_check.py -DKIND=${kind}
                   -DMODULE=$<TARGET_FILE:${module}> ${setup} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/analyze-${kind}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/AnalysisCheck.cmake)
endforeach()
# Smoother's response expectations hold for it and fail, with the figure
# measured, for a filter tuned to the wrong rate.
qn_expect_test(NAME qnhost.mistuned_response_fails STATUS 1
  EXPECT "response.qns:9: expect \"Out\" response 159.15 -3.01 0.02: expected response at 159.15 Hz -3.01 dB within 0.02, saw -3.39[0-9] dB"
  RUN ${qn_qnhost} run $<TARGET_FILE:qn_sound_mistuned> ${PROJECT_SOURCE_DIR}/examples/smoother/response.qns)
# A failed expectation gives the figure to a finer step than its tolerance:
# the clipped impulse's -6.0206 dB is not said as -6.021 against 1e-4.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tight-response.qns
     "status \"In\" 2\nfill \"In\" impulse\nsamples 1024\nexpect \"Out\" response 1000 -6.02 0.0001\n")
qn_expect_test(NAME qnhost.a_failed_expectation_says_its_figure_finer_than_its_tolerance STATUS 1
  EXPECT "expected response at 1000.0 Hz -6.02 dB within 0.0001, saw -6\\.02060 dB"
  RUN ${qn_qnhost} run $<TARGET_FILE:qn_sound_clip> ${CMAKE_CURRENT_BINARY_DIR}/tight-response.qns)
# What a module does wrong while it is measured is the analysis's failure,
# named with the measurement and the command it was running.
qn_expect_test(NAME qnhost.analyze_fails_a_write_outside_the_block STATUS 1
  EXPECT "qn_bad_write_after.qnm': impulse: samples 4096: writes outside its block: pin 1 \"Out\" written at sample 1024"
  RUN ${qn_qnhost} analyze ${qn_bad_write_after})
qn_expect_test(NAME qnhost.analyze_fails_nan_output STATUS 1
  EXPECT "impulse: the output is NaN at sample 0 of the impulse response"
  RUN ${qn_qnhost} analyze ${qn_bad_nan_out})
# An output the host leaves unbound gives no samples: a failure, not a wait.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/two-pins.qns "pincount 2\nstatus \"In\" 2\n")
qn_expect_test(NAME qnhost.analyze_fails_an_unbound_output STATUS 1
  EXPECT "impulse: samples 4096: output pin 2 gave 0 samples of 4096"
  RUN ${qn_qnhost} analyze --timeout 60 --setup ${CMAKE_CURRENT_BINARY_DIR}/two-pins.qns $<TARGET_FILE:Smoother>)
if(NOT QN_SANITIZE)  # (there the sanitizer reports the fault and chooses the status)
  qn_expect_test(NAME qnhost.analyze_reports_a_crash STATUS 3
    EXPECT "qn_bad_write_far.qnm: analyze: impulse: samples 4096: the module crashed or ended the process"
    RUN ${qn_qnhost} analyze ${qn_bad_write_far})
endif()
# A module that is not linear is measured with tones; its group delay is
# the phase's slope between two of them, whatever its latency.
# The inputs analyze does not measure through hear silence, not the host's
# guard pattern: one input of many is measured as the module sums it.
# Without a set-up the inputs stream (status 2), as qnval's groups send
# them: Smoother, which holds its output until its input streams, is
# measured as the one-pole low-pass it is (its time pin at 10 ms by
# default: the one-pole's corner at 15.878 Hz, held here within 0.5 %).
qn_expect_test(NAME qnhost.analyze_streams_its_inputs_without_a_setup STATUS 0
  EXPECT "method          impulse response" "-3 dB           15\\.8[0-9]+ Hz \\(below 0.00 dB, the gain at DC\\)"
  RUN ${qn_qnhost} analyze $<TARGET_FILE:Smoother>)
# At a zero of the response the group delay is undefined, and said so (not
# a figure of 10^16 samples): the comb's notch at 2205 Hz.
qn_expect_test(NAME qnhost.analyze_says_an_undefined_group_delay STATUS 0
  EXPECT "group delay     undefined at 2.205 kHz \\(the response is 0 there\\)"
  RUN ${qn_qnhost} analyze --delay-at 2205 $<TARGET_FILE:qn_sound_comb>)
# And the phase there (--at the notch), in the text and in the JSON.
qn_expect_test(NAME qnhost.analyze_says_an_undefined_phase STATUS 0
  EXPECT "at 2.205 kHz +-[0-9.]+ dB, phase undefined, group delay undefined \\(more than 120 dB below the peak\\)"
  RUN ${qn_qnhost} analyze --at 2205 $<TARGET_FILE:qn_sound_comb>)
qn_expect_test(NAME qnhost.analyze_json_has_no_phase_at_a_zero STATUS 0
  EXPECT "\"at\":\\[{\"hz\":2205,\"db\":-[0-9.e+]+,\"degrees\":null,\"group_delay\":null}\\]"
  RUN ${qn_qnhost} analyze --json --at 2205 $<TARGET_FILE:qn_sound_comb>)
# A resonant low-pass (a linear module): its -3 dB point below the gain at
# DC, not either side of the peak; the peak or a frequency when asked, and
# the response at exactly the frequencies asked.
qn_expect_test(NAME qnhost.analyze_measures_a_resonance_below_dc STATUS 0
  EXPECT "-3 dB +3.0443 kHz \\(below 0.00 dB, the gain at DC\\)"
  RUN ${qn_qnhost} analyze $<TARGET_FILE:qn_sound_resonant>)
qn_expect_test(NAME qnhost.analyze_measures_below_the_peak_when_asked STATUS 0
  EXPECT "-3 dB +1.7018 kHz, 2.2024 kHz \\(below 12.11 dB, the peak, at 1.9689 kHz\\)"
  RUN ${qn_qnhost} analyze --reference peak $<TARGET_FILE:qn_sound_resonant>)
qn_expect_test(NAME qnhost.analyze_gives_the_response_at_a_frequency STATUS 0
  EXPECT "\\(below 2.35 dB, the gain at 1 kHz\\)" "at 1 kHz +2.35 dB, phase -9.38 degrees, group delay [0-9]+.[0-9][0-9] samples\n"
  RUN ${qn_qnhost} analyze --reference 1000 --at 1000 $<TARGET_FILE:qn_sound_resonant>)
qn_expect_test(NAME qnhost.analyze_refuses_a_reference_it_cannot_read STATUS 2
  EXPECT "--reference takes dc, peak or a frequency in Hz"
  RUN ${qn_qnhost} analyze --reference middle $<TARGET_FILE:qn_sound_resonant>)
qn_expect_test(NAME qnhost.analyze_gives_the_other_inputs_silence STATUS 0
  EXPECT "method +impulse response \\(linear" "latency +0 samples" "peak 0.00390625 at sample 0" "other inputs +silent \\(status 0\\): \"[^\"]+\" \\(pin 1\\), .* and 251 more"
  RUN ${qn_qnhost} analyze $<TARGET_FILE:qn_wide_256>)
# An output the module leaves unwritten holds the host's buffer, not a
# signal: said, in analyze and in a run.
qn_expect_test(NAME qnhost.analyze_warns_of_an_unwritten_output STATUS 0
  EXPECT "warning +pin 1 \"Out\" left sample [0-9]+ of the run unwritten"
  RUN ${qn_qnhost} analyze ${qn_bad_writes_half})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/stream-1.qns "status \"In\" 2\nprocess 1\n")
qn_expect_test(NAME qnhost.run_warns_of_an_unwritten_output STATUS 0
  EXPECT "process 1: warning: pin 1 \"Out\" left sample 512 of the run unwritten"
  RUN ${qn_qnhost} run ${qn_bad_writes_half} ${CMAKE_CURRENT_BINARY_DIR}/stream-1.qns)
# An output silent for longer than the first look is waited for, up to
# the 2^20 samples the response may take.
qn_expect_test(NAME qnhost.analyze_waits_for_a_long_delay STATUS 0
  EXPECT "latency +600000 samples" "method +impulse response \\(linear"
  RUN ${qn_qnhost} analyze $<TARGET_FILE:qn_sound_long_delay>)
qn_expect_test(NAME qnhost.analyze_measures_what_is_not_linear_with_tones STATUS 0
  EXPECT "method +stepped sine at 0.0 dBFS \\(not linear" "latency +10 samples" "group delay +10.00 samples at 1 kHz" "-3 dB +none"
  RUN ${qn_qnhost} analyze $<TARGET_FILE:qn_sound_late_clip>)
# What the first module showed is out before the second is loaded: a
# second that crashes or fails loses none of it, and the JSON stays whole.
if(NOT QN_SANITIZE)
  qn_expect_test(NAME qnhost.analyze_keeps_the_first_when_the_second_crashes STATUS 3
    EXPECT "A .*qn_sound_delay.qnm\n  A pins" "A latency +10 samples" "qn_bad_write_far.qnm: analyze: impulse: samples 4096: the module crashed"
    RUN ${qn_qnhost} analyze --against ${qn_bad_write_far} $<TARGET_FILE:qn_sound_delay>)
endif()
qn_expect_test(NAME qnhost.analyze_json_stays_whole_when_the_second_fails STATUS 1
  RUN ${qn_emulator}$<TARGET_FILE:qnhost> analyze --json --against ${qn_bad_write_after} $<TARGET_FILE:qn_sound_delay>
  EXPECT "\"latency\":10," "\"error\":\"'.*qn_bad_write_after.qnm': impulse: samples 4096: writes outside its block"
  STDOUT_JSON)
# And when a module crashes, alone or second: the crash is the error.
if(NOT QN_SANITIZE)
  qn_expect_test(NAME qnhost.analyze_json_stays_whole_when_the_module_crashes STATUS 3
    RUN ${qn_emulator}$<TARGET_FILE:qnhost> analyze --json ${qn_bad_write_far}
    EXPECT "\"analyses\":\\[\\],\"error\":\".*qn_bad_write_far.qnm: analyze: impulse: samples 4096: the module crashed"
    STDOUT_JSON)
  qn_expect_test(NAME qnhost.analyze_json_stays_whole_when_the_second_crashes STATUS 3
    RUN ${qn_emulator}$<TARGET_FILE:qnhost> analyze --json --against ${qn_bad_write_far} $<TARGET_FILE:qn_sound_delay>
    EXPECT "\"latency\":10," "\"error\":\".*qn_bad_write_far.qnm: analyze: impulse: samples 4096: the module crashed"
    STDOUT_JSON)
endif()

# And when it takes past the time: the time is the error.
qn_expect_test(NAME qnhost.analyze_json_stays_whole_when_the_module_hangs STATUS 3
  RUN ${qn_emulator}$<TARGET_FILE:qnhost> analyze --json --timeout 1 ${qn_bad_hangs_in_process}
  EXPECT "\"analyses\":\\[\\],\"error\":\".*qn_bad_hangs_in_process.qnm: analyze: impulse: samples 4096: timed out after 1 s"
  STDOUT_JSON)

# serve refuses what it cannot serve before it listens: one line and status 2.
qn_expect_test(NAME qnhost.serve_refuses_a_missing_module STATUS 2
  EXPECT "qnhost: cannot open '[^']*no-such.qnm'"
  RUN ${qn_qnhost} serve ${CMAKE_CURRENT_BINARY_DIR}/no-such.qnm)
qn_expect_test(NAME qnhost.serve_refuses_a_file_that_is_no_library STATUS 2
  EXPECT "not-a-library.qnm"
  RUN ${qn_qnhost} serve $<TARGET_FILE_DIR:qnhost>/not-a-library.qnm)
