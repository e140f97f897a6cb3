#include <cstdio>

#include "commands.h"

namespace station::cli {

int cmd_ies(int, char**) {
    std::fputs("error: 'ies' is not available in this build\n", stderr);
    return 3;
}

}  // namespace station::cli
