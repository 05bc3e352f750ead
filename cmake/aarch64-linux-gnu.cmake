# Cross-building for arm64 Linux with Debian's cross compiler, the tests run
# under qemu's user-mode emulator. BIDULES_ARM64_LIBS names a folder where the
# arm64 packages of zlib, libpng and giflib are unpacked (make test-arm64 does
# it, keeping only their static libraries), so that only the C and C++ runtimes
# come from /usr/aarch64-linux-gnu at run time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# GCC fuses multiply-adds on arm64 unless told not to: nothing here may.
set(CMAKE_C_FLAGS_INIT -ffp-contract=off)
set(CMAKE_CXX_FLAGS_INIT -ffp-contract=off)

if(NOT BIDULES_ARM64_LIBS AND DEFINED ENV{BIDULES_ARM64_LIBS})
  set(BIDULES_ARM64_LIBS $ENV{BIDULES_ARM64_LIBS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BIDULES_ARM64_LIBS)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${BIDULES_ARM64_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# This machine runs arm64 programs only through qemu, called explicitly.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
