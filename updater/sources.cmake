# Sources of updater/.
postlark_library(updater
  USES config msgbase support platform screen
  SOURCES
  updater/format_updater.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  updater/format_updater_test.cc
)
