# Sources of screen/.
postlark_library(screen
  USES platform
  SOURCES
  screen/input_form.cc
  screen/pick_menu.cc
  screen/screen.cc
  screen/terminal_backend.cc
  screen/title_box.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  screen/input_form_test.cc
  screen/pick_menu_test.cc
  screen/screen_test.cc
  screen/terminal_backend_test.cc
)
