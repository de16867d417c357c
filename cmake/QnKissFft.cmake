# KissFFT (BSD-3-Clause), compiled from Debian's source package, which
# scripts/install-deps unpacks with Debian's patches: Debian's binary
# package is single precision and 64-bit Linux only, while qnhost's
# analysis needs double precision on every target, the 32-bit Windows one
# included. A static library: the tool ships without a library beside it.
include_guard(GLOBAL)

set(QN_KISSFFT_SOURCE /usr/local/src/kissfft CACHE PATH "KissFFT's sources (Debian's source package, unpacked)")
if(NOT EXISTS "${QN_KISSFFT_SOURCE}/kiss_fftr.c")
  message(FATAL_ERROR "KissFFT's sources are not in ${QN_KISSFFT_SOURCE}: run scripts/install-deps, "
                      "or set QN_KISSFFT_SOURCE to the unpacked source package")
endif()

add_library(qn_kissfft STATIC ${QN_KISSFFT_SOURCE}/kiss_fft.c ${QN_KISSFFT_SOURCE}/kiss_fftr.c)
target_include_directories(qn_kissfft SYSTEM PUBLIC ${QN_KISSFFT_SOURCE})
target_compile_definitions(qn_kissfft PUBLIC kiss_fft_scalar=double)
set_target_properties(qn_kissfft PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
# Someone else's code: the project's warnings are not its own; the rest of
# what every target of ours gets (see qn_target_defaults) it gets too.
# (Its paths mapped as the project's are, so that the same sources give the
# same bytes wherever they and the build folder are.)
qn_path_maps(qn_kissfft_maps ${QN_KISSFFT_SOURCE}=/kissfft)
target_compile_options(qn_kissfft PRIVATE -ffp-contract=off -g ${qn_kissfft_maps})
target_link_libraries(qn_kissfft PRIVATE m)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_options(qn_kissfft PRIVATE -msse2 -mfpmath=sse)
endif()
if(QN_SANITIZE)
  target_compile_options(qn_kissfft PRIVATE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
