# Sources of nodelist/.
postlark_library(nodelist
  USES support platform screen
  SOURCES
  nodelist/compiler.cc
  nodelist/index_age.cc
  nodelist/list_date.cc
  nodelist/lookup.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  nodelist/compiler_test.cc
  nodelist/index_age_test.cc
  nodelist/list_date_test.cc
  nodelist/lookup_test.cc
)
