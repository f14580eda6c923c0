# Sources of support/.
list(APPEND POSTLARK_SOURCES
  support/file_utils.cc
  support/text.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  support/file_utils_test.cc
  support/text_test.cc
)
