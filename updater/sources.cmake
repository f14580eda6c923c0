# Sources of updater/.
list(APPEND POSTLARK_SOURCES
  updater/format_updater.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  updater/format_updater_test.cc
)
