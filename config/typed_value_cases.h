// For tests: the table of typed values in tests/data/typed_values.txt and
// the verdict each must get wherever it is typed (the forms, plkmake).
#ifndef POSTLARK_CONFIG_TYPED_VALUE_CASES_H_
#define POSTLARK_CONFIG_TYPED_VALUE_CASES_H_

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/test_data.h"

namespace postlark {

struct TypedValueCase {
  std::string kind;     // "address", "via" or "pattern"
  std::string value;    // as typed
  std::string verdict;  // the text stored, or "refused"
  std::string message;  // the reason of a refusal, or a note, or empty
  bool refused() const { return verdict == "refused"; }
};

// The cases of `kind`, in file order; none when the table is missing (the
// caller checks that there are some).
inline std::vector<TypedValueCase> TypedValueCases(std::string_view kind) {
  std::vector<TypedValueCase> cases;
  std::ifstream in(TestDataFile("typed_values.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    TypedValueCase c;
    std::string* parts[] = {&c.kind, &c.value, &c.verdict, &c.message};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      size_t bar = i < 3 ? line.find('|', at) : std::string::npos;
      *parts[i] = line.substr(at, bar == std::string::npos ? bar : bar - at);
      at = bar == std::string::npos ? line.size() : bar + 1;
    }
    if (c.kind == kind) cases.push_back(c);
  }
  return cases;
}

// The case as a failure prints it.
inline std::string CaseText(const TypedValueCase& c) {
  return c.kind + " \"" + c.value + "\"";
}

}  // namespace postlark

#endif  // POSTLARK_CONFIG_TYPED_VALUE_CASES_H_
