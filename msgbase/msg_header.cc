/*
 * Turns the 190 stored header bytes into a MsgHeader and back, using a buffer of fixed size in
 * which a field is found by its offset alone. Decoding and encoding run through the same fields,
 * so a field added to one needs its line in the other. Texts that hold no NUL and fit their limits
 * survive the round trip. Words are little-endian, while the two packed dates go through the
 * big-endian helpers here.
 */
#include "msgbase/msg_header.h"

#include "support/bytes.h"

namespace postlark {

std::string GetNulText(std::string_view buf, size_t at, size_t max_chars) {
  std::string_view field = buf.substr(at, max_chars);
  size_t nul = field.find('\0');
  return std::string(nul == std::string_view::npos ? field
                                                   : field.substr(0, nul));
}

void PutNulText(std::string& buf, size_t at, std::string_view text,
                size_t max_chars) {
  // Clears the whole field, NUL slot included, so that a short text leaves nothing of a longer one
  // behind. Both replacements put in as many bytes as they take out, which keeps the later offsets
  // valid.
  buf.replace(at, max_chars + 1, max_chars + 1, '\0');
  text = text.substr(0, max_chars);
  buf.replace(at, text.size(), text);
}

uint32_t GetU32Be(std::string_view buf, size_t at) {
  uint32_t v = 0;
  // The cast stops a signed char from spreading its sign: 3E 59 AF 3D must give 0x3E59AF3D.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(buf[at + i]);
  return v;
}

void PutU32Be(std::string& buf, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i)
    buf[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}

MsgHeader DecodeMsgHeader(std::string_view bytes) {
  std::string buf(bytes.substr(0, kMsgHeaderSize));
  // Padding to full size keeps every offset below in range, however short the input.
  buf.resize(kMsgHeaderSize, '\0');
  MsgHeader h;
  h.From = GetNulText(buf, kMsgFromOffset, kMsgFromChars);
  h.To = GetNulText(buf, kMsgToOffset, kMsgToChars);
  h.Subject = GetNulText(buf, kMsgSubjectOffset, kMsgSubjectChars);
  h.DateTime = GetNulText(buf, kMsgDateTimeOffset, kMsgDateTimeChars);
  h.TimesRead = GetU16Le(buf, kMsgTimesReadOffset);
  h.DestNode = GetU16Le(buf, kMsgDestNodeOffset);
  h.OrigNode = GetU16Le(buf, kMsgOrigNodeOffset);
  h.Cost = GetU16Le(buf, kMsgCostOffset);
  h.OrigNet = GetU16Le(buf, kMsgOrigNetOffset);
  h.DestNet = GetU16Le(buf, kMsgDestNetOffset);
  h.DateWritten = GetU32Be(buf, kMsgDateWrittenOffset);
  h.DateSaved = GetU32Be(buf, kMsgDateSavedOffset);
  h.ReplyTo = GetU16Le(buf, kMsgReplyToOffset);
  h.Attribute = GetU16Le(buf, kMsgAttributeOffset);
  h.NextReply = GetU16Le(buf, kMsgNextReplyOffset);
  return h;
}

std::string EncodeMsgHeader(const MsgHeader& h) {
  std::string buf(kMsgHeaderSize, '\0');
  PutNulText(buf, kMsgFromOffset, h.From, kMsgFromChars);
  PutNulText(buf, kMsgToOffset, h.To, kMsgToChars);
  PutNulText(buf, kMsgSubjectOffset, h.Subject, kMsgSubjectChars);
  PutNulText(buf, kMsgDateTimeOffset, h.DateTime, kMsgDateTimeChars);
  PutU16Le(buf, kMsgTimesReadOffset, h.TimesRead);
  PutU16Le(buf, kMsgDestNodeOffset, h.DestNode);
  PutU16Le(buf, kMsgOrigNodeOffset, h.OrigNode);
  PutU16Le(buf, kMsgCostOffset, h.Cost);
  PutU16Le(buf, kMsgOrigNetOffset, h.OrigNet);
  PutU16Le(buf, kMsgDestNetOffset, h.DestNet);
  PutU32Be(buf, kMsgDateWrittenOffset, h.DateWritten);
  PutU32Be(buf, kMsgDateSavedOffset, h.DateSaved);
  PutU16Le(buf, kMsgReplyToOffset, h.ReplyTo);
  PutU16Le(buf, kMsgAttributeOffset, h.Attribute);
  PutU16Le(buf, kMsgNextReplyOffset, h.NextReply);
  return buf;
}

}  // namespace postlark
