#include <cstdio>

#include "tools/cli/commands.h"

namespace velmora::cli {

int runView(int, char**) {
    std::fputs("velmora view: not available yet\n", stderr);
    return 1;
}

}  // namespace velmora::cli
