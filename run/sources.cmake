# Sources of run/.
list(APPEND POSTLARK_SOURCES
  run/main_sequence.cc
)
list(APPEND POSTLARK_TEST_SOURCES
)
