// One-off and NORVEL address texts, and entry IDs.
#include "entryid.h"
#include "ntx_address.h"

#include <gtest/gtest.h>

using namespace ntx::mapi;
using namespace ntx::mapi::store;

namespace {

// Runs tables of address texts through the one-off and NORVEL parsers, and builds entry IDs to
// parse and compare them again. A NORVEL address that parses is rebuilt by its maker and must
// parse to the same three parts. The ID cases start from what the Make functions return, then cut,
// lengthen or overwrite bytes to get the refused forms. One-off IDs hold a display, type and
// address like those in the first table, and bad texts are refused there as well. The cases share
// no state, so each can run alone.
struct OneOffCase {
    std::string text;
    bool ok;
    const char* display;
    const char* type;
    const char* address;
};

TEST(OneOffParser, Cases) {
    // These strings are one past their limits: 257 for display and address, 33 for the type. The
    // table also has a display of exactly 256 that must pass, so moving that limit by one either
    // way fails a row.
    const std::string longDisplay(257, 'd');
    const std::string longAddr(257, '5');
    const std::string longType(33, 'T');
    const OneOffCase cases[] = {
        {"Sales [Fax:5551234]", true, "Sales", "Fax", "5551234"},
        {"[Voice:5551234]", true, "", "Voice", "5551234"},
        {"  Bob Smith  [SMTP:bob@example.com]", true, "Bob Smith", "SMTP", "bob@example.com"},
        {"Bob [x] [NORVEL:12@FAX]", true, "Bob [x]", "NORVEL", "12@FAX"},      // last "[" opens
        {"[X.4-00_a:addr:with:colons]", true, "", "X.4-00_a", "addr:with:colons"},
        {"Sales [Fax:5551234] ", false, nullptr, nullptr, nullptr},            // must end in "]"
        {"Sales Fax:5551234]", false, nullptr, nullptr, nullptr},
        {"Sales [Fax5551234]", false, nullptr, nullptr, nullptr},              // no ":"
        {"Sales [:5551234]", false, nullptr, nullptr, nullptr},                // empty type
        {"Sales [Fax:]", false, nullptr, nullptr, nullptr},                    // empty address
        {"Sales [F x:1]", false, nullptr, nullptr, nullptr},                   // blank in type
        {"Sales [Fax:12]34]", false, nullptr, nullptr, nullptr},               // "]" in address
        {longDisplay + " [Fax:1]", false, nullptr, nullptr, nullptr},
        {std::string(256, 'd') + " [Fax:1]", true, nullptr, "Fax", "1"},
        {"[Fax:" + longAddr + "]", false, nullptr, nullptr, nullptr},
        {"[" + longType + ":1]", false, nullptr, nullptr, nullptr},
        {"", false, nullptr, nullptr, nullptr},
        {"plain name", false, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An empty display is a valid result, so the outputs start as "-" to tell "set to empty"
        // from "not written".
        std::string d = "-", t = "-", a = "-";
        EXPECT_EQ(NtxParseOneOff(c.text, &d, &t, &a), c.ok);
        if (!c.ok) {
            EXPECT_EQ(d, "-");  // outputs untouched
            continue;
        }
        // The 256-character row leaves display null because only its acceptance matters; comparing
        // a std::string with a null pointer would be undefined.
        if (c.display) {
            EXPECT_EQ(d, c.display);
        }
        EXPECT_EQ(t, c.type);
        EXPECT_EQ(a, c.address);
    }
}

struct NorvelCase {
    const char* address;
    bool ok;
    uint32_t medium;
    const char* number;
    const char* service;
};

// The rows fix a split from the right: the medium follows the last "@", and for PAGER the service
// follows the one before it. "1@2@3@PAGER" thus gives service "3" and number "1@2", which is
// refused for its "@".
TEST(NorvelAddress, ParseCases) {
    const NorvelCase cases[] = {
        {"5551234@FAX", true, kNorvelFax, "5551234", ""},
        {"555 1234@fax", true, kNorvelFax, "555 1234", ""},
        {"+1 (555) 123-4567@Voice", true, kNorvelVoice, "+1 (555) 123-4567", ""},
        {"9,,5551234wP*#!tT./@VOICE", true, kNorvelVoice, "9,,5551234wP*#!tT./", ""},
        {"12345@Metro@PAGER", true, kNorvelPager, "12345", "Metro"},
        {"12345@PAGER", true, kNorvelPager, "12345", ""},
        {"12345@@PAGER", true, kNorvelPager, "12345", ""},
        {"12345@Metro Page@pager", true, kNorvelPager, "12345", "Metro Page"},
        {"12345@Me;tro@PAGER", false, 0, nullptr, nullptr},
        {"12345@Me[tro@PAGER", false, 0, nullptr, nullptr},
        {"1@2@3@PAGER", false, 0, nullptr, nullptr},  // "@" left in the number
        {"12345@x@FAX", false, 0, nullptr, nullptr},  // only PAGER has a service
        {"555-CALL@FAX", false, 0, nullptr, nullptr},
        {"@FAX", false, 0, nullptr, nullptr},
        {"5551234@MODEM", false, 0, nullptr, nullptr},
        {"5551234", false, 0, nullptr, nullptr},
        {"5551234@FAX ", false, 0, nullptr, nullptr},
        {"5551\n234@FAX", false, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        uint32_t m = 99;
        std::string n, s;
        // A wrong result ends the whole test here, since the parts below mean nothing without a
        // successful parse.
        ASSERT_EQ(NtxParseNorvelAddress(c.address, &m, &n, &s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(m, c.medium);
        EXPECT_EQ(n, c.number);
        EXPECT_EQ(s, c.service);
        // What is parsed makes an address that parses the same way.
        std::string again = NtxMakeNorvelAddress(m, n, s);
        uint32_t m2;
        std::string n2, s2;
        ASSERT_TRUE(NtxParseNorvelAddress(again, &m2, &n2, &s2)) << again;
        // The parts must match, not the text: "12345@@PAGER" is rebuilt as "12345@PAGER", and both
        // give an empty service.
        EXPECT_EQ(std::tie(m2, n2, s2), std::tie(m, n, s));
    }
}

TEST(NorvelAddress, MakeCases) {
    EXPECT_EQ(NtxMakeNorvelAddress(kNorvelFax, "5551234", ""), "5551234@FAX");
    EXPECT_EQ(NtxMakeNorvelAddress(kNorvelVoice, "5551234", "ignored"), "5551234@VOICE");
    EXPECT_EQ(NtxMakeNorvelAddress(kNorvelPager, "12345", "Metro"), "12345@Metro@PAGER");
    EXPECT_EQ(NtxMakeNorvelAddress(kNorvelPager, "12345", ""), "12345@PAGER");
    EXPECT_EQ(NtxMakeNorvelAddress(2, "12345", ""), "");         // e-mail medium: no address
    EXPECT_EQ(NtxMakeNorvelAddress(kNorvelFax, "12;34", ""), "");
    // An "@" in the service would move the split: "1@a@b@PAGER" would read back with service "b"
    // and number "1@a". Refusal is an empty string, as there is no separate status.
    EXPECT_EQ(NtxMakeNorvelAddress(kNorvelPager, "1", "a@b"), "");
}

TEST(EntryIds, RoundTripAndCompare) {
    Guid g = NewGuid(), svc = NewGuid();
    EntryId e;
    std::string obj = MakeObjectEid(g, 42);
    ASSERT_TRUE(ParseEntryId(obj.data(), obj.size(), &e));
    EXPECT_EQ(e.kind, EidKind::kObject);
    EXPECT_EQ(e.uid, g);
    EXPECT_EQ(e.objectId, 42);

    std::string st = MakeStoreEid(g, svc);
    ASSERT_TRUE(ParseEntryId(st.data(), st.size(), &e));
    EXPECT_EQ(e.kind, EidKind::kStore);
    EXPECT_EQ(e.guid, g);
    EXPECT_EQ(e.serviceUid, svc);

    std::string oo = MakeOneOffEid("Sales", "Fax", "5551234");
    ASSERT_TRUE(ParseEntryId(oo.data(), oo.size(), &e));
    EXPECT_EQ(std::tie(e.display, e.type, e.address), std::make_tuple("Sales", "Fax", "5551234"));
    // A second struct, because e has to keep the "Sales" entry for both comparisons below.
    EntryId other;
    std::string oo2 = MakeOneOffEid("Someone else", "FAX", "5551234");
    ASSERT_TRUE(ParseEntryId(oo2.data(), oo2.size(), &other));
    EXPECT_TRUE(SameEntry(e, other));  // type and address, without regard to case
    std::string oo3 = MakeOneOffEid("Sales", "Fax", "5551235");
    ASSERT_TRUE(ParseEntryId(oo3.data(), oo3.size(), &other));
    EXPECT_FALSE(SameEntry(e, other));

    // The longest one-off parts still make an ID within 512 bytes; the display
    // gives way.
    std::string big = MakeOneOffEid(std::string(256, 'd'), std::string(32, 'T'), std::string(256, 'a'));
    // The parts alone come to 256 + 32 + 256 = 544 characters, so they cannot all fit whole. The
    // address must come back uncut, since a shortened one would name another recipient.
    ASSERT_FALSE(big.empty());
    EXPECT_LE(big.size(), kEntryIdMax);
    ASSERT_TRUE(ParseEntryId(big.data(), big.size(), &e));
    EXPECT_EQ(e.address, std::string(256, 'a'));
    EXPECT_EQ(MakeOneOffEid("x", "bad type", "1"), "");

    // Flag bytes do not take part in comparisons.
    std::string flagged = obj;
    // The changed ID must still parse; a parser that insisted on a zero first byte would fail here
    // before the comparison.
    flagged[0] = 1;
    EntryId a, b;
    ASSERT_TRUE(ParseEntryId(obj.data(), obj.size(), &a));
    ASSERT_TRUE(ParseEntryId(flagged.data(), flagged.size(), &b));
    EXPECT_TRUE(SameEntry(a, b));
    // Built from the same GUID and number 42 as obj, so equal values are not enough when the kinds
    // of entry differ.
    std::string pab = MakePabEid(g, 42);
    ASSERT_TRUE(ParseEntryId(pab.data(), pab.size(), &b));
    EXPECT_FALSE(SameEntry(a, b));
}

TEST(EntryIds, MalformedAreRefused) {
    Guid g = NewGuid();
    const std::string valid[] = {MakeObjectEid(g, 7), MakeStoreEid(g, g), MakeOneOffEid("A", "Fax", "1"),
                                 MakeTemplateEid("Norvel"), MakeAbRootEid(), MakePabEid(g, 3)};
    for (const auto& v : valid) {
        // A null result pointer asks for the check alone. This also proves that the uncut ID is
        // good, without which the refusals below would show nothing.
        ASSERT_TRUE(ParseEntryId(v.data(), v.size(), nullptr));
        // Every truncation and every extension by a byte is refused.
        for (size_t n = 0; n < v.size(); ++n) EXPECT_FALSE(ParseEntryId(v.data(), n, nullptr)) << n;
        std::string longer = v + 'x';
        EXPECT_FALSE(ParseEntryId(longer.data(), longer.size(), nullptr));
    }
    std::string bad = MakeObjectEid(g, 7);
    // In a MAPI entry ID 4 flag bytes and a 16-byte UID come first, so index 20 is the first byte
    // after them.
    bad[20] = 99;  // unknown kind
    EXPECT_FALSE(ParseEntryId(bad.data(), bad.size(), nullptr));
    std::string zero = MakeObjectEid(g, 0);
    EXPECT_FALSE(ParseEntryId(zero.data(), zero.size(), nullptr));
    // A one-off whose texts break the one-off rules.
    std::string oo = MakeOneOffEid("A", "Fax", "1");
    // Turns the address "1" into "[" without changing the length. Written as text this would be "A
    // [Fax:[]", where the last "[" opens and no ":" follows.
    oo[oo.size() - 2] = '[';
    EXPECT_FALSE(ParseEntryId(oo.data(), oo.size(), nullptr));
    std::string huge(kEntryIdMax + 1, '\0');
    EXPECT_FALSE(ParseEntryId(huge.data(), huge.size(), nullptr));
    // The length of 30 claims data that is not there, so the pointer has to be checked before any
    // byte is read.
    EXPECT_FALSE(ParseEntryId(nullptr, 30, nullptr));
}

}  // namespace
