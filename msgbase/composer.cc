/*
 * Builds a netmail in a StoredMessage and either hands back its bytes or saves it as a new file.
 * Both public composing functions go through the same Compose, so for the same arguments and clock
 * reading they give the same message.
 */
#include "msgbase/composer.h"

#include <cstdio>

#include "msgbase/msg_files.h"
#include "msgbase/stored_message.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr char kPidLine[] = "\x01PID: Postlark 1.05+";
constexpr char kNoteLine[] =
    "\x01NOTE: This message was generated automatically by Postlark 1.05+, "
    "written by wren taskel";
constexpr char kTearLine[] = "--- Postlark 1.05+";
// Ends in a blank because the date and time are appended directly.
constexpr char kViaLine[] = "\x01Via Postlark 1.05+ on ";
constexpr size_t kMaxBodyLine = 255;

// Pads with zeros to eight digits, so 0xC0FFEE gives "00C0FFEE".
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

}  // namespace

std::vector<std::string> BodyLines(std::string_view data) {
  std::vector<std::string> lines;
  for (auto& line : SplitTextLines(data)) {
    // NUL bytes go before the cut, so they do not count towards the limit: ten NULs and 255
    // letters keep all 255 letters.
    std::erase(line, '\0');
    if (line.size() > kMaxBodyLine) line.resize(kMaxBodyLine);
    lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

// Fills an emptied message; the order of the WriteLine calls is the order of the lines in the
// text. The TOPT, FMPT and INTL lines are not written here but come from StoredMessage, out of the
// two addresses.
void Compose(StoredMessage& msg, Clock& clock, const FtnAddress& destination,
             const FtnAddress& origin, std::string_view from,
             std::string_view to, std::string_view subject,
             std::string_view body, std::string_view origin_text,
             uint32_t serial) {
  msg.Clear();
  msg.SetDest(destination);
  msg.SetOrig(origin);
  msg.SetFrom(from);
  msg.SetTo(to);
  msg.SetSubject(subject);
  msg.SetPrivate(true);
  std::string date = PackedDateText(CurrentPackedTime(clock));
  std::string time = PackedTimeText(CurrentPackedTime(clock));
  msg.SetDate(date);
  msg.SetTime(time);
  msg.SetLocal(true);
  msg.WriteLine(kPidLine);
  // The string_view is copied into a std::string because "+" does not join a literal and a view.
  msg.WriteLine("\x01MSGID: " + std::string(origin_text) + " " +
                Hex8(serial));
  msg.WriteLine(kNoteLine);
  for (const auto& line : BodyLines(body)) msg.WriteLine(line);
  msg.WriteLine(kTearLine);
  // One reading serves both halves of the Via stamp, so its date and time belong together.
  uint32_t now = CurrentPackedTime(clock);
  msg.WriteLine(kViaLine + PackedDateText(now) + " " + PackedTimeText(now));
}

}  // namespace

std::string ComposeNetmailBytes(FileSystem& fs, Clock& clock,
                                const FtnAddress& destination,
                                const FtnAddress& origin, std::string_view from,
                                std::string_view to, std::string_view subject,
                                std::string_view body,
                                std::string_view origin_text, uint32_t serial) {
  StoredMessage msg(fs);
  Compose(msg, clock, destination, origin, from, to, subject, body,
          origin_text, serial);
  return msg.ComposedBytes(clock);
}

int ComposeNetmail(FileSystem& fs, Clock& clock, const FtnAddress& destination,
                   const FtnAddress& origin, std::string_view from,
                   std::string_view to, std::string_view subject,
                   std::string_view directory, std::string_view body,
                   std::string_view origin_text, uint32_t serial,
                   std::string* saved_path) {
  StoredMessage msg(fs);
  // Set before Compose, whose Clear leaves the directory in place.
  msg.SetDirectory(directory);
  Compose(msg, clock, destination, origin, from, to, subject, body,
          origin_text, serial);
  int error = msg.SaveNew(clock);
  // The number is known only after SaveNew has chosen it. On an error the caller's string is left
  // as it was.
  if (error == 0 && saved_path)
    *saved_path = MsgFilePath(directory, msg.number());
  return error;
}

}  // namespace postlark
