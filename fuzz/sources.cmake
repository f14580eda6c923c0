# Fuzz targets (libFuzzer; clang only), one per reader of outside bytes.
set(POSTLARK_FUZZ_TARGETS
  stored_message_fuzz
  setup_record_fuzz
  route_table_fuzz
  nodelist_fuzz
  packet_append_fuzz
  whole_run_fuzz
)
