# Cross build for 64-bit ARM Linux (the arm64-v8a ABI) with Debian's cross
# compiler (g++-aarch64-linux-gnu) and the arm64 libraries of Debian's
# multiarch (zlib1g-dev:arm64, ...), which live in /usr/lib/aarch64-linux-gnu
# and share /usr/include with the native ones. Programs built here run under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The binutils of the target: the layer and export checks read our object
# files and libraries with these.
find_program(CMAKE_NM aarch64-linux-gnu-nm REQUIRED)
find_program(CMAKE_OBJDUMP aarch64-linux-gnu-objdump REQUIRED)
find_program(CMAKE_AR aarch64-linux-gnu-ar REQUIRED)
find_program(CMAKE_RANLIB aarch64-linux-gnu-ranlib REQUIRED)
find_program(CMAKE_STRIP aarch64-linux-gnu-strip REQUIRED)
# pkg-config reading the arm64 .pc files only.
find_program(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config REQUIRED)

# The ARMv8-A baseline: Advanced SIMD (NEON) is part of it, so NEON code
# needs no run-time dispatch here; nothing newer (no SVE, no dot product) is
# assumed.
set(CMAKE_C_FLAGS_INIT "-march=armv8-a")
set(CMAKE_CXX_FLAGS_INIT "-march=armv8-a")

# Libraries and headers: in the cross toolchain's root and in the host's
# folders, where the library architecture above picks
# /usr/lib/aarch64-linux-gnu (never the host's x86_64 folder). Programs: the
# host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Tests and test discovery run the arm64 programs under qemu-user, on the
# root of the multiarch: its loader (/lib/ld-linux-aarch64.so.1), libc and
# libstdc++ (libc6:arm64, libstdc++6:arm64) and the libraries in
# /usr/lib/aarch64-linux-gnu. The cross toolchain's own runtimes in
# /usr/aarch64-linux-gnu are not used as the root: its loader would meet the
# multiarch libc.so.6, of another build, through the loader's cache. The
# emulated processor is a Cortex-A53, an ARMv8.0-A core: code that needs more
# than the baseline fails its tests here instead of passing on qemu's default
# processor, which has every extension.
find_program(OX_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${OX_QEMU_AARCH64} -cpu cortex-a53 -L /)
