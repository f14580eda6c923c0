# Sources of platform/.
list(APPEND POSTLARK_SOURCES
  platform/clock.cc
  platform/file_system.cc
  platform/host.cc
  platform/host_file_system.cc
  platform/run_error.cc
  platform/run_lock.cc
  platform/temp_dir.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  platform/host_file_system_test.cc
  platform/run_lock_test.cc
)
