# Build rules shared by every target of the project: warnings, sanitizers,
# floating-point determinism and the shipping folder. Everything here is
# decided when a function is called, not when the file is included, so it
# may be included before or after project().
include_guard(GLOBAL)

option(QN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QN_FUZZ "Build the libFuzzer targets (clang), everything under the sanitizers" OFF)
if(QN_FUZZ)
  set(QN_SANITIZE ON)
endif()
set(QN_DIST_DIR "" CACHE PATH "Folder that receives what this build ships (empty: ship nothing)")

# Applied to the project's own targets only (not to GoogleTest).
function(qn_target_defaults target)
  if(NOT CMAKE_CXX_COMPILER_LOADED)
    message(FATAL_ERROR "${target}: call project() with the CXX language before adding Quarnel modules or tools")
  endif()
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
    -Wmissing-declarations
    # Sums in the modules are specified operation by operation: no fused
    # multiply-add, and on i686 SSE2 arithmetic instead of x87's 80-bit
    # intermediates, so both targets round alike.
    -ffp-contract=off)
  # This project's own code builds without a warning; an author's project
  # chooses for its own code (QN_WERROR in the calling directory).
  if(QN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    # No compiler runtime DLL next to a module or a tool on a user's machine.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
  if(QN_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(QN_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Copies a shipped target into QN_DIST_DIR after every build of it.
function(qn_ship target)
  if(QN_DIST_DIR)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${QN_DIST_DIR}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${target}>" "${QN_DIST_DIR}/"
      VERBATIM)
  endif()
endfunction()
