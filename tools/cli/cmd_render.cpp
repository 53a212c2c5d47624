#include <cstdio>

#include "tools/cli/commands.h"

namespace velmora::cli {

int runRender(int, char**) {
    std::fputs("velmora render: not available yet\n", stderr);
    return 1;
}

}  // namespace velmora::cli
