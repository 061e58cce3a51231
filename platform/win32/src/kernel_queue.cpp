// Thread message queues (placeholder until the queues land).
#include "kernel_internal.h"

namespace ntx::k {

struct Queue {};

bool ServeOneSentLocked(std::unique_lock<std::mutex>&) { return false; }
bool QueueHasInputLocked(DWORD) { return false; }
uint64_t QueueNextTimerLocked() { return kForever; }
void QueueThreadEnded(ThreadRec&) {}

}  // namespace ntx::k
