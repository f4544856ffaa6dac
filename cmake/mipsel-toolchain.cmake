# Cross build for 32-bit little-endian MIPS routers with Debian's
# mipsel-linux-gnu tool chain (g++-mipsel-linux-gnu) and libyaml for mipsel
# from multiarch (libyaml-dev:mipsel). scripts/cross-build.sh installs both
# and configures with this file; by hand:
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-toolchain.cmake \
#         -DCMAKE_BUILD_TYPE=MinSizeRel -DVESK_STATIC=ON
#
# Headers that Debian ships only in the host's /usr/include (Boost, yaml.h,
# gtest) are reached through a folder of symlinks in the build tree, never
# through /usr/include itself: that would put the host's C library headers
# ahead of the cross compiler's own.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(VESK_CROSS_TRIPLE mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${VESK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_CROSS_TRIPLE}-g++)

# The cross C library lives in /usr/mipsel-linux-gnu; multiarch packages put
# their mipsel libraries in /usr/lib/mipsel-linux-gnu (their headers are
# architecture-independent and stay in /usr/include, see below).
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_CROSS_TRIPLE} /usr/lib/${VESK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run the mipsel binaries through qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L /usr/${VESK_CROSS_TRIPLE})

# Every program is linked statically, the tests too: they then run under qemu
# exactly as the agent runs on the router, with no dynamic loader that could
# pair the cross ld.so with the multiarch libc6:mipsel (different builds of
# glibc, which breaks pthread_create).
#
# Size first: routers have a few MB of flash. MinSizeRel keeps assertions
# like the host's Release build (no NDEBUG); unused functions and data are
# dropped at link time. scripts/cross-build.sh strips the agent afterwards and
# keeps the unstripped copy for symbol sizes.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")

get_property(vesk_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT vesk_in_try_compile)
  set(VESK_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${VESK_CROSS_INCLUDE})
  foreach(entry boost yaml.h gtest)
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/deps.sh cross")
    endif()
    if(NOT IS_SYMLINK ${VESK_CROSS_INCLUDE}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${VESK_CROSS_INCLUDE}/${entry} SYMBOLIC)
    endif()
  endforeach()

  # Boost is used header-only; its CMake package files describe the host.
  set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "")
  set(Boost_INCLUDE_DIR ${VESK_CROSS_INCLUDE} CACHE PATH "")
  set(YAML_INCLUDE_DIR ${VESK_CROSS_INCLUDE} CACHE PATH "")
  # The static archive, so that the router binary links without libyaml.so.
  set(YAML_LIBRARY /usr/lib/${VESK_CROSS_TRIPLE}/libyaml.a CACHE FILEPATH "")
  # GoogleTest from libgtest-dev:mipsel; its package file would add
  # /usr/include to every test's include path, so the libraries are named here.
  set(GTest_DIR GTest_DIR-NOTFOUND CACHE PATH "")
  set(CMAKE_IGNORE_PATH /usr/lib/${VESK_CROSS_TRIPLE}/cmake/GTest)
  set(GTEST_INCLUDE_DIR ${VESK_CROSS_INCLUDE} CACHE PATH "")
  set(GTEST_LIBRARY /usr/lib/${VESK_CROSS_TRIPLE}/libgtest.a CACHE FILEPATH "")
  set(GTEST_MAIN_LIBRARY /usr/lib/${VESK_CROSS_TRIPLE}/libgtest_main.a CACHE FILEPATH "")
endif()
