/*
 * Implements plkmake show and plkmake route, which print the setup and the routing table as text
 * and change single entries of that table. Both commands parse their arguments into one Args,
 * answer --help, convert an old table and only then read it. RouteCommand picks a function by the
 * first word; each function checks its options and word count, then its values, and writes last,
 * so refused input leaves the entries unedited. Users count entries and slots from 1, the code
 * from 0. Refusals exit 2; a RunError or a missing SETUP.PLD exits 1.
 */
#include "tools/plkmake_route.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "config/config_text.h"
#include "config/field_rules.h"
#include "config/route_edits.h"
#include "config/setup_file.h"
#include "msgbase/address.h"
#include "platform/host.h"
#include "platform/host_file_system.h"
#include "platform/run_error.h"
#include "screen/screen.h"
#include "support/text.h"
#include "tools/plkmake_usage.h"
#include "updater/format_updater.h"

namespace postlark {

const char kShowUsage[] =
    "plkmake show [--dir DIR] [--passwords] [setup|route]\n";
const char kRouteUsage[] =
    "plkmake route [--dir DIR] list [--passwords]\n"
    "plkmake route [--dir DIR] add --via ADDR [--pattern PAT]... "
    "[--slot K=PAT]... [--password PW] [--before N]\n"
    "plkmake route [--dir DIR] edit N [--via ADDR] [--pattern PAT]... "
    "[--slot K=PAT]... [--password PW]\n"
    "plkmake route [--dir DIR] password N PW\n"
    "plkmake route [--dir DIR] delete N\n";

namespace {

// Bad input: said, exit 2.
int Refuse(const char* verb, const std::string& why) {
  std::fprintf(stderr, "plkmake %s: %s\n", verb, why.c_str());
  return kExitBadInput;
}

// A file that cannot be read or written: said, exit 1.
int Failed(const char* verb, const std::string& why) {
  std::fprintf(stderr, "plkmake %s: %s\n", verb, why.c_str());
  return kExitFileError;
}

// A value its field does not take, named.
std::string Named(const std::string& key, const std::string& value,
                  const std::string& why) {
  return key + " \"" + value + "\": " + why;
}

// The verb's usage on standard output, for --help.
int Help(const char* usage) {
  std::fputs(UsageText(usage).c_str(), stdout);
  std::fputs(kExitCodesText, stdout);
  return 0;
}

// The command line of show and route: options anywhere, the rest in order.
struct Args {
  std::string dir = CurrentDirectory();
  bool show_passwords = false;
  std::vector<std::string> words;
  std::optional<std::string> via, password, before;
  std::vector<std::string> patterns;
  std::vector<std::string> slots;  // "K=PAT"
  std::vector<std::string> given;  // the options seen, for the verb's check
  bool help = false;               // --help or -h
};

// False with the reason when an option is unknown or lacks its value.
bool ParseArgs(const std::vector<std::string>& in, Args& a, std::string* why) {
  // Help does not end the scan, so an unknown option after it is still refused. When --dir, --via,
  // --password or --before is repeated, the last one wins; --pattern and --slot collect.
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& key = in[i];
    if (key == "--help" || key == "-h") {
      a.help = true;
      continue;
    }
    // A lone "-" does not start with "--", so it counts as a word. That lets "password 3 -" ask
    // for the password from standard input.
    if (!key.starts_with("--")) {
      a.words.push_back(key);
      continue;
    }
    a.given.push_back(key);
    if (key == "--passwords") {
      a.show_passwords = true;
      continue;
    }
    static const char* const kValued[] = {"--dir",      "--via",  "--pattern",
                                          "--password", "--slot", "--before"};
    bool valued = false;
    for (const char* k : kValued) valued |= key == k;
    if (!valued) {
      *why = "unknown option " + key;
      return false;
    }
    if (i + 1 >= in.size()) {
      *why = key + " needs a value";
      return false;
    }
    // The value is taken whatever it looks like, even when it starts with "--".
    const std::string& value = in[++i];
    if (key == "--dir")
      a.dir = value;
    else if (key == "--via")
      a.via = value;
    else if (key == "--pattern")
      a.patterns.push_back(value);
    else if (key == "--password")
      a.password = value;
    else if (key == "--slot")
      a.slots.push_back(value);
    else
      a.before = value;
  }
  return true;
}

// False with the reason when an option other than --dir and `allowed` was
// given.
bool OnlyOptions(const Args& a, std::initializer_list<const char*> allowed,
                 std::string* why) {
  // Meant to run after ParseArgs, which has already refused unknown options. What is left to catch
  // here is a known option on the wrong command, such as --via with list.
  for (const auto& g : a.given) {
    bool ok = g == "--dir";
    for (const char* k : allowed) ok |= g == k;
    if (!ok) {
      *why = "option " + g + " does not go with this command";
      return false;
    }
  }
  return true;
}

// An entry number as the list shows it (from 1), as an index; false with
// the reason when it is not a number of an entry of `count`.
bool EntryIndex(const std::string& text, size_t count, size_t* index,
                std::string* why) {
  // Entry "3" becomes index 2. With an empty table the range is 1 to 0, so no number fits. On
  // refusal *index keeps its value, and CheckNumber's own reason is dropped for one that gives the
  // size of the table.
  int64_t n = 0;
  std::string unused;
  if (!CheckNumber(text, 1, static_cast<int64_t>(count), &n, &unused)) {
    *why = "there is no entry " + text + " (the table has " +
           NumberText(static_cast<int64_t>(count)) +
           (count == 1 ? " entry)" : " entries)");
    return false;
  }
  *index = static_cast<size_t>(n - 1);
  return true;
}

// A password argument; "-" reads it from the first line of standard
// input, which keeps it out of the process list and the shell's history.
std::string PasswordArgument(const std::string& value) {
  if (value != "-") return value;
  std::string line;
  // An int, not a char, so that EOF stays distinct from every byte that can be read.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line += static_cast<char>(c);
  // Input with CR LF line ends would otherwise leave the CR as part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A table of the older record layout is converted first, as postlark does
// at start: read or edited as it is, it would be misread or corrupted.
void UpdateOldTable(FileSystem& fs, const std::string& dir) {
  HeadlessBackend backend;
  Screen screen(backend, stderr);
  UpdateCheck(fs, screen, dir);
}

// Checks a pattern given with `key` and notes one that reaches every
// destination.
bool TakePattern(const std::string& key, const std::string& text,
                 std::string* why) {
  if (!CheckRoutePattern(text, why)) {
    *why = Named(key, text, *why);
    return false;
  }
  // A note is only a warning on stderr; the pattern is still taken.
  std::string note = RoutePatternNote(text);
  if (!note.empty())
    std::fprintf(stderr,
                 "plkmake route: note: %s \"%s\" %s; later entries are "
                 "never used\n",
                 key.c_str(), text.c_str(), note.c_str());
  return true;
}

// The changes of add and edit applied to `r`: Via, the whole pattern list
// (--pattern), single slots (--slot K=PAT, an empty PAT clears it), the
// password.
bool ApplyChanges(const Args& a, RouteRecord& r, std::string* why) {
  // The order is fixed, whatever the order on the command line: --via, then the --pattern list,
  // then --slot, then --password. A failure can leave `r` partly changed, so callers pass a record
  // of their own and drop it on false. The password comes last, so standard input is not read for
  // "-" until the other values have passed.
  if (a.via) {
    if (!CheckNodeAddress(*a.via, why)) {
      *why = Named("--via", *a.via, *why);
      return false;
    }
    r.Via = *a.via;
  }
  if (a.patterns.size() > kRouteSystemCount) {
    *why = "an entry holds at most 24 patterns; " +
           NumberText(static_cast<int64_t>(a.patterns.size())) + " were given";
    return false;
  }
  if (!a.patterns.empty()) {
    // Clearing first makes --pattern replace the whole list: two patterns fill slots 1 and 2 and
    // leave the others unused. A single --pattern "" therefore empties the list.
    r.Systems.fill(kUnusedRoutePattern);
    for (size_t k = 0; k < a.patterns.size(); ++k) {
      if (!TakePattern("--pattern", a.patterns[k], why)) return false;
      r.Systems[k] = a.patterns[k].empty() ? kUnusedRoutePattern
                                           : a.patterns[k];
    }
  }
  // Slots are set over what is there already, either the entry's old patterns or the new list.
  // "--slot 3=PAT" changes Systems[2] and nothing else.
  for (const auto& slot : a.slots) {
    // Only the first "=" separates, so any further one belongs to the pattern.
    size_t eq = slot.find('=');
    int64_t k = 0;
    std::string unused;
    if (eq == std::string::npos ||
        !CheckNumber(slot.substr(0, eq), 1,
                     static_cast<int64_t>(kRouteSystemCount), &k, &unused)) {
      *why = "--slot takes K=PATTERN with K from 1 to 24, not \"" + slot +
             "\"";
      return false;
    }
    std::string pattern = slot.substr(eq + 1);
    if (!TakePattern("--slot " + slot.substr(0, eq), pattern, why))
      return false;
    if (pattern.empty()) pattern = kUnusedRoutePattern;
    r.Systems[static_cast<size_t>(k - 1)] = pattern;
  }
  if (a.password) {
    std::string password = PasswordArgument(*a.password);
    if (!CheckRoutePassword(password, why)) {
      *why = "--password: " + *why;
      return false;
    }
    r.Password = RoutePasswordText(password);
  }
  return true;
}

void PrintEntry(const char* what, size_t index, const RouteRecord& r) {
  std::printf("%s entry %zu: via %s\n", what, index + 1, r.Via.c_str());
}

int RouteList(FileSystem& fs, const std::string& table, const Args& a) {
  std::string why;
  // The one word is the command itself. An empty `why` means that the options were fine and the
  // word count was wrong.
  if (!OnlyOptions(a, {"--passwords"}, &why) || a.words.size() != 1)
    return Refuse("route", why.empty() ? "list takes no arguments" : why);
  std::fputs(RouteTableText(ReadRouteTable(fs, table), a.show_passwords)
                 .c_str(),
             stdout);
  return 0;
}

int RouteAdd(FileSystem& fs, const std::string& table, const Args& a) {
  std::string why;
  if (!OnlyOptions(a, {"--via", "--pattern", "--slot", "--password",
                       "--before"},
                   &why))
    return Refuse("route", why);
  if (a.words.size() != 1) return Refuse("route", "add takes no arguments");
  if (!a.via) return Refuse("route", "add needs --via ADDR");
  RouteRecord r = NewRouteRecord();
  if (!ApplyChanges(a, r, &why)) return Refuse("route", why);
  // Normalised before the search below, so that the Via compared and shown in the refusal is the
  // normalised one, not the text as typed.
  NormaliseRouteAddresses(r);
  std::vector<RouteRecord> entries = ReadRouteTable(fs, table);
  // A second entry with the same Via is refused, and the message gives the number of the existing
  // one, counted from 1 so that it can be typed back.
  if (auto same = LastRouteWithVia(entries, r.Via))
    return Refuse("route", "entry " + NumberText(static_cast<int64_t>(*same + 1)) +
                               " already routes via " + r.Via +
                               "; change it with: plkmake route edit " +
                               NumberText(static_cast<int64_t>(*same + 1)));
  // Without --before the new entry goes after the last one. With --before N it takes index N - 1,
  // and N must be an existing entry, so an empty table refuses any --before.
  size_t at = entries.size();
  if (a.before && !EntryIndex(*a.before, entries.size(), &at, &why))
    return Refuse("route", why);
  // The index printed is the one InsertRoute returns, which replaces the one asked for.
  at = InsertRoute(fs, table, at, r);
  PrintEntry("added", at, r);
  return 0;
}

int RouteEdit(FileSystem& fs, const std::string& table, const Args& a) {
  std::string why;
  if (!OnlyOptions(a, {"--via", "--pattern", "--slot", "--password"}, &why))
    return Refuse("route", why);
  if (a.words.size() != 2) return Refuse("route", "edit takes one entry number");
  if (!a.via && a.patterns.empty() && a.slots.empty() && !a.password)
    return Refuse("route",
                  "edit needs --via, --pattern, --slot or --password");
  std::vector<RouteRecord> entries = ReadRouteTable(fs, table);
  size_t index = 0;
  if (!EntryIndex(a.words[1], entries.size(), &index, &why))
    return Refuse("route", why);
  // Works on a copy, so a value refused halfway through ApplyChanges never reaches the table.
  // Fields without an option keep what the entry had.
  RouteRecord r = entries[index];
  if (!ApplyChanges(a, r, &why)) return Refuse("route", why);
  StoreRoute(fs, table, index, r);
  // Read back from the table, so the line printed shows the entry as stored and not as typed.
  PrintEntry("changed", index, *ReadRouteEntry(fs, table, index));
  return 0;
}

int RoutePassword(FileSystem& fs, const std::string& table, const Args& a) {
  std::string why;
  if (!OnlyOptions(a, {}, &why)) return Refuse("route", why);
  if (a.words.size() != 3)
    return Refuse("route",
                  "password takes an entry number and the password (\"\" "
                  "for none)");
  // The entry number is checked before the password is taken, so a wrong number is refused without
  // waiting on standard input.
  size_t index = 0;
  if (!EntryIndex(a.words[1], ReadRouteTable(fs, table).size(), &index, &why))
    return Refuse("route", why);
  std::string password = PasswordArgument(a.words[2]);
  if (!CheckRoutePassword(password, &why))
    return Refuse("route", "the password: " + why);
  // Takes the checked text as it is, whereas ApplyChanges passes it through RoutePasswordText
  // before putting it in the record.
  SetRoutePassword(fs, table, index, password);
  PrintEntry("changed the password of", index,
             *ReadRouteEntry(fs, table, index));
  return 0;
}

int RouteDelete(FileSystem& fs, const std::string& table, const Args& a) {
  std::string why;
  if (!OnlyOptions(a, {}, &why)) return Refuse("route", why);
  if (a.words.size() != 2)
    return Refuse("route", "delete takes one entry number");
  std::vector<RouteRecord> entries = ReadRouteTable(fs, table);
  size_t index = 0;
  if (!EntryIndex(a.words[1], entries.size(), &index, &why))
    return Refuse("route", why);
  DeleteRoute(fs, table, index);
  // Printed from the list read before the deletion, as the entry is no longer in the table.
  PrintEntry("deleted", index, entries[index]);
  return 0;
}

}  // namespace

int ShowCommand(const std::vector<std::string>& args) {
  Args a;
  std::string why;
  if (!ParseArgs(args, a, &why)) return Refuse("show", why);
  if (a.help) return Help(kShowUsage);
  if (!OnlyOptions(a, {"--passwords"}, &why)) return Refuse("show", why);
  // Both parts are shown unless the single word picks one.
  bool setup = true, route = true;
  if (a.words.size() == 1 && a.words[0] == "setup")
    route = false;
  else if (a.words.size() == 1 && a.words[0] == "route")
    setup = false;
  else if (!a.words.empty())
    return Refuse("show", "show takes setup, route or nothing, not \"" +
                              a.words[0] + "\"");
  HostFileSystem fs;
  int rc = 0;
  try {
    // Runs inside the try, so a RunError from the conversion is reported like one from reading,
    // with exit 1.
    UpdateOldTable(fs, a.dir);
    if (setup) {
      std::string path = JoinPath(a.dir, kSetupFileName);
      if (!fs.FileExists(path)) {
        // A missing SETUP.PLD does not stop the command: the routing table is still shown, and the
        // exit code stays 1.
        rc = Failed("show", "there is no " + path);
      } else {
        // The heading falls back to the path as built from --dir when Resolve gives none.
        std::printf("%s:\n", fs.Resolve(path).value_or(path).c_str());
        std::fputs(SetupText(LoadSetup(fs, a.dir)).c_str(), stdout);
      }
    }
    if (route) {
      std::string path = JoinPath(a.dir, kRouteTableName);
      if (setup) std::printf("\n");
      std::printf("%s:\n", fs.Resolve(path).value_or(path).c_str());
      std::fputs(
          RouteTableText(ReadRouteTable(fs, path), a.show_passwords).c_str(),
          stdout);
    }
  } catch (const RunError& e) {
    return Failed("show", e.what());
  }
  return rc;
}

int RouteCommand(const std::vector<std::string>& args) {
  Args a;
  std::string why;
  if (!ParseArgs(args, a, &why)) return Refuse("route", why);
  if (a.help) return Help(kRouteUsage);
  if (a.words.empty())
    return Refuse("route", "which of list, add, edit, password, delete?");
  HostFileSystem fs;
  std::string table = JoinPath(a.dir, kRouteTableName);
  const std::string& verb = a.words[0];
  try {
    // Must come before any command below, since each of them reads the table in the current
    // layout.
    UpdateOldTable(fs, a.dir);
    if (verb == "list") return RouteList(fs, table, a);
    if (verb == "add") return RouteAdd(fs, table, a);
    if (verb == "edit") return RouteEdit(fs, table, a);
    if (verb == "password") return RoutePassword(fs, table, a);
    if (verb == "delete") return RouteDelete(fs, table, a);
  } catch (const RunError& e) {
    return Failed("route", e.what());
  }
  // Reached only when no command matched, because each branch above returns.
  return Refuse("route", "unknown command \"" + verb +
                             "\" (list, add, edit, password, delete)");
}

}  // namespace postlark
