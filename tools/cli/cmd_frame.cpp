#include <cstdio>

#include "tools/cli/commands.h"

namespace velmora::cli {

int runFrame(int, char**) {
    std::fputs("velmora frame: not available yet\n", stderr);
    return 1;
}

}  // namespace velmora::cli
