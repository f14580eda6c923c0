// Which multitasker or host the program runs under, shown on the status
// screen followed by " Detected". On a host without DOS interrupts none of
// the DOS tests can succeed: the kind is 0 and the name is the host's own
// system name and version from uname.
#ifndef POSTLARK_RUN_ENVIRONMENT_H_
#define POSTLARK_RUN_ENVIRONMENT_H_

#include <cstdint>
#include <string>

#include "platform/host.h"

namespace postlark {

struct Environment {
  uint8_t kind = 0;  // 0 to 10; 0 is plain DOS or a host without DOS
  std::string name;  // at most 255 characters
};

// From uname's strings: kind 0, name "<sysname> <major>.<minor>" ("Linux
// 6.1" for release 6.1.0-18-amd64); the system name alone when the release
// has no version number.
Environment DetectEnvironment(const HostInfo& host);

}  // namespace postlark

#endif  // POSTLARK_RUN_ENVIRONMENT_H_
