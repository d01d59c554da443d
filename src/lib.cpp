#include "lib.h"

namespace zembro_lib {

int run() { return 0; }

}  // namespace zembro_lib
