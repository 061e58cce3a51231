// Arbitrary bit rates through termios2. Kept apart from the rest of the layer
// because the kernel's termios2 header cannot be combined with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace ntx::comm {

// Sets both speeds of `fd` to `baud` with BOTHER; 0, or -1 with errno.
int SetCustomBaud(int fd, unsigned baud) {
    struct termios2 t;
    if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &t);
}

// The output speed of `fd` in bits per second; 0 when it cannot be read.
unsigned GetBaud(int fd) {
    struct termios2 t;
    if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace ntx::comm
