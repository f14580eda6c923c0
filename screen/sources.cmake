# Sources of screen/.
list(APPEND POSTLARK_SOURCES
  screen/screen.cc
  screen/terminal_backend.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  screen/screen_test.cc
  screen/terminal_backend_test.cc
)
