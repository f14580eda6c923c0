# Sources of netmail/.
postlark_library(netmail
  USES config msgbase nodelist support platform screen
  SOURCES
  netmail/attach_scan.cc
  netmail/commit_batch.cc
  netmail/pack_journal.cc
  netmail/packing.cc
  netmail/tracking.cc
  netmail/busy_flag.cc
  netmail/busy_flag_set.cc
  netmail/outbound_names.cc
  netmail/outbound_report.cc
  netmail/outbound_report_text.cc
  netmail/outbound_sweep.cc
  netmail/packet_check.cc
  netmail/packet_text.cc
  netmail/packet_writer.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  netmail/attach_scan_test.cc
  netmail/busy_flag_test.cc
  netmail/busy_flag_set_test.cc
  netmail/commit_batch_test.cc
  netmail/outbound_names_test.cc
  netmail/outbound_report_test.cc
  netmail/outbound_sweep_test.cc
  netmail/pack_journal_test.cc
  netmail/packet_check_test.cc
  netmail/packet_crashmail_test.cc
  netmail/packet_text_test.cc
  netmail/packet_writer_test.cc
  netmail/packing_test.cc
  netmail/tracking_test.cc
)
