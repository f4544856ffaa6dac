# Fuzz harnesses: one libFuzzer target per parser of outside or kernel input.
# Configure a separate build with clang:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVESK_FUZZ=ON -DVESK_TESTS=OFF
# The project's libraries are compiled with the same sanitizers, and with
# fuzzer-no-link so libFuzzer's coverage reaches into them.
option(VESK_FUZZ "Build the libFuzzer harnesses (clang only)" OFF)
if(VESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang (CXX=clang++)")
  endif()
  set(vesk_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined -g)
  foreach(lib vesk_core vesk_config vesk_json vesk_httpkit vesk_api vesk_hoststats vesk_stat)
    target_compile_options(${lib} PRIVATE ${vesk_fuzz_flags})
  endforeach()
  # The agent is built too (it links the instrumented libraries).
  target_link_options(vesk-status PRIVATE -fsanitize=address,undefined)

  file(GLOB vesk_fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  set(vesk_fuzz_targets)
  foreach(src ${vesk_fuzz_srcs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined -g)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE vesk_config vesk_stat vesk_httpkit vesk_api vesk_json vesk_hoststats vesk_core)
    list(APPEND vesk_fuzz_targets ${name})
  endforeach()
  add_custom_target(fuzz_all DEPENDS ${vesk_fuzz_targets})
endif()
