# End-to-end tests: the built agent on a free 127.0.0.1 port. Set
# VESK_EMULATOR (e.g. "qemu-mipsel -cpu 24Kc") to run a cross-built binary.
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
# Hostile clients and the bounded soak (short form). Sanitized agents hold
# freed memory in quarantine, and an emulated one's RSS is the emulator's
# (its translation cache grows), so neither is measured against the limit.
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_hostile
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_hostile.py --binary $<TARGET_FILE:vesk-status>)
  if(VESK_SANITIZE OR VESK_TSAN OR CMAKE_CROSSCOMPILING)
    set(vesk_soak_rss 1048576)
    set(vesk_sanitized 1)
  else()
    set(vesk_soak_rss 1024)
    set(vesk_sanitized 0)
  endif()
  set_tests_properties(e2e_hostile PROPERTIES TIMEOUT 400 LABELS e2e
    ENVIRONMENT "VESK_SANITIZED=${vesk_sanitized}")
  add_test(NAME e2e_fair_slots
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_fair_slots.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_fair_slots PROPERTIES TIMEOUT 300 LABELS e2e
    ENVIRONMENT "VESK_SANITIZED=${vesk_sanitized}")
  # Stalling heads from many addresses against a dashboard that showed the key.
  add_test(NAME e2e_lockout
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_lockout.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_lockout PROPERTIES TIMEOUT 600 LABELS e2e)
  # A statfs that hangs (strace delays it), lsb_release shared by snapshots.
  add_test(NAME e2e_slow_host
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_slow_host.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_slow_host PROPERTIES TIMEOUT 300 LABELS e2e)
  add_test(NAME e2e_soak
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/soak.py --binary $<TARGET_FILE:vesk-status>
            --requests 20000 --rss-limit-kb ${vesk_soak_rss})
  set_tests_properties(e2e_soak PROPERTIES TIMEOUT 240 LABELS e2e)
endif()
# Console lines and log entries: a short key leaves their fixed texts; one entry per
# failure; an empty key is said at start.
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_console
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_console.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_console PROPERTIES TIMEOUT 300 LABELS e2e)
endif()
# The docs' HTTPS recipe, run as printed (root, namespaces of its own).
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_docs
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_docs.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_docs PROPERTIES TIMEOUT 300 LABELS e2e)
endif()
# The address to listen on.
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_listen
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_listen.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_listen PROPERTIES TIMEOUT 120 LABELS e2e)
endif()
# HTTPS: certificates made by the test with the openssl command.
if(Python3_Interpreter_FOUND)
  add_test(NAME e2e_tls
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_tls.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_tls PROPERTIES TIMEOUT 300 LABELS e2e)
  # Stalled handshakes and handshake floods: memory (in a cgroup when root
  # can make one) and the dashboard's polls.
  add_test(NAME e2e_tls_load
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_tls_load.py --binary $<TARGET_FILE:vesk-status>)
  set_tests_properties(e2e_tls_load PROPERTIES TIMEOUT 600 LABELS e2e)
endif()
