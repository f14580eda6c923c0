#include "run/main_sequence.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config/setup_file.h"
#include "msgbase/address.h"
#include "netmail/busy_flag.h"
#include "netmail/outbound_sweep.h"
#include "netmail/pack_journal.h"
#include "nodelist/compiler.h"
#include "nodelist/index_age.h"
#include "nodelist/node_record_format.h"
#include "platform/child_program.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "platform/run_lock.h"
#include "platform/signal_cleanup.h"
#include "run/command_line.h"
#include "run/directory_check.h"
#include "run/failure.h"
#include "run/log_file.h"
#include "run/operations.h"
#include "run/run_summary.h"
#include "run/status_screen.h"
#include "screen/terminal_backend.h"
#include "setup/setup_program.h"
#include "support/text.h"
#include "updater/format_updater.h"

namespace postlark {
namespace {

// Ends the process with an exit code, from anywhere in the run.
struct ProcessEnd {
  int code;
};

constexpr int kSlotWhole = 3;
constexpr int kSlotCompile = 1;

class Driver {
 public:
  Driver(FileSystem& fs, Clock& clock, Screen& screen,
         std::vector<std::string> args, Environment env, std::string start_dir)
      : reporter_(fs, clock, screen),
        ctx_(fs, clock, reporter_, screen),
        args_(std::move(args)),
        env_(std::move(env)) {
    ctx_.StartDir = AddBackslash(start_dir);
  }

  int Run() {
    try {
      MainSequence();
      return 0;
    } catch (const ProcessEnd& end) {
      return end.code;
    } catch (const RunError& e) {
      return FailureHandler(ctx_, e.dos_error, e.path);
    } catch (const std::bad_alloc&) {
      return FailureHandler(ctx_, kOutOfMemory);
    } catch (const InputLost&) {
      return kExitStopped;  // the setup program's terminal hung up
    }
  }

 private:
  Screen& screen() { return ctx_.screen; }

  void MainSequence() {
    AnswerRequest(CheckParameters(args_));
    screen().Clear();
    UpdateCheck(ctx_.fs, screen(), ctx_.StartDir);
    screen().Save(kSlotWhole);
    if (!args_.empty() && UpperText(args_[0]) == "/CONFIG") {
      screen().HideCursor();
      StartSetup(!ctx_.fs.FileExists(JoinPath(ctx_.StartDir, kSetupFileName)));
    }
    for (const auto& arg : args_)
      if (UpperText(arg) == "/COMPILE") CompileBranch();
    screen().HideCursor();
    StartRun();
    // A message the last run left half sent is put back as it was before
    // anything else is sent; while that cannot be done no mail is sent.
    bool settled = SettleJournal(ctx_);
    RemoveDeadRunFlags(ctx_.fs, ctx_.reporter, ctx_.setup.OutboundDir);
    FirstRunNotice(ctx_);
    const RunOptions& o = ctx_.options;
    if (settled &&
        (o.Track || o.Scan || o.Pack || o.MoveSent || o.Strip || o.Rec)) {
      if (o.Track)
        ctx_.stale_index = CheckNodelistAges(
            ctx_.fs, ctx_.reporter, ctx_.setup.NodelistDir,
            ctx_.NodelistSegments(), DateOf(ctx_.clock.Now()));
      ScanPass(ctx_);
    }
    std::string scanned =
        "Scanned " + NumberText(ctx_.ScannedCount) + " NetMails";
    ctx_.reporter.StatusLine(" " + scanned);
    ctx_.reporter.LogLine(':', scanned);
    // The end of the pass is seen before the steps that follow it.
    screen().ShowPending();
    if (o.ChkOld) {
      ctx_.reporter.LogLine('+', "Performing /CHKOLD");
      SweepOutbound(ctx_, OutboundSweepMode::kChkOld);
    }
    if (o.Recover) {
      ctx_.reporter.LogLine('+', "Performing /RECOVER");
      SweepOutbound(ctx_, OutboundSweepMode::kRecover);
    }
    // Inside the log's frame, so that a rename the host refuses is told
    // there.
    // While a journal waits to be settled its messages are known by their
    // names: they keep them.
    int renumbering =
        settled ? RenumberMessages(ctx_, ctx_.setup.NetmailDir) : 0;
    if (o.Rec && settled) {
      int rec = RenumberMessages(ctx_, AddBackslash(o.RecDir));
      if (renumbering == 0) renumbering = rec;
    }
    reporter_.LogEnd();
    ctx_.reporter.StatusLine(" End.");
    screen().ShowPending();
    screen().NormalCursor();
    screen().Restore(kSlotWhole);
    screen().Clear();
    screen().Present();
    // What was done stays on the terminal under the cleared screen.
    screen().LeaveTerminal(
        RunSummaryText({ctx_.ScannedCount, ctx_.Committed,
                        reporter_.error_lines(), reporter_.log_file()}));
    EndCode(renumbering);
  }

  // A run whose log could not be written, or whose renumbering was
  // refused, did its work but must not look like a good one to cron: it
  // ends with the error.
  void EndCode(int renumbering) {
    if (int error = reporter_.write_error()) {
      std::fprintf(stderr,
                   "postlark: the log %s could not be written (error %d)%s\n",
                   ctx_.setup.LogFile.c_str(), error,
                   reporter_.lost_lines() > 0 ? ", lines of it are lost" : "");
      throw ProcessEnd{error};
    }
    if (renumbering != 0) {
      std::fprintf(stderr,
                   "postlark: renumbering a message folder was refused "
                   "(error %d), see the log\n",
                   renumbering);
      throw ProcessEnd{renumbering};
    }
  }

  // --help, --version, an unknown option and a REC= without a folder are
  // answered before anything is looked at or changed.
  void AnswerRequest(const ParameterCheck& check) {
    switch (check.request) {
      case Request::kRun:
        return;
      case Request::kHelp:
        ShowUsage();
      case Request::kVersion:
        std::printf("%s\n", kVersionLine);
        std::fflush(stdout);
        throw ProcessEnd{0};
      case Request::kUnknownOption:
        DrawUsageScreen(screen(), stdout);
        std::fprintf(stderr, "postlark: unknown option %s\n",
                     check.parameter.c_str());
        throw ProcessEnd{kExitStopped};
      case Request::kRecWithoutFolder:
        DrawUsageScreen(screen(), stdout);
        std::fprintf(stderr,
                     "postlark: %s names no folder for received netmail\n",
                     check.parameter.c_str());
        throw ProcessEnd{kExitStopped};
    }
  }

  // The setup program, on the loaded configuration or on the defaults; it
  // ends the process. It needs a terminal of at least 80 x 25.
  [[noreturn]] void StartSetup(bool new_config) {
    if (!screen().Interactive())
      StopWithMessage(
          "The setup program needs a terminal: run postlark /CONFIG on one",
          kExitStopped);
    if (!screen().backend().FitsScreen()) {
      // Said on the terminal as the shell left it, where it can be read.
      screen().Suspend();
      std::fprintf(stderr,
                   "The setup program needs a terminal of at least %d x %d "
                   "characters\n",
                   kScreenWidth, kScreenHeight);
      throw ProcessEnd{kExitStopped};
    }
    SetupSession session{screen(),     ctx_.fs,
                         reporter_,    ctx_.StartDir,
                         ShellFromEnvironment(),
                         [](const std::string& program,
                            const std::vector<std::string>& args) {
                           RunProgram(program, args);
                         }};
    throw ProcessEnd{RunSetup(session, ctx_.setup, new_config)};
  }

  [[noreturn]] void CompileBranch() {
    screen().Save(kSlotCompile);
    screen().HideCursor();
    StartRun();
    CompileSummary compiled = CompileNodelists(
        ctx_.fs, ctx_.screen, ctx_.reporter, ctx_.setup.NodelistDir,
        ctx_.NodelistSegments(), ctx_.MainZone, DateOf(ctx_.clock.Now()));
    reporter_.LogEnd();
    screen().Restore(kSlotCompile);
    screen().NormalCursor();
    screen().Present();
    EndCode(0);
    if (compiled.failed > 0 || !compiled.index_written) {
      // A cron job must see that the index lacks a segment, or is old.
      if (compiled.index_written)
        std::fprintf(stderr,
                     "postlark: %d of %d nodelist segments not compiled, "
                     "see the log\n",
                     compiled.failed, compiled.configured);
      else
        std::fprintf(stderr,
                     "postlark: no nodelist segment compiled, %s not "
                     "replaced, see the log\n",
                     NodelistIndexPath(ctx_.setup.NodelistDir).c_str());
      throw ProcessEnd{kExitSegmentFailed};
    }
    throw ProcessEnd{0};
  }

  [[noreturn]] void StopWithMessage(const std::string& text, int code) {
    DrawStopScreen(screen(), text, stderr);
    throw ProcessEnd{code};
  }

  [[noreturn]] void ShowUsage() {
    DrawUsageScreen(screen(), stdout);
    throw ProcessEnd{0};
  }

  // A SETUP.PLD of another size (an older layout, data appended) is kept
  // for the sysop as SETUP.BAD, replacing an older one; the next start
  // finds no SETUP.PLD. Failures only change the log line.
  void SetAsideSetup(const std::string& setup_path, int64_t size) {
    const std::string bad_path = JoinPath(ctx_.StartDir, kSetupBadFileName);
    const std::string what = std::string(kSetupFileName) + " has " +
                             NumberText(size) + " bytes, not " +
                             NumberText(kSetupRecordSize);
    try {
      ctx_.fs.TryRemove(bad_path);
      ctx_.fs.Rename(setup_path, bad_path);
      ctx_.reporter.LogLine('!', what + ", renamed to " + kSetupBadFileName);
    } catch (const RunError& e) {
      ctx_.reporter.LogLine('!', what + ", cannot rename it to " +
                                     kSetupBadFileName + " (error " +
                                     NumberText(e.dos_error) + ")");
    }
  }

  void StartRun() {
    if (args_.empty()) ShowUsage();
    ctx_.options = RunOptions{};
    std::string setup_path = JoinPath(ctx_.StartDir, kSetupFileName);
    if (!ctx_.fs.FileExists(setup_path)) {
      // Parameters that select no operation get the usage screen even
      // before a configuration exists.
      if (!AnyOperation(ParseCommandLine(args_, true).options)) ShowUsage();
      if (!screen().Interactive())
        StopWithMessage(std::string(kSetupFileName) + " not found in " +
                            ctx_.StartDir +
                            ": configure with postlark /CONFIG on a "
                            "terminal, or write it with plkmake setup",
                        kExitStopped);
      screen().HideCursor();
      StartSetup(true);
    }
    ctx_.setup = LoadSetup(ctx_.fs, ctx_.StartDir);
    reporter_.SetLogFile(HostPath(ctx_.setup.LogFile));
    Reporter& r = ctx_.reporter;

    // The folders the asked operations need, before anything is changed.
    RunOptions asked = ParseCommandLine(args_, true).options;
    if (AnyOperation(asked)) {
      if (auto why = MissingDirectory(ctx_.fs, ctx_.setup, asked,
                                        screen().Interactive())) {
        r.LogLine('!', *why);
        StopWithMessage(*why, kExitStopped);
      }
      // Without a main address every packet, Via line and bounce would
      // name zone 0, and mail of the own zone would go into a zone folder
      // the mailer never sends.
      if (MainZoneOf(ctx_.setup) == 0) {
        std::string why = "No main address (Addresses 1: \"" +
                          ctx_.setup.Addresses[0] +
                          "\") in SETUP.PLD: set it with postlark /CONFIG "
                          "or plkmake setup --address";
        r.LogLine('!', why);
        StopWithMessage(why, kExitStopped);
      }
    }
    bool index_exists =
        ctx_.fs.FileExists(NodelistIndexPath(ctx_.setup.NodelistDir));
    ParsedCommandLine parsed = ParseCommandLine(args_, index_exists);
    ctx_.options = parsed.options;
    if (parsed.track_without_index) {
      const char* kText = "NODELIST record misconfigured... please check!";
      r.LogLine('!', kText);
      StopWithMessage(kText, kExitStopped);
    }
    if (!AnyOperation(ctx_.options)) ShowUsage();

    int open_error = 0;
    if (!reporter_.LogBegin(ctx_.options, &open_error)) {
      DrawLogFailureScreen(screen(), ctx_.setup.LogFile, stderr);
      throw ProcessEnd{open_error >= 1 && open_error <= 255 ? open_error
                                                            : kExitStopped};
    }
    RunOptions& o = ctx_.options;
    if ((parsed.bad_days && o.ChkOld) || o.ChkOldDays <= 0) {
      r.LogLine('!', "Bad DAYS NUMBER in parameter line! :-(");
      r.LogLine('!', "Deactiving /CHKOLD");
      o.ChkOld = false;
    }
    if (auto e = ctx_.fs.Stat(setup_path); e && e->size != kSetupRecordSize)
      SetAsideSetup(setup_path, e->size);

    ctx_.MainZone = MainZoneOf(ctx_.setup);
    ctx_.setup.NodelistsChecked = BuildNodelistsChecked(ctx_.setup);
    DrawStatusScreen(screen(), env_.name);
    r.StatusLine(" Starting up Postlark 1.05");
    std::string zone = "MainZone is " + NumberText(ctx_.MainZone) + ":*";
    r.StatusLine(" " + zone);
    r.LogLine('+', zone);
    SetOriginAddress(ctx_.origin, ctx_.setup.Addresses[0]);
  }

  RunReporter reporter_;
  RunContext ctx_;
  std::vector<std::string> args_;
  Environment env_;
};

// The lock is held by another run, or cannot be made: a line on standard
// error, and nothing else happens.
int RefuseWithoutLock(const RunLock& lock) {
  if (lock.not_plain()) {
    std::fprintf(stderr,
                 "postlark: the run lock %s is not a plain file (a symbolic "
                 "link or a folder); nothing was done, remove it\n",
                 lock.path().c_str());
    return kExitStopped;
  }
  if (lock.error() != 0) {
    std::fprintf(stderr, "postlark: cannot create the run lock %s: %s\n",
                 lock.path().c_str(), std::strerror(lock.error()));
    return DosErrorFromErrno(lock.error(), true);
  }
  std::string holder =
      lock.holder() != 0 ? " (process " + NumberText(lock.holder()) + ")" : "";
  std::fprintf(stderr,
               "postlark: another run holds %s%s; nothing was done, "
               "try again later\n",
               lock.path().c_str(), holder.c_str());
  return kExitTryLater;
}

}  // namespace

int RunPostlark(FileSystem& fs, Clock& clock, Screen& screen,
                const std::vector<std::string>& args, const Environment& env,
                const std::string& start_dir) {
  Driver driver(fs, clock, screen, args, env, start_dir);
  return driver.Run();
}

int PostlarkMain(int argc, char** argv) {
  HostFileSystem fs;
  return PostlarkMain(argc, argv, fs);
}

int PostlarkMain(int argc, char** argv, FileSystem& fs) {
  OpenStandardStreams();
  // Status lines that go to a pipe whose reader has gone (`| head`, a
  // logger that died) are lost, and the run goes on: the default signal
  // would end it between a packet and the removal of its message.
  std::signal(SIGPIPE, SIG_IGN);
  // A run ended by a signal gives back the busy flags it holds.
  InstallSignalCleanup();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string start_dir = CurrentDirectory();
  // A run takes the lock; an answer to --help, --version or an unknown
  // option changes nothing and is plain lines, also in a terminal.
  bool run = CheckParameters(args).request == Request::kRun;
  RunLock lock(start_dir);
  if (run && !lock.Take()) return RefuseWithoutLock(lock);
  SystemClock clock;
  std::unique_ptr<ScreenBackend> backend;
  if (run && StdoutIsTerminal())
    backend = std::make_unique<TerminalBackend>();
  else
    backend = std::make_unique<HeadlessBackend>();
  int code;
  {
    Screen screen(*backend, stdout, &clock);
    // After the terminal's own handlers, so that a signal tidies both.
    lock.ReleaseOnSignal();
    code = RunPostlark(fs, clock, screen, args,
                       DetectEnvironment(ReadHostInfo()), start_dir);
  }
  backend.reset();
  return code;
}

}  // namespace postlark
