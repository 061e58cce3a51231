// Streams on files and on memory blocks: open modes, refusal of links,
// copies in chunks across both kinds, and the exact block size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mapix.h"
#include "ntx_roots.h"
#include "provider.h"
#include "windows.h"

using namespace ntx::mapi;

namespace {

// Reads in binary mode so that the bytes come back unchanged. A file that cannot be opened gives
// an empty string, just as an empty file does.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the name of the running test, so tests of this suite do not meet each
        // other's files. A folder left over under the same root makes mkdir, and with it the test,
        // fail.
        dir = ntx::UserRoot() + "/streams-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    std::string dir;
};

const ULONG kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

TEST_F(StreamTest, FileModesAndLinks) {
    std::string path = dir + "/body.rtf";
    Ref<IStream> s;
    // Without STGM_CREATE a missing file is reported, not made.
    EXPECT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, path.data(), nullptr, s.put()),
              MAPI_E_NOT_FOUND);
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, kCreate, path.data(), nullptr, s.put()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("hello", 5, &n), S_OK);
    EXPECT_EQ(n, 5u);
    STATSTG st;
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 5u);
    EXPECT_STREQ(st.pwcsName, path.c_str());
    // The name was allocated through the functions handed over at opening, so the caller frees it
    // with the matching one.
    MAPIFreeBuffer(st.pwcsName);
    // The exclusive stream is let go before the file is examined and opened again.
    s.reset();
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // Read only: reads, refuses writes.
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, path.data(), nullptr, s.put()), S_OK);
    char buf[8] = {};
    // Eight bytes are asked for and five are there: a short read is still S_OK, and n tells how
    // much of buf counts.
    ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_EQ(s->Write("x", 1, &n), STG_E_ACCESSDENIED);
    s.reset();
    // Creating truncates.
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, kCreate, path.data(), nullptr, s.put()), S_OK);
    // Nothing is written before the release, so the empty file below is the work of opening alone.
    s.reset();
    EXPECT_EQ(Slurp(path), "");

    // Creating through a symbolic link is refused and leaves its target alone.
    std::string target = dir + "/target", link = dir + "/link";
    // The temporary stream closes at the end of the statement, so "keep" is in the file before the
    // link is tried.
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, kCreate, link.data(), nullptr, s.put()),
              MAPI_E_NO_ACCESS);
    EXPECT_FALSE(s);
    EXPECT_EQ(Slurp(target), "keep");
    EXPECT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, kCreate, dir.data(), nullptr, s.put()),
              MAPI_E_NO_ACCESS)
        << "a folder is no stream";
}

TEST_F(StreamTest, CopyToMovesEveryByteAcrossChunksIntoAnExactBlock) {
    // More than one 64 KiB chunk, with a pattern that shows a lost or doubled chunk.
    std::string data;
    // The term i / 65536 shifts the letters at each chunk border: byte 0 is 'a', byte 65536 is (8
    // + 1) % 26 = 9, a 'j'. The 200000 bytes make three full chunks and 3392 bytes more.
    for (int i = 0; i < 200000; ++i) data += (char)('a' + (i * 7 + i / 65536) % 26);
    std::string path = dir + "/in.bin";
    std::ofstream(path, std::ios::binary) << data;
    Ref<IStream> file, mem;
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, path.data(), nullptr, file.put()), S_OK);
    // With no block given the stream allocates its own, and TRUE ties that block to the stream, so
    // the test does not free h.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, mem.put()), S_OK);
    ULARGE_INTEGER all, read, written;
    // The largest count stands for "up to the end"; the real amounts come back in read and
    // written.
    all.QuadPart = ~0ull;
    ASSERT_EQ(file->CopyTo(mem.get(), all, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, data.size());
    EXPECT_EQ(written.QuadPart, data.size());

    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(mem.get(), &h), S_OK);
    EXPECT_EQ(GlobalSize(h), data.size()) << "the block is exactly the stream's size";
    const char* p = (const char*)GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, data.size()), data);
    GlobalUnlock(h);

    // Back out to a new file through the memory stream.
    std::string out = dir + "/out.bin";
    Ref<IStream> dst;
    ASSERT_EQ(OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, kCreate, out.data(), nullptr, dst.put()), S_OK);
    LARGE_INTEGER zero{};
    // The first copy left the memory stream at its end; without this seek the copy back would find
    // nothing to read.
    ASSERT_EQ(mem->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(mem->CopyTo(dst.get(), all, &read, &written), S_OK);
    dst.reset();
    EXPECT_EQ(Slurp(out), data);

    // Shrinking keeps the block exact too; a stream of another kind has no block.
    ULARGE_INTEGER small;
    small.QuadPart = 10;
    ASSERT_EQ(mem->SetSize(small), S_OK);
    // The handle is fetched anew after the resize instead of trusting the earlier one.
    ASSERT_EQ(GetHGlobalFromStream(mem.get(), &h), S_OK);
    EXPECT_EQ(GlobalSize(h), 10u);
    EXPECT_EQ(GetHGlobalFromStream(file.get(), &h), E_INVALIDARG);
}

TEST_F(StreamTest, AStreamOverAGivenBlockStartsWithItsBytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
    char* p = (char*)GlobalLock(h);
    std::memcpy(p, "abcd", 4);
    GlobalUnlock(h);
    Ref<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, s.put()), S_OK);
    LARGE_INTEGER end{};
    // Offset zero from the end is position 4. Writing at the start instead would turn "abcd" into
    // "efcd".
    ASSERT_EQ(s->Seek(end, STREAM_SEEK_END, nullptr), S_OK);
    ULONG n = 0;
    ASSERT_EQ(s->Write("ef", 2, &n), S_OK);
    HGLOBAL now = nullptr;
    // Growing from 4 to 6 bytes may change the handle, so from here on the test uses the one the
    // stream reports.
    ASSERT_EQ(GetHGlobalFromStream(s.get(), &now), S_OK);
    s.reset();  // without delete-on-release the block stays the caller's
    EXPECT_EQ(GlobalSize(now), 6u);
    p = (char*)GlobalLock(now);
    EXPECT_EQ(std::string(p, 6), "abcdef");
    GlobalUnlock(now);
    GlobalFree(now);
}

}  // namespace
