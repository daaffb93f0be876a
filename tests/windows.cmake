# The Windows build's tests (included by tests/CMakeLists.txt): every test
# that runs over the in-memory doubles, and the HostFs contract over the
# Windows host. The test support is its portable part: the doubles, the
# decorators and the oracles, without the POSIX fixtures (temporary trees,
# tmux, children, ACLs).
add_library(veskaro_testsupport STATIC
  support/acl.cpp
  support/call_logging_host_fs.cpp
  support/fault_injecting_host_fs.cpp
  support/memory_change_notices.cpp
  support/memory_display.cpp
  support/memory_dos.cpp
  support/memory_host_fs.cpp
  support/memory_machine.cpp
  support/memory_process.cpp
  support/name_rank.cpp
  support/probe_answer.cpp
  support/reports.cpp)
target_include_directories(veskaro_testsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(veskaro_testsupport PUBLIC veskaro_core GTest::gtest)

add_library(veskaro_test_main STATIC support/test_main.cpp)
target_link_libraries(veskaro_test_main PUBLIC GTest::gtest)

veskaro_test(platform_tests
  platform/dos_name_test.cpp
  platform/dos_path_test.cpp
  platform/dos_view_test.cpp
  platform/dos_view_notices_test.cpp
  platform/dos_view_stamps_test.cpp
  platform/drives_test.cpp
  platform/drives_file_test.cpp
  platform/errno_table_test.cpp
  platform/host_fs_contract_test.cpp
  platform/list_replace_test.cpp
  platform/listing_cache_test.cpp
  platform/name_match_test.cpp
  platform/read_ahead_test.cpp)
veskaro_test(text_screen_test platform/text_screen_test.cpp)
veskaro_test(console_test console/console_test.cpp)
veskaro_test(errors_test errors/errors_test.cpp errors/report_test.cpp)
veskaro_test(files_test files/files_test.cpp files/file_replace_test.cpp)
veskaro_test(probe_test probe/probe_test.cpp)
veskaro_test(app_tests
  app/backup_test.cpp
  app/command_tail_test.cpp
  app/drop_limit_test.cpp
  app/dry_run_test.cpp
  app/flow_test.cpp
  app/options_test.cpp
  app/quiet_test.cpp
  app/replace_test.cpp)
target_compile_definitions(app_tests PRIVATE VESKARO_PROJECT_VERSION="${PROJECT_VERSION}")
# Its own program: it replaces the global operator new.
veskaro_test(memory_walk_test app/memory_walk_test.cpp)
# The Windows host on a real tree.
veskaro_test(win_host_fs_test platform/win_host_fs_test.cpp)
# Another process's LockFileEx, for the comparison with the Linux build
# (tests/windows/differential.sh, run by scripts/check windows).
add_executable(win_lock_holder support/win_lock_holder.cpp)
