/*
 * Converts between the fixed byte image of the configuration and its strings. Both directions use
 * the same offsets and the same list of text fields, so a field goes back to the place it was read
 * from. The decoded image travels along in the record, and encoding lays the strings over a copy
 * of it.
 */
#include "config/setup_record.h"

#include "support/bytes.h"

namespace postlark {
namespace {

constexpr size_t kTextSize = kSetupTextChars + 1;
// The eleven texts before it fill 11 * 51 = 561 bytes; 20 * 31 more lead to 1181, and 10 * 9 more
// to 1271.
constexpr size_t kAddressesAt = 561;
constexpr size_t kAddressSize = 31;
constexpr size_t kSegmentsAt = 1181;
constexpr size_t kSegmentSize = 9;
constexpr size_t kCheckedAt = 1271;

// The eleven text fields of 51 bytes, in record order.
template <typename R>
auto TextFields(R& r) {
  // The position in this list is the layout: NodelistDir, at index 3, lies at 3 * 51 = 153.
  return std::array{&r.LogFile,    &r.OutboundDir,   &r.InboundDir,
                    &r.NodelistDir, &r.NetmailDir,   &r.BadNetmailDir,
                    &r.SysopName,  &r.SystemName,    &r.BounceNote,
                    &r.BadMsgHeader, &r.ViaText};
}

}  // namespace

SetupRecord DecodeSetupRecord(std::string_view bytes) {
  SetupRecord r;
  r.raw.assign(bytes.substr(0, kSetupRecordSize));
  auto fields = TextFields(r);
  for (size_t i = 0; i < fields.size(); ++i)
    *fields[i] = GetCounted(r.raw, i * kTextSize, kSetupTextChars);
  for (int k = 0; k < kAddressSlots; ++k)
    r.Addresses[k] =
        GetCounted(r.raw, kAddressesAt + k * kAddressSize, kAddressChars);
  for (int k = 0; k < kNodelistSegments; ++k)
    r.NodelistSegments[k] =
        GetCounted(r.raw, kSegmentsAt + k * kSegmentSize, kSegmentChars);
  r.NodelistsChecked = GetCounted(r.raw, kCheckedAt, 255);
  return r;
}

std::string EncodeSetupRecord(const SetupRecord& r) {
  std::string out = r.raw;
  // Gives the buffer its full size before any field is put at a fixed offset.
  out.resize(kSetupRecordSize, '\0');
  auto fields = TextFields(r);
  for (size_t i = 0; i < fields.size(); ++i)
    PutCounted(out, i * kTextSize, *fields[i], kSetupTextChars);
  for (int k = 0; k < kAddressSlots; ++k)
    PutCounted(out, kAddressesAt + k * kAddressSize, r.Addresses[k],
               kAddressChars);
  for (int k = 0; k < kNodelistSegments; ++k)
    PutCounted(out, kSegmentsAt + k * kSegmentSize, r.NodelistSegments[k],
               kSegmentChars);
  PutCounted(out, kCheckedAt, r.NodelistsChecked, 255);
  return out;
}

}  // namespace postlark
