// What every verb of plkmake shares: its exit codes and the shape of its
// usage text.
#ifndef POSTLARK_TOOLS_PLKMAKE_USAGE_H_
#define POSTLARK_TOOLS_PLKMAKE_USAGE_H_

#include <string>
#include <string_view>

namespace postlark {

// 0 is a verb done, --help and --version.
constexpr int kExitFileError = 1;  // a file or folder could not be made,
                                   // read or written
constexpr int kExitBadInput = 2;   // an unknown verb or option, a missing
                                   // value, a value refused; nothing written

inline constexpr char kExitCodesText[] =
    "exit status: 0 done (and --help, --version); 2 bad input: an unknown\n"
    "verb or option, a missing value, or a value its field does not take\n"
    "(nothing is written); 1 a file that cannot be read or written, or a\n"
    "folder that cannot be made.\n";

// `lines` (one usage line each, "plkmake VERB ...") as the usage text:
// "usage: " before the first, blanks of its width before the others.
inline std::string UsageText(std::string_view lines) {
  std::string out;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string_view::npos) end = lines.size();
    out += out.empty() ? "usage: " : "       ";
    out.append(lines.substr(at, end - at));
    out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace postlark

#endif  // POSTLARK_TOOLS_PLKMAKE_USAGE_H_
