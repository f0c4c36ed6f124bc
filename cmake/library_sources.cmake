# The library's sources, for the native build and the WebAssembly one:
# OX_SOURCES holds the portable ones (the platform stand-ins aside), and
# OX_AVX2_SOURCES and OX_NEON_SOURCES the vectorised kernels, by file name
# (*_avx2.cpp for x86-64 with AVX2, *_neon.cpp for arm64).
get_filename_component(OX_LIBRARY_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(GLOB OX_SOURCES CONFIGURE_DEPENDS
    ${OX_LIBRARY_SOURCE_ROOT}/src/support/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/packing/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/crypto/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/coding/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/modem/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/tx/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/psycho/*.cpp
    ${OX_LIBRARY_SOURCE_ROOT}/src/bridge/*.cpp)
file(GLOB OX_PLATFORM_SOURCES CONFIGURE_DEPENDS ${OX_LIBRARY_SOURCE_ROOT}/src/platform/*.cpp)
set(OX_AVX2_SOURCES ${OX_SOURCES})
list(FILTER OX_AVX2_SOURCES INCLUDE REGEX "_avx2\\.cpp$")
set(OX_NEON_SOURCES ${OX_SOURCES})
list(FILTER OX_NEON_SOURCES INCLUDE REGEX "_neon\\.cpp$")
list(FILTER OX_SOURCES EXCLUDE REGEX "_(avx2|neon)\\.cpp$")
