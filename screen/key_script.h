// For tests: keys for the scripted backend written as text. Characters
// stand for themselves; a name in angle brackets is a key: <Enter> <Esc>
// <Tab> <BTab> (Shift-Tab) <BS> <Up> <Down> <Left> <Right> <Home> <End>
// <Ins> <Del> <PgUp> <PgDn> <F1>; "<<" is the character "<".
#ifndef POSTLARK_SCREEN_KEY_SCRIPT_H_
#define POSTLARK_SCREEN_KEY_SCRIPT_H_

#include <stdexcept>
#include <string>
#include <string_view>

#include "screen/screen.h"

namespace postlark {

inline void QueueScript(ScriptedBackend& backend, std::string_view script) {
  struct Named {
    const char* name;
    int plain;  // the key, or -1 for an extended key
    int scan;
  };
  static constexpr Named kKeys[] = {
      {"Enter", 13, 0},        {"Esc", 27, 0},         {"Tab", 9, 0},
      {"BS", 8, 0},            {"BTab", -1, kScanShiftTab},
      {"Up", -1, kScanUp},     {"Down", -1, kScanDown},
      {"Left", -1, kScanLeft}, {"Right", -1, kScanRight},
      {"Home", -1, kScanHome}, {"End", -1, kScanEnd},
      {"Ins", -1, kScanIns},   {"Del", -1, kScanDel},
      {"PgUp", -1, kScanPgUp}, {"PgDn", -1, kScanPgDn},
      {"F1", -1, kScanF1},
  };
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '<') {
      backend.keys.push_back(static_cast<uint8_t>(script[i]));
      continue;
    }
    if (i + 1 < script.size() && script[i + 1] == '<') {
      backend.keys.push_back('<');
      ++i;
      continue;
    }
    size_t end = script.find('>', i);
    if (end == std::string_view::npos)
      throw std::invalid_argument("unclosed key name in a key script");
    std::string_view name = script.substr(i + 1, end - i - 1);
    bool found = false;
    for (const Named& k : kKeys) {
      if (name != k.name) continue;
      if (k.plain >= 0)
        backend.keys.push_back(k.plain);
      else
        backend.QueueExtended(k.scan);
      found = true;
    }
    if (!found)
      throw std::invalid_argument("unknown key <" + std::string(name) + ">");
    i = end;
  }
}

}  // namespace postlark

#endif  // POSTLARK_SCREEN_KEY_SCRIPT_H_
