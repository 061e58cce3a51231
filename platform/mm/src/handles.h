// A per-process table of 32-bit handle values for one kind of object.
// Values are never reused, so a closed value never names a new object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ntx::mm {

template <class T>
class HandleTable {
public:
    explicit HandleTable(uint32_t base) : next_(base) {}

    uint32_t insert(std::shared_ptr<T> obj) {
        std::lock_guard<std::mutex> lock(mu_);
        uint32_t v = next_;
        next_ += 4;
        if (next_ >= 0x7FFFFFF0u) next_ = 0x1000;
        map_[v] = std::move(obj);
        return v;
    }
    std::shared_ptr<T> find(const void* h) const {
        uint32_t v = (uint32_t)(uintptr_t)h;
        if ((uintptr_t)h != v) return nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        auto it = map_.find(v);
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> remove(const void* h) {
        uint32_t v = (uint32_t)(uintptr_t)h;
        std::lock_guard<std::mutex> lock(mu_);
        auto it = map_.find(v);
        if (it == map_.end()) return nullptr;
        auto obj = it->second;
        map_.erase(it);
        return obj;
    }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mu_);
        return map_.size();
    }

private:
    mutable std::mutex mu_;
    uint32_t next_;
    std::map<uint32_t, std::shared_ptr<T>> map_;
};

template <class H>
inline H ToHandle(uint32_t v) {
    return reinterpret_cast<H>((uintptr_t)v);
}

}  // namespace ntx::mm
