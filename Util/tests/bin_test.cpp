// The blob: copies in and out, empty blobs, and a failed allocation.
#include "Bin.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {

// Sizes the vector from GetSize and reads the blob back through GetData, so comparing the result
// checks length and content together.
std::vector<BYTE> Bytes(CBin& bin) {
    std::vector<BYTE> v(bin.GetSize());
    EXPECT_EQ(0u, bin.GetData(v.data(), static_cast<ULONG>(v.size())));
    return v;
}

TEST(BinTest, GetDataCopiesAtMostTheSmallerOfSizeAndBuffer) {
    const BYTE src[] = {1, 2, 3, 4, 5};
    CBin bin;
    ASSERT_EQ(0u, bin.SetData(src, 5));
    struct {
        ULONG cbMax;
        std::vector<BYTE> expect;
    } cases[] = {
        {2, {1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {5, {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}},
        {8, {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}},
        {0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        // The buffer is larger than the blob and filled with 0xEE to expose stray writes: a cbMax
        // of 2 must leave the third byte alone, and a cbMax of 8 must still stop after the five
        // bytes held.
        std::vector<BYTE> dst(8, 0xEE);
        EXPECT_EQ(0u, bin.GetData(dst.data(), c.cbMax)) << c.cbMax;
        EXPECT_EQ(c.expect, dst) << c.cbMax;
    }
}

TEST(BinTest, SetDataReplacesAndZeroBytesEmpties) {
    CBin bin;
    EXPECT_EQ(0u, bin.GetSize());
    EXPECT_EQ(nullptr, bin.GetBuffer());
    const BYTE a[] = {9, 8, 7};
    ASSERT_EQ(0u, bin.SetData(a, 3));
    const BYTE b[] = {6};
    ASSERT_EQ(0u, bin.SetData(b, 1));
    EXPECT_EQ(std::vector<BYTE>{6}, Bytes(bin));
    // A valid pointer with a zero count still empties the blob, and GetBuffer goes back to null as
    // in a fresh one.
    EXPECT_EQ(0u, bin.SetData(a, 0));
    EXPECT_EQ(0u, bin.GetSize());
    EXPECT_EQ(nullptr, bin.GetBuffer());
    EXPECT_EQ(0u, bin.SetData(nullptr, 0));
    EXPECT_EQ(0u, bin.GetSize());
}

TEST(BinTest, SetDataFromItsOwnBytes) {
    CBin bin;
    const BYTE a[] = {1, 2, 3, 4};
    ASSERT_EQ(0u, bin.SetData(a, 4));
    // The source lies inside the buffer being replaced, so SetData must copy before it releases or
    // overwrites the old bytes. Offset 1 and length 2 of {1, 2, 3, 4} give {2, 3}.
    ASSERT_EQ(0u, bin.SetData(bin.GetBuffer() + 1, 2));
    EXPECT_EQ((std::vector<BYTE>{2, 3}), Bytes(bin));
}

TEST(BinTest, AssignmentCopiesTheBytes) {
    CBin a, b;
    const BYTE x[] = {4, 5};
    ASSERT_EQ(0u, a.SetData(x, 2));
    b = a;
    // Shortening a afterwards would show up in b if the two shared a buffer.
    ASSERT_EQ(0u, a.SetData(x, 1));
    EXPECT_EQ((std::vector<BYTE>{4, 5}), Bytes(b));
    CBin c(b);
    EXPECT_EQ((std::vector<BYTE>{4, 5}), Bytes(c));
    // Self-assignment loses the bytes if the old buffer is freed before it is copied.
    c = c;
    EXPECT_EQ((std::vector<BYTE>{4, 5}), Bytes(c));
}

TEST(BinTest, FailedAllocationLeavesTheBlobEmpty) {
    CBin bin;
    const BYTE a[] = {1, 2, 3};
    ASSERT_EQ(0u, bin.SetData(a, 3));
    auto saved = g_pfnBinAlloc;
    g_pfnBinAlloc = [](size_t) -> void* { return nullptr; };
    DWORD rc = bin.SetData(a, 2);
    // The hook is global, so it is restored before the first check and later allocations work
    // whatever the outcome.
    g_pfnBinAlloc = saved;
    EXPECT_EQ(static_cast<DWORD>(ERROR_OUTOFMEMORY), rc);
    // The three old bytes are gone as well: a failed replacement does not bring back the previous
    // content.
    EXPECT_EQ(0u, bin.GetSize());
    EXPECT_EQ(nullptr, bin.GetBuffer());
}

TEST(BinTest, BytesWithoutAPointerAreRefused) {
    CBin bin;
    const BYTE a[] = {1};
    ASSERT_EQ(0u, bin.SetData(a, 1));
    // Unlike a failed allocation, this refusal leaves the old content in place.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), bin.SetData(nullptr, 4));
    EXPECT_EQ(std::vector<BYTE>{1}, Bytes(bin));
}

}  // namespace
