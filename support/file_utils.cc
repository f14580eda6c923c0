/*
 * Answers questions about a path with one fresh Stat each, copies files block by block, and
 * creates missing directories, either silently or after asking. The directory functions first drop
 * one trailing separator, so "mail/" and "mail" are the same directory. What is then empty stands
 * for the root, which counts as existing and is never created.
 */
#include "support/file_utils.h"

#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {

int64_t FileSizeOf(FileSystem& fs, std::string_view path) {
  auto e = fs.Stat(path);
  return e ? e->size : -1;
}

uint32_t FileTimeOf(FileSystem& fs, std::string_view path) {
  auto e = fs.Stat(path);
  return e ? e->stamp : 0;
}

bool FileExistsAny(FileSystem& fs, std::string_view path) {
  auto e = fs.Stat(path);
  return e && !(e->attr & (kAttrDirectory | kAttrSystem));
}

bool DirectoryExists(FileSystem& fs, std::string_view path) {
  std::string p = StripTrailingBackslash(path);
  if (p.empty()) return true;  // the root
  auto e = fs.Stat(p);
  // A plain file counts as well, so callers do not try to make a directory under a name already
  // taken.
  return e && !(e->attr & kAttrSystem);
}

void MakeDirectoryIfMissing(FileSystem& fs, std::string_view path) {
  std::string p = StripTrailingBackslash(path);
  if (p.empty() || DirectoryExists(fs, p)) return;
  fs.MakeDirectory(p);
}

bool NoDirectoryConfigured(std::string_view setting) {
  return StripTrailingBackslash(setting).empty();
}

void CopyRest(FileHandle& in, FileHandle& out) {
  char buf[8192];
  // A read of 0 bytes ends the loop: 20000 bytes go over as 8192, 8192 and 3616.
  while (size_t n = in.Read(buf, sizeof buf))
    out.Write(std::string_view(buf, n));
}

bool CopyFile(FileSystem& fs, std::string_view from, std::string_view to) {
  try {
    // The source is opened first, so that a missing one fails before the target is created.
    auto in = fs.Open(from, OpenMode::kRead);
    auto out = fs.Open(to, OpenMode::kCreate);
    CopyRest(*in, *out);
    // Closed inside the try, so that a RunError raised here also gives false.
    out->Close();
    in->Close();
    return true;
  } catch (const RunError&) {
    return false;
  }
}

void AskCreateDirectory(FileSystem& fs, Screen& screen, Reporter& reporter,
                        std::string_view path) {
  std::string p = StripTrailingBackslash(path);
  if (DirectoryExists(fs, p)) return;
  if (!screen.Interactive()) {
    // The log tells what happened: a folder that could not be made is not
    // reported as made (the run goes on either way).
    bool made = fs.MakeDirectory(p);
    // Quotes the path as the caller gave it, with any trailing separator, not the stripped form.
    reporter.LogLine('!', std::string(path) +
                              " Not Exist! Create? (Y/n) : no terminal, "
                              "took the default answer Y and " +
                              (made ? "created it" : "could not create it"));
    return;
  }
  constexpr int kSlot = 90;
  // Must come before the box is drawn, or Restore would bring the box back.
  screen.Save(kSlot);
  const uint8_t frame = Attr(kLightCyan, kBlack);
  const uint8_t text = Attr(kYellow, kBlack);
  screen.Box(25, 7, 55, 15, frame, FrameStyle::kSingleDouble, true, true);
  screen.PutText(27, 7, " Exit ", frame);
  screen.PutText(28, 9, std::string(path) + " Not Exist! Create?", text);
  screen.PutText(28, 11, "       (Y/n) ?", text);
  screen.Present();
  int key = screen.ReadKey();
  // Without this second read the scan code would be taken as the answer to whatever reads next.
  // key stays 0, so an extended key counts as "no".
  if (key == 0) screen.ReadKey();  // the scan code of an extended key
  if (key == 'y' || key == 'Y' || key == 13) fs.MakeDirectory(p);
  screen.Restore(kSlot);
  screen.Present();
}

void EnsureDirectory(FileSystem& fs, std::string& field) {
  std::string p = StripTrailingBackslash(field);
  if (!p.empty() && !DirectoryExists(fs, p)) fs.MakeDirectory(p);
  if (!EndsInSeparator(field)) field += '/';
  if (field.size() > 50) field.resize(50);
}

}  // namespace postlark
