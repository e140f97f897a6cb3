#include <cstdio>

#include "commands.h"

namespace station::cli {

int cmd_colour(int, char**) {
    std::fputs("error: 'colour' is not available in this build\n", stderr);
    return 3;
}

}  // namespace station::cli
