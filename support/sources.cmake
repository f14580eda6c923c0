# Sources of support/.
postlark_library(support
  USES platform screen
  SOURCES
  support/crc32c.cc
  support/file_utils.cc
  support/text.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  support/crc32c_test.cc
  support/file_utils_test.cc
  support/text_test.cc
)
