// Tries the named mutex argv[1] without waiting: exit 0 when it was free
// (taken and released), 1 when another holder has it, 2 on bad use.
#include <afx.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CMutex m(FALSE, argv[1]);
    CSingleLock lock(&m);
    if (!lock.Lock(0)) return 1;
    lock.Unlock();
    return 0;
}
