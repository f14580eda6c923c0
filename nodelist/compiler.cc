#include "nodelist/compiler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "nodelist/index_age.h"
#include "platform/host.h"
#include "platform/run_error.h"
#include "support/file_utils.h"
#include "support/text.h"

namespace postlark {
namespace {

constexpr size_t kReadBlock = 65536;
constexpr size_t kWriteBlock = kNodeRecordSize * 8192;
constexpr size_t kPathMax = 100;

// The status window of the status screen is 76 columns wide; the progress
// display starts at its column 5 and is kept on its one row.
constexpr int kStatusWindowWidth = 76;
constexpr int kProgressCol = 5;
constexpr size_t kProgressTextMax = kStatusWindowWidth - kProgressCol + 1 - 3;

// One line of the status window: a marker in light red, the text in light
// cyan, then green for what follows. Headless the marker is left out, so
// that the echoed line is plain text.
void ShowMarkedLine(Screen& screen, std::string_view text) {
  if (screen.Interactive()) {
    screen.SetTextAttr(Attr(kLightRed, kBlack));
    screen.Write("\xFE ");
  }
  screen.SetTextAttr(Attr(kLightCyan, kBlack));
  screen.Write(text);
  screen.SetTextAttr(Attr(kGreen, kBlack));
  screen.WriteLn();
  screen.Present();
}

// Overwrites the progress row with `text`. The text is padded to the end of
// the row, so that a shorter display leaves nothing of a longer one, and cut
// there, so that it never wraps onto the next row.
void ShowProgress(Screen& screen, int row, std::string_view text) {
  screen.WindowGotoXY(kProgressCol, row);
  screen.SetTextAttr(Attr(kLightRed, kBlack));
  screen.Write("\xF0\x10 ");
  screen.SetTextAttr(Attr(kLightCyan, kBlack));
  screen.Write(PadText(text, ' ', kProgressTextMax));
  screen.SetTextAttr(Attr(kGreen, kBlack));
  screen.Present();
}

// Where the first line stop (CR, LF, Ctrl-Z) at or after `p` is; `end`
// when none is before it. A nodelist is tens of megabytes of lines whose
// ends are all that is looked for in most of their bytes: sixteen bytes
// are tested at once where the processor can.
const char* FindLineStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i eof = _mm_set1_epi8(kCtrlZ);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                     _mm_cmpeq_epi8(v, eof));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(mask);
  }
#endif
  while (p < end && *p != '\r' && *p != '\n' && *p != kCtrlZ) ++p;
  return p;
}

// Lines of a nodelist file, read in blocks: CR LF, LF or CR end a line, a
// Ctrl-Z ends the file, a line is cut at kNodelistLineMax. A read error
// ends the lines and is kept; nothing else of the file is held.
class LineReader {
 public:
  explicit LineReader(FileHandle& file) : file_(file), buf_(kReadBlock) {}

  // The next line into `line`, which holds until the next call; false at
  // the end of the file. A line wholly within the block read is not
  // copied.
  bool Next(std::string_view& line) {
    carry_.clear();
    line = {};
    bool open = false;
    for (;;) {
      if (end_) return open;
      if (pos_ == len_ && !Fill()) {
        end_ = true;
        continue;
      }
      if (after_cr_) {
        after_cr_ = false;
        if (buf_[pos_] == '\n') {
          ++pos_;
          continue;
        }
      }
      const char* from = buf_.data() + pos_;
      size_t n =
          static_cast<size_t>(FindLineStop(from, buf_.data() + len_) - from);
      pos_ += n;
      if (n > 0) {
        open = true;
        if (pos_ < len_ && carry_.empty()) {
          line = std::string_view(from, std::min(kNodelistLineMax, n));
        } else {
          // The line goes on from the block before, or into the next.
          size_t room = kNodelistLineMax - carry_.size();
          carry_.append(from, std::min(room, n));
          line = carry_;
        }
      }
      if (pos_ == len_) continue;  // the line goes on in the next block
      char c = buf_[pos_++];
      if (c == kCtrlZ) {
        end_ = true;
        continue;
      }
      after_cr_ = c == '\r';
      return true;
    }
  }

  int error() const { return error_; }

 private:
  bool Fill() {
    pos_ = len_ = 0;
    try {
      len_ = file_.Read(buf_.data(), buf_.size());
    } catch (const RunError& e) {
      // A nodelist that cannot be read to its end is reported by the
      // caller; the lines read so far stand.
      error_ = e.dos_error;
    }
    return len_ > 0;
  }

  FileHandle& file_;
  std::vector<char> buf_;
  std::string carry_;  // a line cut by the end of a block
  size_t pos_ = 0, len_ = 0;
  bool after_cr_ = false;
  bool end_ = false;
  int error_ = 0;
};

// Index records collected into blocks, written in order.
class IndexWriter {
 public:
  explicit IndexWriter(FileHandle& file) : file_(file) {
    buf_.reserve(kWriteBlock);
  }
  void Append(const NodeRecord& r) {
    AppendNodeRecord(buf_, r);
    if (buf_.size() >= kWriteBlock) Flush();
  }
  void Flush() {
    if (!buf_.empty()) file_.Write(buf_);
    buf_.clear();
  }

 private:
  FileHandle& file_;
  std::string buf_;
};

// The number field of a line: the text after the first comma up to the next
// comma or the end of the line, untrimmed.
std::string_view NumberField(std::string_view line, size_t first_comma) {
  if (first_comma == std::string_view::npos) return {};
  std::string_view rest = line.substr(first_comma + 1);
  return rest.substr(0, rest.find(','));
}

// A decimal number read as the system reads numbers (leading blanks, an
// optional sign, digits to the end), kept to its low 16 bits however long
// it is; 0 when the text is not a number.
uint16_t Low16Number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return 0;
  uint16_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
  }
  return negative ? static_cast<uint16_t>(-value) : value;
}

// The index beside its final name, for the compile to write before it
// replaces the index; hidden, so that no directory search lists it.
std::string TempIndexPath(std::string_view index) {
  return JoinPath(DirName(index), "." + BaseName(index) + ".plk" +
                                      std::to_string(CurrentProcessId()));
}

// The number a segment file's extension holds (the list's day, as in
// NODELIST.362); nullopt for any other name.
std::optional<int64_t> DayNumber(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return ReadNumber(name.substr(dot + 1));
}

void WarnOld(Reporter& reporter, std::string_view dir, std::string_view name) {
  std::string text =
      "Please delete " + std::string(dir) + std::string(name) + "... it's old!";
  reporter.StatusLine(" " + text);
  reporter.LogLine('!', text);
}

}  // namespace

NodeRecord RecordOfAddressText(std::string_view text) {
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  std::string_view zone, net, node;
  if (colon != std::string_view::npos) zone = text.substr(0, colon);
  if (slash != std::string_view::npos) node = text.substr(slash + 1);
  if (colon != std::string_view::npos && slash != std::string_view::npos &&
      slash > colon)
    net = text.substr(colon + 1, slash - colon - 1);
  return {static_cast<int16_t>(Low16Number(zone)),
          static_cast<int16_t>(Low16Number(net)),
          static_cast<int16_t>(Low16Number(node))};
}

namespace {

// True iff `text` is `upper` in any case.
bool IsKeyword(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}

// Takes one line into `s` as ParseNodelistLine describes; true iff it lists
// an entry, which is then s's zone, net and node, or with `*net_line` the
// Region or Host line's zone:net/0.
bool TakeNodelistLine(std::string_view line, NodelistState& s, Screen& screen,
                      bool* net_line) {
  if (line.empty()) return false;
  size_t comma = line.find(',');
  std::string_view keyword = line.substr(0, comma);
  std::string_view field = NumberField(line, comma);
  if (IsKeyword(keyword, "ZONE")) {
    // Every Zone line starts its zone: a world nodelist holds them all.
    s.ZoneText = field;
    s.NetText.clear();
    s.NetSeen = false;
    s.NodeSeen = false;
    s.ZoneTaken = true;
    s.PointsOfBoss = false;
    ShowProgress(screen, s.ProgressRow, "Zone " + s.ZoneText);
  } else if (IsKeyword(keyword, "REGION") || IsKeyword(keyword, "HOST")) {
    s.NetText = field;
    s.NetSeen = true;
    s.NetLinePending = true;
    s.PointsOfBoss = false;
    bool region = IsKeyword(keyword, "REGION");
    ShowProgress(screen, s.ProgressRow,
                 (region ? "Region " : "Host ") + s.ZoneText + ":" + s.NetText +
                     "/*" + std::string(region ? 8 : 10, ' '));
  } else if (IsKeyword(keyword, "BOSS")) {
    s.PointsOfBoss = true;
    return false;
  } else if (keyword.empty() || IsKeyword(keyword, "HUB") ||
             IsKeyword(keyword, "PVT") || IsKeyword(keyword, "HOLD") ||
             IsKeyword(keyword, "DOWN")) {
    // ",7" under "Boss,2:241/1" is the point 2:241/1.7, not the node
    // 2:241/7 of the last Host line.
    if (s.PointsOfBoss) return false;
    s.NodeText = field;
    s.NodeSeen = true;
  } else {
    return false;
  }
  if (!s.ZoneTaken) s.MainZoneUsed = true;
  *net_line = s.NetLinePending;
  s.NetLinePending = false;
  return true;
}

// The address text of the entry TakeNodelistLine took.
std::string EntryText(const NodelistState& s, bool net_line) {
  if (net_line) return s.ZoneText + ":" + s.NetText + "/0";
  return s.ZoneText + ":" + (s.NetSeen ? s.NetText : s.ZoneText) + "/" +
         (s.NodeSeen ? s.NodeText : "0");
}

// The record of that entry: RecordOfAddressText(EntryText(s, net_line)),
// without the text when no field holds a ":" or "/" to be read across.
NodeRecord EntryRecord(const NodelistState& s, bool net_line) {
  std::string_view net = net_line || s.NetSeen ? s.NetText : s.ZoneText;
  std::string_view node = net_line || !s.NodeSeen
                              ? std::string_view("0")
                              : std::string_view(s.NodeText);
  // A plain loop: find_first_of would search its set once per byte.
  auto separates = [](char c) { return c == ':' || c == '/'; };
  for (std::string_view part : {std::string_view(s.ZoneText), net, node})
    if (std::any_of(part.begin(), part.end(), separates))
      return RecordOfAddressText(EntryText(s, net_line));
  return {static_cast<int16_t>(Low16Number(s.ZoneText)),
          static_cast<int16_t>(Low16Number(net)),
          static_cast<int16_t>(Low16Number(node))};
}

}  // namespace

std::optional<std::string> ParseNodelistLine(std::string_view line,
                                             NodelistState& s, Screen& screen) {
  bool net_line = false;
  if (!TakeNodelistLine(line, s, screen, &net_line)) return std::nullopt;
  return EntryText(s, net_line);
}

CompiledFile CompileNodelistFile(FileSystem& fs, Screen& screen,
                                 std::string_view source,
                                 std::string_view index, bool first,
                                 int main_zone) {
  CompiledFile result;
  ShowMarkedLine(screen, "Compiling " + std::string(source));
  NodelistState state;
  state.ZoneText = NumberText(main_zone);
  state.ProgressRow = screen.WindowY();

  std::unique_ptr<FileHandle> in;
  try {
    in = fs.Open(source, OpenMode::kRead);
  } catch (const RunError& e) {
    // Reported by the caller; the index is not touched.
    result.read_error = e.dos_error;
    return result;
  }
  auto out = fs.Open(index, first ? OpenMode::kCreate : OpenMode::kAppend);
  result.opened = true;
  IndexWriter writer(*out);
  LineReader reader(*in);
  std::string_view line;
  bool first_line = true;
  while (reader.Next(line)) {
    if (first_line) {
      result.first_line = line;
      first_line = false;
    }
    if (line.empty() || line[0] == ';') continue;
    bool net_line = false;
    if (!TakeNodelistLine(line, state, screen, &net_line)) continue;
    writer.Append(EntryRecord(state, net_line));
    ++result.nodes;
  }
  result.read_error = reader.error();
  result.main_zone_used = state.MainZoneUsed;
  writer.Flush();
  out->Sync();
  out->Close();
  in.reset();

  // The progress row is positioned output, not a line of its own: the
  // cursor leaves it from its start, so that a headless echo skips it.
  screen.WindowGotoXY(1, state.ProgressRow);
  screen.WriteLn();
  ShowMarkedLine(screen, "Total nodes compiled : " + NumberText(result.nodes));
  screen.WriteLn();
  screen.Present();
  return result;
}

namespace {

// The newest numbered file of the segment `base_path`; each other one is
// warned about through `reporter` unless it is null.
std::optional<DirEntry> NewestEntry(FileSystem& fs, Reporter* reporter,
                                    std::string_view base_path) {
  size_t cut = base_path.find_last_of("/\\");
  std::string_view dir =
      cut == std::string_view::npos ? "" : base_path.substr(0, cut + 1);
  std::optional<DirEntry> best;
  int64_t best_day = 0;
  auto warn = [&](const std::string& name) {
    if (reporter) WarnOld(*reporter, dir, name);
  };
  for (const DirEntry& e : fs.Find(std::string(base_path) + ".*", 0)) {
    std::optional<int64_t> day = DayNumber(e.name);
    if (!day) continue;
    if (!best) {
      best = e;
    } else if (best->stamp < e.stamp ||
               (best->stamp == e.stamp && best_day < *day)) {
      warn(best->name);
      best = e;
    } else {
      warn(e.name);
      continue;
    }
    best_day = *day;
  }
  return best;
}

}  // namespace

std::string NewestNodelistFile(FileSystem& fs, Reporter& reporter,
                               std::string_view base_path) {
  std::optional<DirEntry> best = NewestEntry(fs, &reporter, base_path);
  return best ? best->name : "";
}

std::optional<DirEntry> NewestSegmentFile(FileSystem& fs,
                                          std::string_view base_path) {
  return NewestEntry(fs, nullptr, base_path);
}

CompileSummary CompileNodelists(FileSystem& fs, Screen& screen,
                                Reporter& reporter,
                                const std::string& nodelist_dir,
                                const std::vector<std::string>& segments,
                                int16_t main_zone, const CalendarDate& today) {
  const std::string& configured = nodelist_dir;
  AskCreateDirectory(fs, screen, reporter, configured);
  const std::string dir = AddBackslash(configured);
  const std::string index = NodelistIndexPath(dir);
  const std::string temp = TempIndexPath(index);
  const std::string date_file = IndexDatePath(dir);
  const std::string date_temp = TempIndexPath(date_file);
  auto say = [&reporter](const std::string& text) {
    reporter.StatusLine(" " + text);
    reporter.LogLine('!', text);
  };
  CompileSummary summary;
  bool temp_made = false;
  bool any_node = false;
  // The newest list that gave nodes, which dates the index.
  std::optional<ListDate> newest;
  std::string newest_name;
  try {
    for (const std::string& segment : segments) {
      if (segment.empty()) continue;
      ++summary.configured;
      std::optional<DirEntry> entry = NewestEntry(fs, &reporter, dir + segment);
      std::string name = entry ? entry->name : "";
      std::string path = (dir + name).substr(0, kPathMax);
      if (name.empty() || !fs.FileExists(path)) {
        std::string missing = dir + segment + " does not exist...";
        reporter.StatusLine(" " + missing + " Please update Configuration!");
        reporter.LogLine('!', missing + " Please update Configuration file!");
        ++summary.failed;
        continue;
      }
      CompiledFile got =
          CompileNodelistFile(fs, screen, path, temp, !temp_made, main_zone);
      temp_made = temp_made || got.opened;
      any_node = any_node || got.nodes > 0;
      if (got.read_error == 0) reporter.LogLine('#', "Compiling " + path);
      if (got.main_zone_used) {
        // A regional or net segment, as hubs send them: in zone 0 its
        // nodes would be unlisted, and tracking would bounce their mail.
        std::string text = path + " has no Zone line... compiled in MainZone " +
                           NumberText(main_zone);
        reporter.StatusLine(" " + text);
        reporter.LogLine('#', text);
      }
      if (got.opened) {
        ListDate date = DateOfList(got.first_line, entry->stamp);
        WarnIfStaleList(reporter, path, date, today);
        if (got.nodes > 0 &&
            (!newest || DayCount(newest->date) < DayCount(date.date))) {
          newest = date;
          newest_name = name;
        }
      }
      if (got.read_error != 0) {
        say("Unable to read " + path + " (error " + NumberText(got.read_error) +
            ")... " +
            (got.opened
                 ? NumberText(got.nodes) + " nodes compiled, please check!"
                 : "segment skipped!"));
        ++summary.failed;
      } else if (got.nodes == 0) {
        // Not a nodelist (an archive not unpacked, a cut download, a
        // pointlist, whose points are never in the index): the other
        // segments still make the index.
        say(path + " holds no node... segment skipped, please check!");
        ++summary.failed;
      }
    }
    if (any_node) {
      // Written before the index is renamed and renamed right after it:
      // a run stopped between the two renames leaves the new index with
      // the old index's date file.
      WriteIndexDate(fs, date_temp, newest->date, newest_name);
      fs.Rename(temp, index);
      fs.Rename(date_temp, date_file);
      fs.SyncDirectory(dir);
      summary.index_written = true;
    } else {
      if (temp_made) fs.TryRemove(temp);
      // An index without any node would have tracking bounce all mail.
      say(std::string(summary.configured == 0
                          ? "No nodelist segment configured... "
                          : "No nodelist segment compiled... ") +
          (fs.FileExists(index) ? index + " left as it was"
                                : "no " + index + " made") +
          ", please check!");
    }
  } catch (...) {
    fs.TryRemove(temp);
    fs.TryRemove(date_temp);
    throw;
  }
  return summary;
}

}  // namespace postlark
