#include "msgbase/msg_header.h"

#include <gtest/gtest.h>

namespace postlark {
namespace {

// Hand-made bytes of a header whose every field differs.
std::string GoldenHeader() {
  std::string b(190, '\0');
  b.replace(0, 4, "Lars");
  b.replace(36, 12, "Someone Else");
  b.replace(72, 6, "Sample");
  b.replace(144, 19, "25 Feb 11  21:57:26");
  const unsigned char words[] = {
      0x01, 0x00,              // 164 times read
      0x63, 0x00,              // 166 destination node 99
      0xF9, 0x02,              // 168 origin node 761
      0x05, 0x00,              // 170 cost
      0x42, 0x01,              // 172 origin net 322
      0x63, 0x00,              // 174 destination net 99
      0x3E, 0x59, 0xAF, 0x3D,  // 176 date written, most significant first
      0x3E, 0x59, 0xAF, 0x3E,  // 180 date saved
      0x07, 0x00,              // 184 reply link
      0x81, 0x01,              // 186 attribute: Private, Kill/sent, Local
      0x08, 0x00,              // 188 next reply
  };
  for (size_t i = 0; i < sizeof words; ++i)
    b[164 + i] = static_cast<char>(words[i]);
  return b;
}

MsgHeader GoldenValues() {
  MsgHeader h;
  h.From = "Lars";
  h.To = "Someone Else";
  h.Subject = "Sample";
  h.DateTime = "25 Feb 11  21:57:26";
  h.TimesRead = 1;
  h.DestNode = 99;
  h.OrigNode = 761;
  h.Cost = 5;
  h.OrigNet = 322;
  h.DestNet = 99;
  h.DateWritten = 0x3E59AF3D;
  h.DateSaved = 0x3E59AF3E;
  h.ReplyTo = 7;
  h.Attribute = kMsgPrivate | kMsgKillSent | kMsgLocal;
  h.NextReply = 8;
  return h;
}

TEST(MsgHeader, EncodesFieldByField) {
  std::string bytes = EncodeMsgHeader(GoldenValues());
  ASSERT_EQ(bytes.size(), kMsgHeaderSize);
  EXPECT_EQ(bytes, GoldenHeader());
}

TEST(MsgHeader, DecodesFieldByField) {
  EXPECT_EQ(DecodeMsgHeader(GoldenHeader()), GoldenValues());
}

TEST(MsgHeader, TextsAreCutToTheirFieldsAndNulPadded) {
  MsgHeader h;
  h.From = std::string(50, 'f');
  h.Subject = std::string(80, 's');
  std::string bytes = EncodeMsgHeader(h);
  EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'f') + '\0');
  EXPECT_EQ(bytes.substr(72, 72), std::string(71, 's') + '\0');
  // A field that another writer filled to its last byte reads 35 bytes.
  std::string full(190, 'x');
  EXPECT_EQ(DecodeMsgHeader(full).From, std::string(35, 'x'));
  EXPECT_EQ(DecodeMsgHeader(full).Subject, std::string(71, 'x'));
}

TEST(MsgHeader, ShortInputReadsMissingBytesAsZero) {
  std::string part = GoldenHeader().substr(0, 170);
  MsgHeader h = DecodeMsgHeader(part);
  EXPECT_EQ(h.From, "Lars");
  EXPECT_EQ(h.OrigNode, 761);
  EXPECT_EQ(h.OrigNet, 0);
  EXPECT_EQ(h.Attribute, 0);
  EXPECT_EQ(DecodeMsgHeader(""), MsgHeader());
}

}  // namespace
}  // namespace postlark
