// CString: formatting, searching and slicing at the edges, case rules,
// buffer access, resource strings and value semantics across threads.
#include <afx.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises CString through tables of inputs and expected texts, with single checks for buffer
// access, threads and resource strings. Fmt turns a variable argument list into a CString through
// FormatV, which lets the conversion table hold finished results. TestLoader plays the resource
// layer, and the ResourceStrings fixture installs and restores the global loader, handle and
// module list around its tests. Expected UTF-8 text is written as byte escapes, so lengths and
// cuts are counted in bytes.
CString Fmt(LPCSTR fmt, ...) {
    CString s;
    va_list args;
    va_start(args, fmt);
    s.FormatV(fmt, args);
    va_end(args);
    return s;
}

TEST(CStringFormat, PlatformConversions) {
    LONG negative = -5;
    DWORD big = 0xFFFFFFFFu;
    const char* none = nullptr;
    // Rows to note: %hd keeps 16 bits, so 70000 prints as 70000 - 65536 = 4464 and 65537 as 1. The
    // l prefix goes with the 32-bit LONG and DWORD, a star takes its width or precision from the
    // arguments, a null string prints as (null), and a lone % at the end stays as text.
    struct Case {
        CString got;
        const char* want;
    } cases[] = {
        {Fmt("%d|%i|%u", -1, 42, 7u), "-1|42|7"},
        {Fmt("%ld %lu %lx %lX", negative, big, big, 0xABu), "-5 4294967295 ffffffff AB"},
        {Fmt("%hs and %s", "narrow", "plain"), "narrow and plain"},
        {Fmt("[%s]", none), "[(null)]"},
        {Fmt("%05d|%-4d|%4s|%.2s", 42, 7, "ab", "xyz"), "00042|7   |  ab|xy"},
        {Fmt("%#x %c%c", 255, 'o', 'k'), "0xff ok"},
        {Fmt("100%%"), "100%"},
        {Fmt("%s", "h\xC3\xA9llo"), "h\xC3\xA9llo"},
        {Fmt("%.2f|%I64d|%lld", 3.14159, (LONGLONG)1 << 40, -1LL), "3.14|1099511627776|-1"},
        {Fmt("%-6s|%*d|%.*s", "ab", 4, 7, 1, "xyz"), "ab    |   7|x"},
        {Fmt("%hd %hu", 70000, 65537), "4464 1"},
        {Fmt("tail %"), "tail %"},
        {Fmt("%zu|%hhd|%d", sizeof(int), 5, 6), "4|5|6"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CStringFormat, LongOutputAndSelfArgument) {
    // 5000 characters plus the two brackets give 5002, so the output must grow with its content
    // and not be cut at a small fixed size.
    CString big('x', 5000);
    CString s;
    s.Format("<%s>", (LPCSTR)big);
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(s.Left(2), "<x");
    EXPECT_EQ(s.Right(2), "x>");

    // The format may name the object being formatted.
    CString t = "abc";
    // Both arguments point into t's own text, so the result has to be complete before the old
    // buffer is replaced or freed.
    t.Format("%s-%s", (LPCSTR)t, (LPCSTR)t);
    EXPECT_EQ(t, "abc-abc");

    // CString arguments go as their text, as the suite's code passes them.
    CString word = "word";
    CString v;
    v.Format("%s|%5s|%hs", word, CString("ab"), word);
    EXPECT_EQ(v, "word|   ab|word");
    // Inserts are chosen by number, not by order: %2 takes "x" and %1 takes word.
    v.FormatMessage("%2 %1", word, "x");
    EXPECT_EQ(v, "x word");

    CString u = "n=";
    u.AppendFormat("%d", 3);
    EXPECT_EQ(u, "n=3");
}

TEST(CStringSlice, EdgeIndexesAreClamped) {
    const CString s = "Hello";
    // A negative start becomes 0 while the count stays as given, so Mid(-3, 2) is "He". Starts at
    // or past the end and counts of zero or less give an empty string, and too large a count stops
    // at the end.
    struct Case {
        CString got;
        const char* want;
    } cases[] = {
        {s.Mid(0), "Hello"},     {s.Mid(4), "o"},         {s.Mid(5), ""},        {s.Mid(9), ""},
        {s.Mid(-3, 2), "He"},    {s.Mid(1, 100), "ello"}, {s.Mid(2, 0), ""},     {s.Mid(2, -1), ""},
        {s.Left(0), ""},         {s.Left(-1), ""},        {s.Left(99), "Hello"}, {s.Right(2), "lo"},
        {s.Right(0), ""},        {s.Right(99), "Hello"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CStringSearch, FindAndReverseFind) {
    const CString s = "a.b.c";
    EXPECT_EQ(s.Find('.'), 1);
    // The start index limits the search, but the answer still counts from the beginning of the
    // string: 3, not 1.
    EXPECT_EQ(s.Find('.', 2), 3);
    EXPECT_EQ(s.Find('.', 4), -1);
    EXPECT_EQ(s.Find('.', 99), -1);
    // A negative start searches from 0, whereas a start past the end finds nothing.
    EXPECT_EQ(s.Find('.', -5), 1);
    EXPECT_EQ(s.Find("b.c"), 2);
    EXPECT_EQ(s.Find(""), 0);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.ReverseFind('.'), 3);
    EXPECT_EQ(s.ReverseFind('x'), -1);
    // Answers the earliest position of a character from the set: b at 2 comes before c at 4,
    // whatever their order in the argument.
    EXPECT_EQ(s.FindOneOf("cb"), 2);
    EXPECT_EQ(CString().Find('a'), -1);
    EXPECT_EQ(CString().ReverseFind('a'), -1);
}

TEST(CStringCase, AsciiFoldingOnly) {
    CString s = "Mixed \xC3\x84 Case 123";
    s.MakeUpper();
    EXPECT_STREQ(s, "MIXED \xC3\x84 CASE 123");  // the UTF-8 bytes are untouched
    s.MakeLower();
    EXPECT_STREQ(s, "mixed \xC3\x84 case 123");

    // The "[" row fixes the direction of folding: '[' is 0x5B, below 'a' at 0x61 but above 'A' at
    // 0x41, so -1 means letters are compared in lower case. The last row differs in a non-ASCII
    // byte, which is not folded.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"ABC", "abc", 0}, {"abc", "ABD", -1}, {"b", "A", 1},     {"", "", 0},
        {"ab", "abc", -1}, {"[", "a", -1},     {"\xC3\x84", "\xC3\xA4", -1},
    };
    for (const auto& c : cases) {
        int r = CString(c.a).CompareNoCase(c.b);
        // Reduces the result to -1, 0 or 1, since the sign is what the table promises and not the
        // size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_LT(CString("B").Compare("a"), 0);  // byte order, not folded
    EXPECT_TRUE(CString("x") < CString("y"));
    EXPECT_TRUE("abc" == CString("abc"));
}

TEST(CStringEdit, TrimReplaceInsertDelete) {
    CString s = "  \t text \r\n";
    s.TrimLeft();
    EXPECT_EQ(s, "text \r\n");
    s.TrimRight();
    EXPECT_EQ(s, "text");
    CString z = "xxaxx";
    z.TrimLeft('x');
    z.TrimRight("x");
    EXPECT_EQ(z, "a");

    CString r = "one two one";
    // Replace and Remove answer how many matches they handled.
    EXPECT_EQ(r.Replace("one", "three"), 2);
    EXPECT_EQ(r, "three two three");
    // An empty search text matches nothing here, so the string stays as it is.
    EXPECT_EQ(r.Replace("", "x"), 0);
    EXPECT_EQ(r.Replace('e', 'E'), 4);
    EXPECT_EQ(r.Remove('E'), 4);
    EXPECT_EQ(r, "thr two thr");

    CString i = "ac";
    // Insert and Delete answer the new length. An insert position past the end appends, and a
    // delete position past the end changes nothing.
    EXPECT_EQ(i.Insert(1, 'b'), 3);
    EXPECT_EQ(i.Insert(99, "d"), 4);
    EXPECT_EQ(i, "abcd");
    EXPECT_EQ(i.Delete(1, 2), 2);
    EXPECT_EQ(i, "ad");
    EXPECT_EQ(i.Delete(5), 2);

    CString a = "abc";
    a.SetAt(1, 'X');
    EXPECT_EQ(a.GetAt(1), 'X');
    EXPECT_EQ(a[2], 'c');
    CException* caught = nullptr;
    try {
        // Index 3 equals the length, so even the terminator's position is out of range for GetAt.
        a.GetAt(3);
    } catch (CException* e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_TRUE(caught->IsKindOf(RUNTIME_CLASS(CInvalidArgException)));
    // Caught by a plain C++ handler, so the test has to delete the exception itself.
    caught->Delete();
}

TEST(CStringBuffer, GetBufferAndRelease) {
    CString s = "abc";
    // The text is exactly 10 characters, so strcpy also needs the byte for the terminator beyond
    // the requested length.
    char* p = s.GetBuffer(10);
    std::strcpy(p, "longer one");
    s.ReleaseBuffer();
    EXPECT_EQ(s, "longer one");

    // Asking for 0 keeps the current text and room, so writing a NUL at index 3 cuts "longer one"
    // to "lon".
    p = s.GetBuffer(0);
    p[3] = '\0';
    s.ReleaseBuffer();  // up to the first NUL
    EXPECT_EQ(s, "lon");

    p = s.GetBufferSetLength(5);
    std::memcpy(p, "12345", 5);
    // An explicit length is taken without looking for a NUL, which memcpy did not write.
    s.ReleaseBuffer(2);
    EXPECT_EQ(s, "12");

    // A buffer filled without a terminator stops at the buffer's end.
    p = s.GetBuffer(4);
    std::memset(p, 'z', 4);
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s, "zzzz");
}

TEST(CStringValue, CopiesAreIndependentAcrossThreads) {
    CString shared = "base";
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not reallocate under them.
    std::vector<CString> results(8);
    for (int t = 0; t < 8; ++t) {
        CString mine = shared;  // copied on this thread, changed on the other
        // The lambda owns its copy of mine, and mutable lets it change that copy. The finished
        // length is 4 + 1000 = 1004.
        threads.emplace_back([t, mine, &results]() mutable {
            for (int i = 0; i < 1000; ++i) mine += static_cast<char>('a' + t);
            mine.MakeUpper();
            results[t] = mine;
        });
    }
    // The results may be read only after the joins.
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared, "base");
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(results[t].GetLength(), 1004);
        EXPECT_EQ(results[t].Right(1), CString(static_cast<char>('A' + t)));
    }
}

// A string table standing in for the resource layer: module 1 holds 100 and
// 101, module 2 holds 200.
int TestLoader(HINSTANCE h, UINT id, LPSTR buf, int cch) {
    // Stays null for an unknown module and id pair, which is answered as 0, meaning not found.
    const char* text = nullptr;
    if (h == reinterpret_cast<HINSTANCE>(1) && id == 100) text = "Hello %1";
    if (h == reinterpret_cast<HINSTANCE>(1) && id == 101) text = "%2 then %1";
    if (h == reinterpret_cast<HINSTANCE>(2) && id == 200) text = "from the extension";
    // Static, so the pointer taken from it stays valid; 3000 characters make the caller enlarge
    // its buffer.
    static const std::string longText(3000, 'y');
    if (h == reinterpret_cast<HINSTANCE>(1) && id == 300) text = longText.c_str();
    if (!text) return 0;
    return static_cast<int>(AfxCopyBounded(buf, static_cast<size_t>(cch), text));
}

// The loader, resource handle and module list outlive a single test, so they are put back here to
// keep one test from affecting the next.
class ResourceStrings : public ::testing::Test {
protected:
    void SetUp() override {
        // Setting a null loader answers the previous one, which both saves it and starts the test
        // without a loader.
        m_prevLoader = AfxSetStringLoader(nullptr);
        m_prevHandle = AfxGetResourceHandle();
    }
    void TearDown() override {
        AfxSetStringLoader(m_prevLoader);
        AfxSetResourceHandle(m_prevHandle);
        // Runs for both tests, including the one that did not add module 2.
        AfxRemoveResourceModule(reinterpret_cast<HINSTANCE>(2));
    }
    AFX_STRING_LOADER m_prevLoader = nullptr;
    HINSTANCE m_prevHandle = NULL;
};

TEST_F(ResourceStrings, NoLoaderFails) {
    CString s = "kept?";
    // A failed load empties the string instead of leaving the old text.
    EXPECT_FALSE(s.LoadString(100));
    EXPECT_TRUE(s.IsEmpty());
}

TEST_F(ResourceStrings, LoadsThroughTheChain) {
    AfxSetStringLoader(TestLoader);
    // Module 1 is asked first. Id 200 is missing there, so the search goes on to module 2; 999 is
    // in neither.
    AfxSetResourceHandle(reinterpret_cast<HINSTANCE>(1));
    AfxAddResourceModule(reinterpret_cast<HINSTANCE>(2));

    CString s;
    EXPECT_TRUE(s.LoadString(100));
    EXPECT_EQ(s, "Hello %1");
    EXPECT_TRUE(s.LoadString(200));  // found further down the chain
    EXPECT_EQ(s, "from the extension");
    EXPECT_FALSE(s.LoadString(999));
    EXPECT_TRUE(s.LoadString(300));
    EXPECT_EQ(s.GetLength(), 3000);
    // The pointer made by MAKEINTRESOURCE carries an id, not an address, so the constructor loads
    // string 200 instead of copying text.
    EXPECT_EQ(CString(MAKEINTRESOURCE(200)), "from the extension");

    CString f;
    AfxFormatString1(f, 100, "world");
    EXPECT_EQ(f, "Hello world");
    AfxFormatString2(f, 101, "one", "two");
    EXPECT_EQ(f, "two then one");

    char small[6];
    // Six bytes leave room for five characters and the terminator; the answer leaves out the
    // terminator.
    EXPECT_EQ(AfxLoadString(200, small, sizeof small), 5);
    EXPECT_STREQ(small, "from ");
}

TEST(CStringHelpers, ExtractSubStringAndBoundedCopy) {
    CString part;
    const char* full = "a,,c";
    // The empty field between the two commas counts, so index 1 succeeds with "". Indexes 3 and -1
    // fail and must also clear part, which is reused from row to row.
    struct Case {
        int index;
        BOOL ok;
        const char* want;
    } cases[] = {{0, TRUE, "a"}, {1, TRUE, ""}, {2, TRUE, "c"}, {3, FALSE, ""}, {-1, FALSE, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(AfxExtractSubString(part, full, c.index, ','), c.ok) << c.index;
        EXPECT_EQ(part, c.want) << c.index;
    }

    char buf[5];
    // "ab" then a three-byte sequence that does not fit whole.
    EXPECT_EQ(AfxCopyBounded(buf, sizeof buf, "ab\xE2\x82\xAC"), 2u);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(AfxCopyBounded(buf, sizeof buf, "abcd"), 4u);
    EXPECT_STREQ(buf, "abcd");
}

}  // namespace
