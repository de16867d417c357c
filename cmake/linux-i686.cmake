# 32-bit Linux on an x86-64 machine (g++ -m32, from g++-multilib): the
# records have the 4-byte layout of 32-bit Windows and member functions take
# `this` on the stack, so instruction counts and memory checks of 32-bit code
# run here under valgrind. Not a cross build: the programs run as they are.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# 32-bit libraries only; Debian keeps them under /usr/lib/i386-linux-gnu and /usr/lib32.
set(CMAKE_FIND_LIBRARY_CUSTOM_LIB_SUFFIX 32)
set(QN_NATIVE32 ON CACHE BOOL "a 32-bit build on a 64-bit machine" FORCE)
