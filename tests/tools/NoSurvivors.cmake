# cmake -DQNVAL="cmd|args" -DMODULE=<qn_bad_forks.qnm> -DSURVIVOR=text [-DREPEAT=N] -P NoSurvivors.cmake
# A module whose pin changes start processes that outlive it (one leaving
# the process group) fails "left no process running" (in each of REPEAT
# runs: a count that races the processes it counts misses them in some),
# and once qnval has ended, no process whose command line holds SURVIVOR
# runs.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" QNVAL "${QNVAL}")
if(NOT DEFINED REPEAT)
  set(REPEAT 1)
endif()
# qnval's output goes through files: a process that escaped would hold a
# pipe open, and this script would wait for it instead of failing below.
get_filename_component(module_name "${MODULE}" NAME)
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/no-survivors-${module_name}")
foreach(run RANGE 1 ${REPEAT})
  execute_process(COMMAND ${QNVAL} --strictness 1 --group gui ${MODULE}
                  RESULT_VARIABLE status OUTPUT_FILE "${scratch}.out" ERROR_FILE "${scratch}.err")
  file(READ "${scratch}.out" out)
  file(READ "${scratch}.err" err)
  file(REMOVE "${scratch}.out" "${scratch}.err")
  message("${out}${err}")
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "run ${run}: exit status ${status}, expected 1")
  endif()
  if(NOT out MATCHES "FAIL  gui: left no process running \\([0-9]+ process(es)? it started (was|were) still running")
    message(FATAL_ERROR "run ${run} of ${REPEAT}: no failure of 'left no process running'")
  endif()
endforeach()
# SURVIVOR is a shell pattern of a command line; the shell that looks, and
# this script's process (whose command lines hold it), are not counted.
# With -DSAME_ENV=NAME only processes whose environment gives NAME this
# script's value count (Wine's processes of this run's prefix, not another
# run's beside it on the same machine).
set(scope "")
if(SAME_ENV)
  set(scope "tr '\\000' '\\n' <\"$f/environ\" 2>/dev/null | grep -qxF '${SAME_ENV}=$ENV{${SAME_ENV}}' || continue; ")
endif()
execute_process(COMMAND sh -c "for f in /proc/[0-9]*; do [ \"\${f#/proc/}\" = $$ ] || [ \"\${f#/proc/}\" = $PPID ] && continue; c=$(tr '\\000' ' ' <\"$f/cmdline\" 2>/dev/null); case \"$c\" in ${SURVIVOR}) ${scope}echo \"$f: $c\" ;; esac; done; exit 0"
                OUTPUT_VARIABLE left OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT left STREQUAL "")
  message(FATAL_ERROR "still running after qnval: ${left}")
endif()
message(STATUS "nothing like '${SURVIVOR}' runs after qnval")
