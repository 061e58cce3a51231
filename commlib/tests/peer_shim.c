/* Loaded into the peer programs of the transfer tests (LD_PRELOAD, see
 * peer.h). The peers end a session by writing their last bytes, waiting for
 * the line to drain and flushing both queues. On a serial line the drain has
 * sent those bytes; over a pty they still wait, unread, at the bridge's end,
 * and the output flush throws them away (a lost ACK or "OO"). Here a flush of
 * the output queue does nothing, and the input queue is flushed as asked. */
#include <sys/ioctl.h>
#include <termios.h>

int tcflush(int fd, int queue) {
    if (queue == TCOFLUSH) return 0;
    if (queue == TCIOFLUSH) queue = TCIFLUSH;
    return ioctl(fd, TCFLSH, queue);
}
