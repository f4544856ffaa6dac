# End-to-end tests: the built agent on a free 127.0.0.1 port. Set
# VESK_EMULATOR (e.g. "qemu-mipsel") to run a cross-built binary.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_http
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_http.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_http PROPERTIES TIMEOUT 300)
endif()
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_stat
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_stat.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_stat PROPERTIES TIMEOUT 300)
endif()
