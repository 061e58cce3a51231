// Streams over property values: the bytes stay in memory up to 1 MiB and
// move to a private temporary file beyond, so that no large value is held
// whole in memory. A stream's Commit hands its bytes to the owning object's
// working copy; Release without Commit discards them.
#pragma once

#include "mapix.h"
#include "provider.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ntx::mapi::store {

constexpr size_t kSpillThreshold = 1u << 20;

// The bytes of one value.
class Spill {
public:
    Spill() = default;
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    static std::shared_ptr<Spill> FromBytes(const void* data, size_t n);
    HRESULT Write(uint64_t offset, const void* data, size_t n);
    HRESULT Read(uint64_t offset, void* buf, size_t n, size_t* got) const;
    HRESULT SetSize(uint64_t n);
    uint64_t Size() const { return size_; }
    // -1 while the bytes are in memory.
    int Fd() const { return fd_; }
    const std::string& Memory() const { return mem_; }
    HRESULT Clone(std::shared_ptr<Spill>* out) const;

private:
    HRESULT toFile();
    std::string mem_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A private 0700 folder for the process's spill files (created on first use).
HRESULT PrivateTempFile(int* fd);

// An IStream over a Spill. onCommit receives the bytes at each Commit.
HRESULT CreatePropStream(std::shared_ptr<Spill> initial, bool writable,
                         std::function<HRESULT(std::shared_ptr<Spill>)> onCommit, IUnknown* keepAlive,
                         LPSTREAM* out);

}  // namespace ntx::mapi::store
