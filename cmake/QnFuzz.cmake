# qn_add_module_fuzzer(<name> LOGIC <logic library> [SOURCES <files...>])
#
# On the fuzz preset: the libFuzzer target <name>, the module's logic
# library (qn_add_module_logic) driven in-process by the generic driver in
# tests/fuzz (any platform layer of the fuzzer's own in SOURCES), and the
# tests <name>.corpus and <name>.run, a bounded run (QN_FUZZ_SECONDS) from
# the seeds in tests/fuzz/corpus/<name> into a working corpus in the build
# (the seeds in the repository stay). Elsewhere it does nothing.
include_guard(GLOBAL)
set(QN_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs in the tests")

function(qn_add_module_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 QF "" "LOGIC" "SOURCES")
  _qn_no_unknown(${name} ${QF_UNPARSED_ARGUMENTS})
  qn_add_fuzzer(${name} SOURCES ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzModule.cpp ${QF_SOURCES}
                LIBRARIES ${QF_LOGIC} qn_refhost)
endfunction()

# qn_add_fuzzer(<name> SOURCES <files...> LIBRARIES <libraries...>)
#
# On the fuzz preset: the libFuzzer target <name> of its own sources, and
# the same tests as a module's fuzzer, from the seeds in
# tests/fuzz/corpus/<name>. Elsewhere it does nothing.
function(qn_add_fuzzer name)
  if(NOT QN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 QF "" "" "SOURCES;LIBRARIES")
  _qn_no_unknown(${name} ${QF_UNPARSED_ARGUMENTS})
  set(fuzz ${PROJECT_SOURCE_DIR}/tests/fuzz)
  add_executable(${name} ${QF_SOURCES})
  qn_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${QF_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_BINARY_DIR}/corpus/${name})
  add_test(NAME ${name}.corpus COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}.corpus PROPERTIES FIXTURES_SETUP ${name}.corpus)
  add_test(NAME ${name}.run
           COMMAND ${name} -max_total_time=${QN_FUZZ_SECONDS} -print_final_stats=1 -timeout=10
                   ${work} ${fuzz}/corpus/${name})
  set_tests_properties(${name}.run PROPERTIES FIXTURES_REQUIRED ${name}.corpus TIMEOUT 600)
endfunction()
