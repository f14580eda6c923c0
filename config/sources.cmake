# Sources of config/: the two configuration files, SETUP.PLD and the
# routing table, with their records, reading and safe writing, the rules
# of what their typed fields take, and the folders SETUP.PLD names.
postlark_library(config
  USES msgbase support platform screen
  SOURCES
  config/config_text.cc
  config/field_rules.cc
  config/route_edits.cc
  config/route_table.cc
  config/setup_file.cc
  config/setup_folders.cc
  config/setup_record.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  config/field_rules_test.cc
  config/route_edits_test.cc
  config/route_table_test.cc
  config/setup_file_test.cc
)
