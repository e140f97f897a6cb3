#include <cstdio>

#include "commands.h"

namespace station::cli {

int cmd_container(int, char**) {
    std::fputs("error: 'container' is not available in this build\n", stderr);
    return 3;
}

}  // namespace station::cli
