// Compressed RTF: the published example, hand-made token streams (literal
// runs, references into the initial dictionary and across the ring's end),
// round trips, the uncompressed form, and refusal of damaged or oversized
// data; the wrapper stream in both directions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mapix.h"
#include "provider.h"
#include "rtfcompress.h"

using namespace ntx::mapi;

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and appends one at
// a time so that zero bytes stay in the string.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += (char)c;
    return s;
}

// The example of the format's description: 34 bytes of RTF in 39.
const std::string kExampleRaw = "{\\rtf1\\ansi\\ansicpg1252\\pard test}";
// The first 16 bytes are the header, little-endian: 0x23 = 35 counts what follows the size field
// itself (39 - 4), 0x22 = 34 is the raw size, then come the signature and the CRC. The remaining
// 23 bytes are control bytes and tokens.
const std::string kExample =
    Bytes({0x23, 0, 0, 0, 0x22, 0, 0, 0, 'L', 'Z', 'F', 'u', 0x33, 0x5C, 0xE8, 0x74, 0x03, 0x00, 0x0A, 0x00, 0x72,
           0x63, 0x70, 0x67, 0x31, 0x32, 0x35, 0x92, 0x32, 0x0A, 0xF3, 0x20, 0x74, 0x07, 0x90, 0x74, 0x7D, 0x0F, 0x10});

// Builds a compressed stream from tokens: a literal string or a reference.
struct Token {
    std::string literal;
    // A negative offset marks a literal; otherwise the token is a reference, and length 0 makes it
    // the end marker.
    int offset = -1, length = 0;
};

// Writes exactly the tokens given, with a matching CRC but an unchecked rawSize, so a test can
// claim a wrong size and still get past the checksum.
std::string Encode(const std::vector<Token>& tokens, uint32_t rawSize) {
    std::string data;
    size_t control = 0;
    // Starting at 8 makes the first token open a control byte.
    int bit = 8;
    // Each control byte precedes the eight tokens it describes, lowest bit first, with a set bit
    // for a reference. Its place is kept as an index because appending to data may move the
    // buffer.
    auto next = [&](bool ref) {
        if (bit == 8) {
            control = data.size();
            data += '\0';
            bit = 0;
        }
        if (ref) data[control] = (char)(data[control] | (1 << bit));
        ++bit;
    };
    for (const auto& t : tokens) {
        if (t.offset < 0) {
            for (char c : t.literal) {
                next(false);
                data += c;
            }
        } else {
            next(true);
            // Twelve bits of offset, then four bits of length less 2, so lengths run from 2 to 17.
            // Offset 207 with length 5 gives 207 * 16 + 3 = 0x0CF3, stored high byte first, unlike
            // the header fields.
            int v = (t.offset << 4) | (t.length >= 2 ? t.length - 2 : 0);  // length 0: the end marker
            data += (char)(v >> 8);
            data += (char)(v & 0xFF);
        }
    }
    std::string out;
    auto le = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += (char)(v >> (8 * i));
    };
    // The size field counts the 12 header bytes after it (raw size, signature, CRC) plus the data.
    le((uint32_t)data.size() + 12);
    le(rawSize);
    out += "LZFu";
    le(LzfuCrc((const BYTE*)data.data(), data.size()));
    return out + data;
}

// Without hr the call itself must succeed; a test that expects a refusal passes hr and checks it.
std::string Decode(const std::string& packed, HRESULT* hr = nullptr) {
    std::string out;
    HRESULT r = LzfuDecompress((const BYTE*)packed.data(), packed.size(), out);
    if (hr) *hr = r;
    else EXPECT_EQ(r, S_OK);
    return out;
}

TEST(CompressedRtf, ThePublishedExampleDecodesAndEncodesAlike) {
    EXPECT_EQ(Decode(kExample), kExampleRaw);
    // Compares the packed bytes, so a compressor that chose other, equally decodable matches would
    // fail here.
    EXPECT_EQ(LzfuCompress((const BYTE*)kExampleRaw.data(), kExampleRaw.size()), kExample);
}

TEST(CompressedRtf, HandMadeTokenStreams) {
    struct Case {
        const char* what;
        std::vector<Token> tokens;
        std::string raw;
    };
    // After "AB" fills 4094 and 4095, writing goes on at 0. The reference to 4094 with length 4
    // reads those two bytes, then positions 0 and 1, which it has just written itself, giving
    // "ABAB" and leaving the write position at 4.
    std::string fill(3887, 'x');  // brings the write position to 207 + 3887 = 4094
    // Output starts at ring position 207, and an end marker is a reference to the current write
    // position: after 12 literals that is 207 + 12. Changing a case's output therefore means
    // changing its marker too.
    std::vector<Case> cases = {
        {"literals only, more than one control byte", {{"0123456789ab"}, {"", 207 + 12, 0}}, "0123456789ab"},
        {"a reference into the initial dictionary", {{"", 0, 6}, {"", 207 + 6, 0}}, "{\\rtf1"},
        {"a reference to bytes written before", {{"abc"}, {"", 207, 5}, {"", 207 + 8, 0}}, "abcabcab"},
        {"a reference overlapping its own output", {{"z"}, {"", 207, 17}, {"", 207 + 18, 0}}, std::string(18, 'z')},
        {"a reference across the ring's end",
         {{fill}, {"AB"}, {"", 4094, 4}, {"", 4, 0}},
         fill + "AB" + "ABAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(Encode(c.tokens, (uint32_t)c.raw.size())), c.raw);
    }
}

TEST(CompressedRtf, RoundTripsOfACorpus) {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 gen(7);
    std::string random(5000, '\0');
    for (char& c : random) c = (char)(gen() & 0xFF);
    std::string table;
    for (int i = 0; i < 300; ++i) table += "\\trowd\\cellx" + std::to_string(1000 + i % 7) + " cell " + std::to_string(i) + "\\cell\\row\n";
    std::vector<std::string> corpus = {
        "",
        "{\\rtf1}",
        kExampleRaw,
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello \\b bold\\b0  world\\par }",
        std::string(10000, ' '),
        table,
        random,
    };
    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string& raw = corpus[i];
        std::string packed = LzfuCompress((const BYTE*)raw.data(), raw.size());
        EXPECT_EQ(Decode(packed), raw);
        EXPECT_EQ(Decode(LzfuStore((const BYTE*)raw.data(), raw.size())), raw);
        // The random text must stay last in the corpus, since this index check exempts it from
        // shrinking. Short texts are exempt because the 16-byte header weighs too much.
        if (raw.size() > 1000 && i != corpus.size() - 1) {
            EXPECT_LT(packed.size(), raw.size() / 3) << "repetitive text shrinks";
        }
    }
}

TEST(CompressedRtf, DamagedOrOversizedDataIsRefused) {
    HRESULT hr;
    // Every truncation of a valid stream.
    for (size_t cut = 0; cut < kExample.size(); ++cut) {
        Decode(kExample.substr(0, cut), &hr);
        EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA) << cut;
    }
    std::string flipped = kExample;
    // Index 20 lies in the data after the 16-byte header, so the stored CRC no longer matches.
    flipped[20] ^= 0x01;
    Decode(flipped, &hr);
    EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA) << "CRC mismatch";
    std::string sig = kExample;
    sig[8] = 'X';
    Decode(sig, &hr);
    EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA) << "unknown signature";
    // A small stream claiming a huge raw size (a size bomb).
    std::string bomb = Encode({{"", 207, 17}, {"", 207, 17}}, 0x0FFFFFFF);
    // The two references can yield only 34 bytes, and the CRC is right, so the claimed size is
    // what must cause the refusal.
    Decode(bomb, &hr);
    EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA);
    // A raw size smaller than the data: decoding stops there.
    std::string shortRaw = Encode({{"abcdef"}, {"", 207 + 6, 0}}, 3);
    EXPECT_EQ(Decode(shortRaw), "abc");
    // A stream that ends before its raw size.
    std::string early = Encode({{"abc"}, {"", 207 + 3, 0}}, 10);
    // The end marker comes after 3 of the 10 promised bytes, and the CRC is valid.
    Decode(early, &hr);
    EXPECT_EQ(hr, MAPI_E_CORRUPT_DATA);
}

TEST(CompressedRtf, TheWrapperCompressesOnCommitAndReadsBothForms) {
    const std::string rtf = "{\\rtf1\\ansi Hello \\b there\\b0\\par " + std::string(3000, '-') + "}";
    Ref<IStream> prop;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, prop.put()), S_OK);
    {
        // The inner scope drops this reference to the writer before the property is measured and
        // read back.
        Ref<IStream> w;
        ASSERT_EQ(WrapCompressedRTFStream(prop.get(), MAPI_MODIFY, w.put()), S_OK);
        ULONG n = 0;
        ASSERT_EQ(w->Write(rtf.data(), (ULONG)rtf.size(), &n), S_OK);
        ASSERT_EQ(w->Commit(0), S_OK);
    }
    STATSTG st;
    ASSERT_EQ(prop->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_LT(st.cbSize.QuadPart, rtf.size());
    LARGE_INTEGER zero{};
    // The property stream has one seek pointer, which writing has moved, so it is put back to the
    // first byte before the reader is wrapped around it.
    ASSERT_EQ(prop->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    Ref<IStream> r;
    ASSERT_EQ(WrapCompressedRTFStream(prop.get(), 0, r.put()), S_OK);
    // Ten spare bytes let surplus output show up in the count instead of being cut off by the
    // buffer.
    std::string back(rtf.size() + 10, '\0');
    ULONG got = 0;
    ASSERT_EQ(r->Read(back.data(), (ULONG)back.size(), &got), S_OK);
    back.resize(got);
    EXPECT_EQ(back, rtf);

    // A damaged property is refused at the wrap.
    Ref<IStream> bad;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, bad.put()), S_OK);
    std::string damaged = kExample;
    damaged[30] ^= 0x40;
    ULONG n = 0;
    ASSERT_EQ(bad->Write(damaged.data(), (ULONG)damaged.size(), &n), S_OK);
    ASSERT_EQ(bad->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(WrapCompressedRTFStream(bad.get(), 0, r.put()), MAPI_E_CORRUPT_DATA);
}

}  // namespace
