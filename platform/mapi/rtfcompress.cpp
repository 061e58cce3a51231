// Compressed RTF: the LZFu reader and writer of the published format, and
// WrapCompressedRTFStream over a property stream.
//
// A compressed stream is a 16-byte header (compressed size counted from the
// fifth byte, raw size, signature "LZFu" or "MELA", CRC-32 of the data after
// the header), then control bytes each governing 8 tokens, least significant
// bit first: 0 a literal byte, 1 a 2-byte big-endian reference of a 12-bit
// ring offset and a 4-bit length - 2. The 4096-byte ring starts with a fixed
// dictionary; a reference to the current write position ends the data.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mapix.h"
#include "provider.h"
#include "rtfcompress.h"
#include "streambase.h"

namespace ntx::mapi {

namespace {

// Reader and writer both preload the ring with these bytes and start writing at position 207.
// References name ring positions, so changing, adding or moving a single byte here would make
// existing streams decode to different text.
constexpr char kDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kDictionaryLength = sizeof kDictionary - 1;
static_assert(kDictionaryLength == 207, "the format's initial dictionary has 207 bytes");
constexpr size_t kRing = 4096;
constexpr uint32_t kSigCompressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t kSigUncompressed = 0x414C454D;  // "MELA"
constexpr size_t kMaxCompressed = 64u << 20;
constexpr size_t kMaxRaw = 256u << 20;
// The 4-bit length field holds 0 to 15 and stands for 2 to 17 bytes.
constexpr size_t kMaxMatch = 17;

// The top byte is widened to unsigned first, because shifting a value of 0x80 or more by 24 would
// run into the sign bit of int.
uint32_t Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += (char)((v >> (8 * i)) & 0xFF);
}

// Built on first use; call_once makes threads that arrive during the build wait until the table is
// complete.
const uint32_t* CrcTable() {
    static uint32_t table[256];
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    });
    return table;
}

}  // namespace

// Starting from zero without inversion, empty data gives 0, and the result differs from that of
// the usual zlib crc32, which therefore can't replace it.
uint32_t LzfuCrc(const BYTE* data, size_t n) {
    const uint32_t* t = CrcTable();
    uint32_t crc = 0;  // the format's CRC: no initial or final inversion
    for (size_t i = 0; i < n; ++i) crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Checks the header, then replays the tokens into out and the ring in step, so that later
// references find what was written before. On failure out may hold the part decoded so far, and
// why, if given, receives the broken rule.
HRESULT LzfuDecompress(const BYTE* in, size_t n, std::string& out, std::string* why) {
    auto bad = [&](const char* rule) {
        if (why) *why = rule;
        return MAPI_E_CORRUPT_DATA;
    };
    out.clear();
    if (n < 16) return bad("shorter than the header");
    uint32_t compSize = Le32(in), rawSize = Le32(in + 4), sig = Le32(in + 8), crc = Le32(in + 12);
    // The compressed size includes the 12 header bytes after its own field, so 12 means no data.
    // Testing for less than 12 first keeps the subtraction from wrapping. Bytes beyond the
    // declared size are tolerated and ignored.
    if (compSize < 12 || compSize > kMaxCompressed || (size_t)compSize - 12 > n - 16)
        return bad("the compressed size exceeds the data");
    // A full group of one control byte and eight references takes 17 bytes and yields at most 8 *
    // 17 = 136, eight times its size. A factor of nine thus admits real data while refusing a
    // small stream that declares a huge size, before memory is reserved for it.
    if (rawSize > kMaxRaw || (uint64_t)rawSize > 9ull * compSize + 16) return bad("the raw size is out of bounds");
    const BYTE* data = in + 16;
    size_t dataLen = compSize - 12;
    if (sig == kSigUncompressed) {
        if (rawSize > dataLen) return bad("the raw size exceeds the data");
        out.assign((const char*)data, rawSize);
        return S_OK;
    }
    if (sig != kSigCompressed) return bad("unknown signature");
    if (LzfuCrc(data, dataLen) != crc) return bad("CRC mismatch");
    BYTE ring[kRing] = {};
    std::memcpy(ring, kDictionary, kDictionaryLength);
    size_t wpos = kDictionaryLength;
    out.reserve(rawSize);
    size_t i = 0;
    while (i < dataLen) {
        BYTE control = data[i++];
        for (int bit = 0; bit < 8; ++bit) {
            // Tested before the input check, so data that reaches its raw size is accepted even
            // when no end marker follows.
            if (out.size() >= rawSize) return S_OK;  // stop at the declared size
            if (i >= dataLen) return bad("truncated data");
            if (!((control >> bit) & 1)) {
                BYTE b = data[i++];
                out += (char)b;
                ring[wpos] = b;
                wpos = (wpos + 1) % kRing;
                continue;
            }
            if (i + 2 > dataLen) return bad("truncated reference");
            // Bytes 0C F0 give offset 0x0CF = 207 and length 0 + 2 = 2.
            size_t offset = ((size_t)data[i] << 4) | (data[i + 1] >> 4);
            size_t len = (data[i + 1] & 0x0F) + 2;
            i += 2;
            // At the proper end the size test above has already returned, so a marker seen here
            // means that bytes are missing.
            if (offset == wpos) return bad("the data ends before the raw size");
            // Copying byte by byte matters: a reference may run into bytes it has just written.
            // With "a" just before the write position, an offset one back and length 5 yields
            // "aaaaa", which a block copy would not.
            for (size_t k = 0; k < len; ++k) {
                if (out.size() >= rawSize) return S_OK;
                BYTE b = ring[(offset + k) % kRing];
                out += (char)b;
                ring[wpos] = b;
                wpos = (wpos + 1) % kRing;
            }
        }
    }
    return out.size() == rawSize ? S_OK : bad("the data ends without its end marker");
}

// Greedy: at each position it takes the longest match found among recent ring positions, or else a
// literal. The ring is updated exactly as the reader updates its own, so both agree on what an
// offset means.
std::string LzfuCompress(const BYTE* in, size_t n) {
    BYTE ring[kRing] = {};
    std::memcpy(ring, kDictionary, kDictionaryLength);
    size_t wpos = kDictionaryLength;
    size_t written = kDictionaryLength;  // ring bytes that hold data
    // Ring positions by byte value, newest last; entries whose byte changed are skipped.
    std::vector<uint16_t> where[256];
    size_t live[256] = {};  // ring positions holding each byte
    for (size_t p = 0; p < kDictionaryLength; ++p) {
        where[ring[p]].push_back((uint16_t)p);
        ++live[ring[p]];
    }
    auto put = [&](BYTE b) {
        // Until the ring has filled once, the slot being overwritten holds no data and was never
        // counted in live.
        if (written == kRing) --live[ring[wpos]];
        ring[wpos] = b;
        ++live[b];
        auto& list = where[b];
        list.push_back((uint16_t)wpos);
        if (list.size() > 2 * live[b] + 16) {
            std::vector<uint16_t> keep;
            for (uint16_t p : list)
                if (ring[p] == b) keep.push_back(p);
            list.swap(keep);
        }
        wpos = (wpos + 1) % kRing;
        if (written < kRing) ++written;
    };
    std::string data;
    size_t controlAt = 0;
    int bit = 8;
    // Must be called before the token's own bytes are appended: every eighth call first reserves a
    // zero control byte at the current end of data, whose bits are then set in place.
    auto token = [&](bool reference) {
        if (bit == 8) {
            controlAt = data.size();
            data += '\0';
            bit = 0;
        }
        if (reference) data[controlAt] = (char)(data[controlAt] | (1 << bit));
        ++bit;
    };
    size_t pos = 0;
    while (pos < n) {
        size_t bestLen = 0, bestOff = 0;
        size_t maxLen = std::min(kMaxMatch, n - pos);
        if (maxLen >= 2) {
            const auto& list = where[in[pos]];
            int looked = 0;
            // Walks from the newest position back and stops after 512 usable candidates, which
            // bounds the work for frequent bytes; stale entries don't count.
            for (size_t k = list.size(); k-- > 0 && looked < 512;) {
                size_t p = list[k];
                // A reference to the write position would be read as the end marker, so it can't
                // serve as a match.
                if (ring[p] != in[pos] || p == wpos) continue;
                ++looked;
                // The source must not reach into the bytes this match writes.
                size_t len = 0;
                while (len < maxLen) {
                    size_t src = (p + len) % kRing;
                    // Distance ahead of the write position, modulo the ring. With wpos 300 and
                    // maxLen 17, sources 300 to 316 are barred, while 299 has distance 4095 and is
                    // allowed. Before the ring is full, positions not yet written are barred too.
                    size_t dist = (src + kRing - wpos) % kRing;
                    if (dist < maxLen || (written < kRing && src >= written)) break;
                    if (ring[src] != in[pos + len]) break;
                    ++len;
                }
                // The longest match; among equal ones the lowest ring position.
                if (len > bestLen || (len == bestLen && len > 0 && p < bestOff)) {
                    bestLen = len;
                    bestOff = p;
                }
            }
        }
        // A length of 1 can't be encoded. Input beginning "{\rtf1\ansi " matches 11 bytes at ring
        // position 0, giving the value 9 and the bytes 00 09.
        if (bestLen >= 2) {
            token(true);
            uint16_t v = (uint16_t)((bestOff << 4) | (bestLen - 2));
            data += (char)(v >> 8);
            data += (char)(v & 0xFF);
            for (size_t k = 0; k < bestLen; ++k) put(in[pos + k]);
            pos += bestLen;
        } else {
            token(false);
            data += (char)in[pos];
            put(in[pos]);
            ++pos;
        }
    }
    // The end marker: a reference to the write position.
    token(true);
    // For empty input the write position is still 207, so the data is 01 0C F0: a control byte
    // with its first bit set, then the marker.
    uint16_t v = (uint16_t)(wpos << 4);
    data += (char)(v >> 8);
    data += (char)(v & 0xFF);

    std::string outStr;
    PutLe32(outStr, (uint32_t)(data.size() + 12));
    PutLe32(outStr, (uint32_t)n);
    PutLe32(outStr, kSigCompressed);
    PutLe32(outStr, LzfuCrc((const BYTE*)data.data(), data.size()));
    outStr += data;
    return outStr;
}

// The checksum field stays 0; LzfuDecompress returns for this signature before it compares
// checksums.
std::string LzfuStore(const BYTE* in, size_t n) {
    std::string out;
    PutLe32(out, (uint32_t)(n + 12));
    PutLe32(out, (uint32_t)n);
    PutLe32(out, kSigUncompressed);
    PutLe32(out, 0);
    out.append((const char*)in, n);
    return out;
}

namespace {

// A memory stream: the decompressed RTF to read, or the RTF being written,
// compressed into the wrapped stream on Commit.
class RtfStream : public CoreStreamBase {
public:
    // A null target makes the stream read-only: Write and SetSize refuse, and Commit has nothing
    // to do.
    RtfStream(std::string data, IStream* target, bool uncompressed)
        : data_(std::move(data)), target_(Ref<IStream>::Share(target)), uncompressed_(uncompressed) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> lock(mu_);
        if (pos_ >= data_.size()) return S_OK;
        ULONG n = (ULONG)std::min<size_t>(cb, data_.size() - pos_);
        std::memcpy(pv, data_.data() + pos_, n);
        pos_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        if (!target_) return STG_E_ACCESSDENIED;
        std::lock_guard<std::mutex> lock(mu_);
        if (pos_ + cb > kMaxRaw) return STG_E_MEDIUMFULL;
        // Seek may leave the position beyond the end; resizing then fills the gap with zero bytes.
        if (pos_ + cb > data_.size()) data_.resize(pos_ + cb);
        std::memcpy(data_.data() + pos_, pv, cb);
        pos_ += cb;
        dirty_ = true;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        std::lock_guard<std::mutex> lock(mu_);
        // An unknown origin becomes -1 and is refused below; the other bases can't be negative.
        long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (long long)pos_
                       : origin == STREAM_SEEK_END ? (long long)data_.size() : -1;
        if (base < 0 && origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
        long long t = base + move.QuadPart;
        if (t < 0 || (unsigned long long)t > kMaxRaw) return STG_E_INVALIDFUNCTION;
        pos_ = (size_t)t;
        if (pos) pos->QuadPart = pos_;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (!target_) return STG_E_ACCESSDENIED;
        if (size.QuadPart > kMaxRaw) return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> lock(mu_);
        data_.resize((size_t)size.QuadPart);
        dirty_ = true;
        return S_OK;
    }
    // Packs the whole text under the lock, then writes it to the target with the lock released.
    // dirty_ is cleared before that, so a Write arriving meanwhile marks the stream again and its
    // data waits for the next Commit. A failure sets the flag back so that Commit can be retried.
    HRESULT Commit(DWORD flags) override {
        std::string packed;
        Ref<IStream> target;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!target_ || !dirty_) return S_OK;
            packed = uncompressed_ ? LzfuStore((const BYTE*)data_.data(), data_.size())
                                   : LzfuCompress((const BYTE*)data_.data(), data_.size());
            target = target_;
            dirty_ = false;
        }
        LARGE_INTEGER zero{};
        ULARGE_INTEGER size;
        size.QuadPart = packed.size();
        HRESULT hr = target->Seek(zero, STREAM_SEEK_SET, nullptr);
        // Sets the exact length, so that a longer earlier value leaves no tail behind the new one.
        if (SUCCEEDED(hr)) hr = target->SetSize(size);
        ULONG n = 0;
        if (SUCCEEDED(hr)) hr = target->Write(packed.data(), (ULONG)packed.size(), &n);
        if (SUCCEEDED(hr) && n != packed.size()) hr = STG_E_MEDIUMFULL;
        if (SUCCEEDED(hr)) hr = target->Commit(flags);
        if (FAILED(hr)) {
            std::lock_guard<std::mutex> lock(mu_);
            dirty_ = true;
        }
        return hr;
    }
    HRESULT Revert() override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        std::memset(st, 0, sizeof *st);
        std::lock_guard<std::mutex> lock(mu_);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = data_.size();
        st->grfMode = target_ ? STGM_READWRITE : STGM_READ;
        return S_OK;
    }

private:
    // Guards data_, pos_ and dirty_. target_ and uncompressed_ keep their values from
    // construction, which is why target_ can be tested before locking.
    std::mutex mu_;
    std::string data_;
    size_t pos_ = 0;
    Ref<IStream> target_;
    bool uncompressed_;
    bool dirty_ = false;
};

}  // namespace

}  // namespace ntx::mapi

using namespace ntx::mapi;

// For reading, everything is decoded here, so damaged data fails this call and not a later Read;
// an empty stream fails too, being shorter than the header. STORE_UNCOMPRESSED_RTF matters only
// together with MAPI_MODIFY, as the reader goes by the signature.
HRESULT WrapCompressedRTFStream(LPSTREAM lpCompressedRTFStream, ULONG ulFlags, LPSTREAM* lpUncompressedRTFStream) {
    if (!lpUncompressedRTFStream) return MAPI_E_INVALID_PARAMETER;
    *lpUncompressedRTFStream = nullptr;
    if (!lpCompressedRTFStream) return MAPI_E_INVALID_PARAMETER;
    if (ulFlags & ~(MAPI_MODIFY | STORE_UNCOMPRESSED_RTF)) return MAPI_E_UNKNOWN_FLAGS;
    // The existing content is not read: the caller starts with empty text, and the target stays
    // untouched until a Commit that follows a Write or SetSize.
    if (ulFlags & MAPI_MODIFY) {
        auto* s = new (std::nothrow) RtfStream(std::string(), lpCompressedRTFStream,
                                               (ulFlags & STORE_UNCOMPRESSED_RTF) != 0);
        if (!s) return MAPI_E_NOT_ENOUGH_MEMORY;
        *lpUncompressedRTFStream = s;
        return S_OK;
    }
    // Read the whole compressed form, bounded, and check it now.
    std::string packed;
    std::vector<BYTE> buf(kCopyChunk);
    for (;;) {
        ULONG got = 0;
        HRESULT hr = lpCompressedRTFStream->Read(buf.data(), (ULONG)buf.size(), &got);
        if (FAILED(hr)) return hr;
        if (got == 0) break;
        // Checked before appending, so packed never grows past the limit.
        if (packed.size() + got > kMaxCompressed + 16) {
            Log("WrapCompressedRTFStream: the compressed RTF is larger than 64 MiB");
            return MAPI_E_CORRUPT_DATA;
        }
        packed.append((const char*)buf.data(), got);
    }
    std::string raw, why;
    HRESULT hr = LzfuDecompress((const BYTE*)packed.data(), packed.size(), raw, &why);
    if (FAILED(hr)) {
        Log("WrapCompressedRTFStream: " + why);
        return hr;
    }
    auto* s = new (std::nothrow) RtfStream(std::move(raw), nullptr, false);
    if (!s) return MAPI_E_NOT_ENOUGH_MEMORY;
    *lpUncompressedRTFStream = s;
    return S_OK;
}
