// termios2 lives in <asm/termbits.h>, which cannot share a unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace station::sim {

int dmx_pty_custom_ospeed(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    if ((t.c_cflag & CBAUD) != BOTHER) return -1;
    return static_cast<int>(t.c_ospeed);
}

}  // namespace station::sim
