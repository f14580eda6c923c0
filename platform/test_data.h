// For tests: the real FTN sample files kept in the project's tests/data,
// named by their path there ("nodelist/fidonet-1997/nodelist.362"). Large
// ones are stored compressed as "<name>.gz"; such a file is decompressed
// (by gzip) once per process into a temporary folder that goes when the
// process ends.
#ifndef POSTLARK_PLATFORM_TEST_DATA_H_
#define POSTLARK_PLATFORM_TEST_DATA_H_

#include <string>
#include <string_view>

namespace postlark {

// The path of the sample file `name`, ready to read; "" when the project
// holds it in neither form or it cannot be decompressed.
std::string TestDataFile(std::string_view name);

}  // namespace postlark

#endif  // POSTLARK_PLATFORM_TEST_DATA_H_
