/*
 * Loads and saves the configuration record as one whole file and makes the defaults for a new
 * system. A load accepts only a full record; a save first completes and then normalises the
 * addresses, in the caller's own record, before encoding it.
 */
#include "config/setup_file.h"

#include "msgbase/address.h"
#include "platform/run_error.h"
#include "support/text.h"

namespace postlark {

SetupRecord LoadSetup(FileSystem& fs, const std::string& dir) {
  std::string path = JoinPath(dir, kSetupFileName);
  auto f = fs.Open(path, OpenMode::kRead);
  std::string bytes(kSetupRecordSize, '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the record is full or a read
  // gives 0 at the end. Bytes past the record are not looked at.
  while (got < bytes.size()) {
    size_t n = f->Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  f->Close();
  if (got < bytes.size()) throw RunError(kDiskReadError, f->path());
  SetupRecord record = DecodeSetupRecord(bytes);
  record.ViaText = kViaText;
  return record;
}

std::string CompleteAddress(std::string_view text) {
  std::string out(text);
  // "2:250/101" gains ".0" and "2:250/101." gains "0". Empty text becomes ".0", which the
  // normalising in SaveSetup turns into "0:0/0.0".
  if (out.find('.') == std::string::npos)
    out += ".0";
  else if (out.back() == '.')
    out += "0";
  if (out.size() > 30) out.resize(30);
  return out;
}

void SaveSetup(FileSystem& fs, const std::string& dir, SetupRecord& record) {
  for (auto& a : record.Addresses) a = CompleteAddress(a);
  NormaliseOwnAddresses(record.Addresses);
  fs.ReplaceFile(JoinPath(dir, kSetupFileName), EncodeSetupRecord(record),
                 kFileModeShared, true);
}

SetupRecord DefaultSetup(const std::string& start_dir) {
  SetupRecord r;
  std::string dir = start_dir;
  if (!EndsInSeparator(dir)) dir += '/';
  auto cut = [](std::string s) {
    if (s.size() > 50) s.resize(50);
    return s;
  };
  r.LogFile = cut(dir + "PLK.LOG");
  r.OutboundDir = r.InboundDir = r.NodelistDir = r.NetmailDir =
      r.BadNetmailDir = cut(dir);
  r.SysopName = "SysOp Name";
  r.SystemName = "System Name";
  r.BounceNote = "Bounced message follows";
  r.BadMsgHeader = "BADMSG.HDR";
  r.ViaText = kViaText;
  r.Addresses.fill("0:0/0.0");
  r.NodelistSegments = {"NODELIST", "FIDONET", "INTNODES"};
  return r;
}

int16_t MainZoneOf(const SetupRecord& record) {
  return static_cast<int16_t>(ZoneOfText(record.Addresses[0]));
}

std::string BuildNodelistsChecked(const SetupRecord& record) {
  std::string text = "Nodelists checked :\r";
  // Empty slots are skipped wherever they stand, so a gap does not end the list.
  for (const auto& name : record.NodelistSegments)
    if (!name.empty()) text += "#" + name + "\r";
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace postlark
