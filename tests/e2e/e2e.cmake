# End-to-end tests: the built agent on a free 127.0.0.1 port. Set
# VESK_EMULATOR (e.g. "qemu-mipsel -cpu 24Kc") to run a cross-built binary.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  return()
endif()

# Sanitized agents hold freed memory in quarantine, and an emulated one's
# RSS is the emulator's (its translation cache grows), so neither is
# measured against the memory limits.
if(VESK_SANITIZE OR VESK_TSAN OR CMAKE_CROSSCOMPILING)
  set(vesk_soak_rss 1048576)
  set(vesk_sanitized 1)
else()
  set(vesk_soak_rss 1024)
  set(vesk_sanitized 0)
endif()

# vesk_e2e(NAME SCRIPT TIMEOUT [extra arguments...]): tests/e2e/SCRIPT run
# against the built agent.
function(vesk_e2e name script timeout)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/${script} --binary $<TARGET_FILE:vesk-status> ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS e2e ENVIRONMENT "VESK_SANITIZED=${vesk_sanitized}")
endfunction()

vesk_e2e(e2e_http test_http.py 300)
vesk_e2e(e2e_stat test_stat.py 300)
# Console lines and log entries: a short key leaves their fixed texts; one
# entry per failure; an empty key is said at start.
vesk_e2e(e2e_console test_console.py 300)
# Hostile clients, fair slots, stalling heads from many addresses against a
# dashboard that showed the key, and the bounded soak (short form).
vesk_e2e(e2e_hostile test_hostile.py 400)
vesk_e2e(e2e_fair_slots test_fair_slots.py 300)
vesk_e2e(e2e_lockout test_lockout.py 600)
vesk_e2e(e2e_soak soak.py 240 --requests 20000 --rss-limit-kb ${vesk_soak_rss})
# A statfs that hangs (strace delays it), lsb_release shared by snapshots.
vesk_e2e(e2e_slow_host test_slow_host.py 300)
# The address to listen on.
vesk_e2e(e2e_listen test_listen.py 120)
# HTTPS, with certificates made by the test with the openssl command;
# stalled handshakes and handshake floods (memory in a cgroup when root
# can make one, and the dashboard's polls).
vesk_e2e(e2e_tls test_tls.py 300)
vesk_e2e(e2e_tls_load test_tls_load.py 600)
# The docs' HTTPS recipe, run as printed (root, namespaces of its own).
vesk_e2e(e2e_docs test_docs.py 300)

# The longest tests start first, so that the short ones fill the other
# processor beside them (CTest starts the costliest first; a fresh build
# has no timings of its own yet). The two that load the machine most, the
# handshake floods and the lockout's crowds, never run at the same time:
# each wants its dashboard answered on a machine the other is not loading.
set_tests_properties(e2e_tls_load PROPERTIES COST 90 RESOURCE_LOCK machine_load)
set_tests_properties(e2e_lockout PROPERTIES COST 70 RESOURCE_LOCK machine_load)
set_tests_properties(e2e_hostile PROPERTIES COST 60)
set_tests_properties(e2e_tls PROPERTIES COST 55)
