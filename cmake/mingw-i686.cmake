# Cross toolchain for the shipped 32-bit Windows modules (MinGW-w64, i686).
# The -posix variant carries std::thread/std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_qn_prefix i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_qn_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_qn_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${_qn_prefix}-windres)
set(CMAKE_OBJDUMP ${_qn_prefix}-objdump CACHE FILEPATH "")
set(CMAKE_STRIP ${_qn_prefix}-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${_qn_prefix}-objcopy CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_qn_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test binaries run under Wine (through wine-run); the test command starts a persistent
# wineserver with WINEPREFIX inside the build tree before CTest runs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
