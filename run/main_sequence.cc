#include "run/main_sequence.h"

namespace postlark {

int PostlarkMain(int, char**) { return 0; }

}  // namespace postlark
