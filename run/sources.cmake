# Sources of run/.
postlark_library(run
  USES netmail updater setup config msgbase nodelist support platform screen
  SOURCES
  run/command_line.cc
  run/directory_check.cc
  run/environment.cc
  run/failure.cc
  run/log_file.cc
  run/main_sequence.cc
  run/author_report.cc
  run/operations_glue.cc
  run/run_summary.cc
  run/scan_pass.cc
  run/status_screen.cc
)
list(APPEND POSTLARK_TEST_SOURCES
  run/author_report_test.cc
  run/command_line_test.cc
  run/directory_check_test.cc
  run/environment_test.cc
  run/failure_test.cc
  run/log_file_test.cc
  run/main_sequence_test.cc
  run/scan_pass_test.cc
  run/status_screen_test.cc
)
