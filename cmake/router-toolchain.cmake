# Static builds for routers and servers: clang-14 and lld-14 with a sysroot
# of musl, compiler-rt, LLVM's libunwind/libc++abi/libc++ and libyaml, made
# by scripts/toolchain.sh, and for the tests GoogleTest
# (scripts/gtest-library.sh, VESK_GTEST_PREFIX). scripts/router-build.sh
# configures with this file; by hand:
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/router-toolchain.cmake \
#         -DVESK_SYSROOT="$(scripts/toolchain.sh mipsel)" -DCMAKE_BUILD_TYPE=MinSizeRel
#
# Boost (header-only) is the host's libboost-dev, reached through a folder
# that holds only a `boost` link: /usr/include itself would put the host's
# glibc headers ahead of musl's.

if(NOT VESK_SYSROOT)
  set(VESK_SYSROOT "$ENV{VESK_SYSROOT}")
endif()
if(NOT EXISTS "${VESK_SYSROOT}/target.cmake")
  message(FATAL_ERROR "VESK_SYSROOT (${VESK_SYSROOT}) is no sysroot of scripts/toolchain.sh")
endif()
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_SYSROOT VESK_GTEST_PREFIX)
set(ENV{VESK_SYSROOT} "${VESK_SYSROOT}")
include(${VESK_SYSROOT}/target.cmake)

set(CMAKE_SYSTEM_NAME Linux)
# The wrappers carry the target, the sysroot, the runtimes and -static.
set(CMAKE_C_COMPILER ${VESK_SYSROOT}/bin/cc)
set(CMAKE_CXX_COMPILER ${VESK_SYSROOT}/bin/c++)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/llvm-strip-14 CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${VESK_SYSROOT} ${VESK_GTEST_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the target's programs under qemu-user
# (for MIPS with the FPU-less 24Kc); x86-64 runs them natively.
if(VESK_EMULATOR)
  separate_arguments(CMAKE_CROSSCOMPILING_EMULATOR UNIX_COMMAND "${VESK_EMULATOR}")
endif()

# Size first: routers have a few MB of flash. MinSizeRel keeps assertions
# like the host's Release build (no NDEBUG); unused functions and data are
# dropped at link time. Boost.Asio 1.74 does not recognise libc++ 14's
# std::invoke_result in C++20 without the hint.
# The sysroot's folder (under the user's cache, named after its key) is
# mapped to a fixed name like the source and build folders (CMakeLists.txt),
# so a rebuild by another user gives the same bytes.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections -ffile-prefix-map=${VESK_SYSROOT}=/sysroot")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections -ffile-prefix-map=${VESK_SYSROOT}=/sysroot -DBOOST_ASIO_HAS_STD_INVOKE_RESULT=1")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

get_property(vesk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT vesk_in_try_compile)
  set(VESK_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${VESK_CROSS_INCLUDE})
  if(NOT EXISTS /usr/include/boost)
    message(FATAL_ERROR "/usr/include/boost is missing: run scripts/deps.sh router")
  endif()
  if(NOT IS_SYMLINK ${VESK_CROSS_INCLUDE}/boost)
    file(CREATE_LINK /usr/include/boost ${VESK_CROSS_INCLUDE}/boost SYMBOLIC)
  endif()
  # Boost is used header-only; its CMake package files describe the host.
  set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "")
  set(Boost_INCLUDE_DIR ${VESK_CROSS_INCLUDE} CACHE PATH "")
endif()
