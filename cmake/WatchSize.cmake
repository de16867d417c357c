# cmake -DFILE=<shipped .qnm> -DNM=<nm> [-DBUDGET=bytes] -P WatchSize.cmake
# After a module ships: its size, a warning above the budget, and a warning
# when it holds libstdc++'s exception runtime or demangler (found in the
# symbols of its .debug file beside it), which a statically linked Windows
# module pulls in for a few innocent-looking calls. Warns; never fails the
# build.
cmake_minimum_required(VERSION 3.25)
get_filename_component(name "${FILE}" NAME)
file(SIZE "${FILE}" size)
math(EXPR kib "(${size} + 1023) / 1024")
if(BUDGET)
  math(EXPR budget_kib "${BUDGET} / 1024")
  message(STATUS "${name}: ${kib} KiB as it ships (budget ${budget_kib} KiB)")
else()
  message(STATUS "${name}: ${kib} KiB as it ships")
endif()
set(found "")
if(NM AND EXISTS "${FILE}.debug")
  execute_process(COMMAND ${NM} "${FILE}.debug" OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    if(symbols MATCHES "[ _]__gxx_personality_v0\n")
      list(APPEND found "exception runtime")
    endif()
    if(symbols MATCHES "[ _]__cxa_demangle\n")
      list(APPEND found "demangler")
    endif()
  endif()
endif()
if(found)
  list(JOIN found " and " what)
  message(WARNING "${name} holds libstdc++'s ${what}, linked in statically (${kib} KiB in all): "
                  "the usual causes are new (std::nothrow), std::chrono's clocks, iostreams, std::thread and "
                  "std::string or container calls that may throw; calloc or malloc, the platform's own clock "
                  "and fixed buffers keep them out")
endif()
if(BUDGET AND size GREATER BUDGET)
  message(WARNING "${name} is ${kib} KiB, over its budget of ${budget_kib} KiB (qn_add_module SIZE_BUDGET)")
endif()
