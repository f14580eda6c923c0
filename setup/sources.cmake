# Sources of setup/: the setup program's screens and the routing table
# editor.
list(APPEND POSTLARK_SOURCES
  setup/route_editor.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  setup/route_editor_test.cc
)
