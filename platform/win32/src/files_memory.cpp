// Global and local memory blocks.
//
// A fixed block's handle is the block's address (code hands it straight to
// memcpy). A moveable block's handle is a small value that no heap address
// can take (8n + 4, below 2^31), so the two never collide; GlobalLock maps it
// to the block, which never moves.
#include "ntx_handles.h"
#include "windows.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// size is the size asked for, which can be 0 although data then has one byte. locks counts only
// for moveable blocks.
struct Block {
    void* data = nullptr;
    size_t size = 0;
    bool moveable = false;
    unsigned locks = 0;
};

// The two maps mirror each other: each block has one entry by handle and one by address. Both must
// change under the same hold of lock, or GlobalHandle would return stale handles.
struct Blocks {
    std::mutex lock;
    std::unordered_map<uintptr_t, Block> byHandle;
    std::unordered_map<uintptr_t, uintptr_t> handleOfData;
    uint32_t nextMoveable = 1;
};

Blocks& blocks() {
    static Blocks* b = new Blocks;  // never destroyed: blocks may be freed late
    return *b;
}

HGLOBAL allocBlock(UINT flags, SIZE_T bytes) {
    // A zero-size block still has an address of its own.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    uintptr_t h;
    bool moveable = (flags & GMEM_MOVEABLE) != 0;
    if (moveable) {
        do {
            // The numbers 1, 2, 3 give the handles 12, 20, 28. The largest, 0x0FFFFFFF, gives
            // 0x7FFFFFFC, after which counting starts again at 1; the loop then skips handles
            // still in use.
            h = (static_cast<uintptr_t>(b.nextMoveable) << 3) | 4;
            b.nextMoveable = b.nextMoveable >= 0x0FFFFFFFu ? 1 : b.nextMoveable + 1;
        } while (b.byHandle.count(h));
    } else {
        h = reinterpret_cast<uintptr_t>(data);
    }
    b.byHandle[h] = Block{data, bytes, moveable, 0};
    b.handleOfData[reinterpret_cast<uintptr_t>(data)] = h;
    return reinterpret_cast<HGLOBAL>(h);
}

// Looks a handle up under the lock; sets 6 when it names nothing.
Block* find(Blocks& b, HGLOBAL mem) {
    // The caller must hold b.lock, and the pointer is good only until that entry is erased or the
    // lock is released.
    auto it = b.byHandle.find(reinterpret_cast<uintptr_t>(mem));
    if (it == b.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return allocBlock(flags, bytes); }

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    Block* blk = find(b, mem);
    if (!blk) return nullptr;
    if (flags & GMEM_MODIFY) return mem;
    if (blk->locks && blk->moveable) {
        // A locked block keeps its address.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // If realloc fails the old block is still valid, so the maps are left alone until it has
    // succeeded.
    void* data = std::realloc(blk->data, bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the added part is cleared: growing from 10 to 16 bytes clears bytes 10 to 15.
    if ((flags & GMEM_ZEROINIT) && bytes > blk->size) std::memset(static_cast<char*>(data) + blk->size, 0, bytes - blk->size);
    b.handleOfData.erase(reinterpret_cast<uintptr_t>(blk->data));
    // Copied out first, because erasing a fixed block's entry below destroys what blk points to.
    Block moved = *blk;
    moved.data = data;
    moved.size = bytes;
    uintptr_t h = reinterpret_cast<uintptr_t>(mem);
    // A fixed block's handle is its address, so it changes when realloc moves the block, and the
    // caller must go on with the returned handle. A moveable block keeps its handle and only its
    // address changes.
    if (!moved.moveable) {
        b.byHandle.erase(h);
        h = reinterpret_cast<uintptr_t>(data);
    }
    b.byHandle[h] = moved;
    b.handleOfData[reinterpret_cast<uintptr_t>(data)] = h;
    return reinterpret_cast<HGLOBAL>(h);
}

LPVOID GlobalLock(HGLOBAL mem) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    Block* blk = find(b, mem);
    if (!blk) return nullptr;
    // Locks nest. While the count is above zero, GlobalReAlloc refuses to resize the block, so the
    // address returned here stays good.
    if (blk->moveable) ++blk->locks;
    return blk->data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    Block* blk = find(b, mem);
    if (!blk) return FALSE;
    if (!blk->moveable) return TRUE;
    if (blk->locks == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    // FALSE has two meanings that the last error tells apart. After two locks the first unlock
    // returns TRUE, the second FALSE with NO_ERROR, and a third FALSE with ERROR_NOT_LOCKED.
    if (--blk->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    Block* blk = find(b, mem);
    // 0 can mean an empty block or an unknown handle; only the second sets the last error.
    return blk ? blk->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (!mem) return nullptr;
    Blocks& b = blocks();
    void* data;
    {
        std::lock_guard<std::mutex> g(b.lock);
        Block* blk = find(b, mem);
        // Success is null and failure gives the handle back, so a second free of the same handle
        // is reported here and does not reach std::free, unless the handle has been given out
        // again.
        if (!blk) return mem;
        data = blk->data;
        b.handleOfData.erase(reinterpret_cast<uintptr_t>(data));
        b.byHandle.erase(reinterpret_cast<uintptr_t>(mem));
    }
    // The entries must be gone before the memory is. Otherwise another thread could be given the
    // same address and have its new entries erased here.
    std::free(data);
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID p) {
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    // Only the start address of a block is known; a pointer into its middle is not found.
    auto it = b.handleOfData.find(reinterpret_cast<uintptr_t>(p));
    if (it == b.handleOfData.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(it->second);
}

// Local and global blocks share the same tables, so a handle from either family works with the
// calls of the other.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return allocBlock(flags, bytes); }
LPVOID LocalLock(HLOCAL mem) { return GlobalLock(mem); }
BOOL LocalUnlock(HLOCAL mem) { return GlobalUnlock(mem); }
SIZE_T LocalSize(HLOCAL mem) { return GlobalSize(mem); }
HLOCAL LocalFree(HLOCAL mem) { return GlobalFree(mem); }

BOOL IsBadReadPtr(const void* p, UINT_PTR) { return p == nullptr; }
BOOL IsBadWritePtr(void* p, UINT_PTR) { return p == nullptr; }
