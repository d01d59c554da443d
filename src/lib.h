#pragma once

namespace zembro_lib {

// The whole start-up; answers the process exit code.
int run();

}  // namespace zembro_lib
