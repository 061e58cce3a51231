// The layer's allocator: root blocks with chained children, all known to a
// registry so that a foreign pointer is refused instead of freed.
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "mapix.h"
#include "provider.h"

namespace {

// Record kept for a block under its address. The tree is flat: a child names its root, and the
// root alone lists the children.
struct BlockInfo {
    void* root;                   // itself for a root
    std::vector<void*> children;  // roots only
};

// A local static is built on first use, so allocations made by other files' static initialisers
// find a working mutex.
std::mutex& Mu() {
    static std::mutex mu;
    return mu;
}

// Left undestroyed so that frees from static destructors still find the registry. Hold Mu() while
// using the returned map.
std::unordered_map<void*, BlockInfo>& Blocks() {
    static auto* blocks = new std::unordered_map<void*, BlockInfo>();  // lives to process end
    return *blocks;
}

// Asks for at least one byte, since calloc may return NULL for zero and that would look like lack
// of memory.
void* RawAlloc(ULONG cb) { return std::calloc(1, cb ? cb : 1); }

}  // namespace

SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
    if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = nullptr;
    if (cbSize > NTX_MAPI_MAX_BLOCK) return MAPI_E_NOT_ENOUGH_MEMORY;
    void* p = RawAlloc(cbSize);
    if (!p) return MAPI_E_NOT_ENOUGH_MEMORY;
    try {
        std::lock_guard<std::mutex> lock(Mu());
        Blocks().emplace(p, BlockInfo{p, {}});
    } catch (...) {
        std::free(p);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *lppBuffer = p;
    return S_OK;
}

SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
    if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = nullptr;
    if (!lpObject) return MAPI_E_INVALID_PARAMETER;
    if (cbSize > NTX_MAPI_MAX_BLOCK) return MAPI_E_NOT_ENOUGH_MEMORY;
    void* p = RawAlloc(cbSize);
    if (!p) return MAPI_E_NOT_ENOUGH_MEMORY;
    std::lock_guard<std::mutex> lock(Mu());
    auto& blocks = Blocks();
    auto it = blocks.find(lpObject);
    if (it == blocks.end()) {
        std::free(p);
        ntx::mapi::Log("MAPIAllocateMore: the parent is not a block of the layer");
        return MAPI_E_INVALID_PARAMETER;
    }
    // Copied out because the emplace below may rehash and invalidate the iterator. If B is chained
    // to A and C to B, C gets root A.
    void* root = it->second.root;
    try {
        blocks.emplace(p, BlockInfo{root, {}});
        try {
            blocks[root].children.push_back(p);
        } catch (...) {
            // Undoes the registration, or the map would keep an entry for memory that is about to
            // be freed.
            blocks.erase(p);
            throw;
        }
    } catch (...) {
        std::free(p);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *lppBuffer = p;
    return S_OK;
}

ULONG MAPIFreeBuffer(LPVOID lpBuffer) {
    if (!lpBuffer) return 0;
    std::vector<void*> children;
    {
        std::lock_guard<std::mutex> lock(Mu());
        auto& blocks = Blocks();
        auto it = blocks.find(lpBuffer);
        if (it == blocks.end() || it->second.root != lpBuffer) {
            ntx::mapi::Log(it == blocks.end() ? "MAPIFreeBuffer: not a block of the layer (not freed)"
                                              : "MAPIFreeBuffer: a chained block, not a root (not freed)");
            return (ULONG)MAPI_E_INVALID_PARAMETER;
        }
        // Takes the list before the erase destroys it. Entries leave the registry before their
        // memory is freed; otherwise another thread could receive a reused address that is still
        // registered.
        children.swap(it->second.children);
        blocks.erase(it);
        for (void* c : children) blocks.erase(c);
    }
    for (void* c : children) std::free(c);
    std::free(lpBuffer);
    return 0;
}

void FreeProws(LPSRowSet lpRows) {
    if (!lpRows) return;
    // Rows go first, because their pointers are read from the set's own block. A NULL lpProps is
    // harmless.
    for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
    MAPIFreeBuffer(lpRows);
}

void FreePadrlist(LPADRLIST lpAdrlist) {
    if (!lpAdrlist) return;
    for (ULONG i = 0; i < lpAdrlist->cEntries; ++i) MAPIFreeBuffer(lpAdrlist->aEntries[i].rgPropVals);
    MAPIFreeBuffer(lpAdrlist);
}
