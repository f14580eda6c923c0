# Sources of platform/.
postlark_library(platform
  SOURCES
  platform/child_program.cc
  platform/clock.cc
  platform/file_system.cc
  platform/host.cc
  platform/host_file_system.cc
  platform/run_error.cc
  platform/signal_cleanup.cc
  platform/run_lock.cc
  platform/temp_dir.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  platform/child_program_test.cc
  platform/fault_file_system_test.cc
  platform/host_file_system_test.cc
  platform/host_test.cc
  platform/run_lock_test.cc
  platform/test_data.cc
)
