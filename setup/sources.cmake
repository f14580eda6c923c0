# Sources of setup/: the setup program's screens and the routing table
# editor.
postlark_library(setup
  USES config msgbase support platform screen
  SOURCES
  setup/config_screens.cc
  setup/route_editor.cc
  setup/setup_program.cc
  setup/templates.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  setup/config_screens_test.cc
  setup/route_editor_test.cc
  setup/setup_program_test.cc
  setup/templates_test.cc
)
