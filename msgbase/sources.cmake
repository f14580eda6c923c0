# Sources of msgbase/.
postlark_library(msgbase
  USES support platform screen
  SOURCES
  msgbase/address.cc
  msgbase/composer.cc
  msgbase/control_lines.cc
  msgbase/message_directory.cc
  msgbase/message_read.cc
  msgbase/msg_files.cc
  msgbase/msg_header.cc
  msgbase/msgid_serials.cc
  msgbase/stored_message.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  msgbase/address_test.cc
  msgbase/composer_test.cc
  msgbase/control_lines_test.cc
  msgbase/message_directory_test.cc
  msgbase/message_read_test.cc
  msgbase/msg_files_test.cc
  msgbase/msg_header_test.cc
  msgbase/msgid_serials_test.cc
  msgbase/stored_message_test.cc
)
