// The netmail the system writes on its own account (bounces, the
// operator's notifications, the notices to the maker): one stored message
// built from two addresses, three header texts and a prepared body file,
// with the lines that identify the message and the system, saved as a new
// message of a message directory. Later passes pack it like any other.
//
// The message, in order: TOPT (destination point not 0), FMPT (origin
// point not 0), INTL (destination zone not 0); ^APID; ^AMSGID with the
// origin text and the serial the caller gives (msgbase/msgid_serials.h) as
// eight upper-case hex digits; a note line; the body lines; the tear line;
// ^AVia with the date and time. Attributes Private and Local.
#ifndef POSTLARK_MSGBASE_COMPOSER_H_
#define POSTLARK_MSGBASE_COMPOSER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "support/ftn_address.h"

namespace postlark {

// The lines of a body file: a CR, an LF or CR LF ends a line, a Ctrl-Z
// ends the file, a last line without an end counts when it is not empty;
// lines are cut to 255 bytes and NUL bytes (which would end the message
// text) are left out. Every other byte, 255 included, is kept.
std::vector<std::string> BodyLines(std::string_view data);

// The bytes of the message composed from `body` (read as BodyLines says),
// dated by `clock`; `origin_text` and `serial` make its MSGID line. The
// sum of header and text is cut at kComposeLimit.
std::string ComposeNetmailBytes(FileSystem& fs, Clock& clock,
                                const FtnAddress& destination,
                                const FtnAddress& origin, std::string_view from,
                                std::string_view to, std::string_view subject,
                                std::string_view body,
                                std::string_view origin_text, uint32_t serial);
// Composes the message and saves it in `directory` as the highest number
// there plus 1 (at least 2), complete on the disk. Returns 0, or the DOS
// error of saving (nothing saved then); throws nothing. `saved_path`,
// when given, gets the path of the message saved.
int ComposeNetmail(FileSystem& fs, Clock& clock, const FtnAddress& destination,
                   const FtnAddress& origin, std::string_view from,
                   std::string_view to, std::string_view subject,
                   std::string_view directory, std::string_view body,
                   std::string_view origin_text, uint32_t serial,
                   std::string* saved_path = nullptr);

}  // namespace postlark

#endif  // POSTLARK_MSGBASE_COMPOSER_H_
