# Sources of msgbase/.
list(APPEND POSTLARK_SOURCES
  msgbase/address.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  msgbase/address_test.cc
)
