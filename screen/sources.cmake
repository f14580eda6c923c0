# Sources of screen/.
list(APPEND POSTLARK_SOURCES
  screen/screen.cc
)
list(APPEND POSTLARK_TEST_SOURCES
)
