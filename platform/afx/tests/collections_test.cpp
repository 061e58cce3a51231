// Arrays, lists and maps: positions through removals, index errors, hash
// order stability and the string-keyed maps.
#include <afx.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Answers true only when fn throws a CInvalidArgException. Another kind of CException gives false,
// as does a normal return, and an exception outside that family passes through to the test.
template <class T>
bool Throws(T&& fn) {
    try {
        fn();
    } catch (CException* e) {
        bool ok = e->IsKindOf(RUNTIME_CLASS(CInvalidArgException));
        // The exception is caught by pointer and has to be released with Delete. Its type is read
        // first, because the object may be gone afterwards.
        e->Delete();
        return ok;
    }
    return false;
}

std::string Join(const CStringArray& a) {
    std::string s;
    // The semicolon after every element makes empty strings visible: "e;;;g;" is e, two empty
    // elements and g.
    for (INT_PTR i = 0; i < a.GetSize(); ++i) s += std::string(a[i]) + ";";
    return s;
}

TEST(Arrays, AddInsertRemoveAndGrow) {
    CStringArray a;
    EXPECT_EQ(a.Add("b"), 0);
    EXPECT_EQ(a.Add(CString("d")), 1);
    a.InsertAt(0, "a");
    // The third argument is a repeat count, so two copies of "c" go in and "d" moves from index 2
    // to 4.
    a.InsertAt(2, "c", 2);
    EXPECT_EQ(Join(a), "a;b;c;c;d;");
    a.RemoveAt(2);
    // The removal moved "d" down to index 3, so this replaces "d".
    a.SetAt(3, "e");
    EXPECT_EQ(Join(a), "a;b;c;e;");
    a.InsertAt(6, "g");  // past the end: the gap is filled with empty strings
    EXPECT_EQ(Join(a), "a;b;c;e;;;g;");
    // The size is 7 at this point, so index 7 is filled with an empty string and the new element
    // makes it 9.
    a.SetAtGrow(8, "i");
    EXPECT_EQ(a.GetSize(), 9);
    a.ElementAt(4) = "f";
    EXPECT_EQ(a.GetAt(4), "f");

    CStringArray b;
    b.Copy(a);
    a.RemoveAll();
    EXPECT_EQ(b.GetSize(), 9);
    // The result is the index of the first appended element, which is the old size. The source
    // grows during the call, so the count to copy has to be fixed beforehand.
    EXPECT_EQ(b.Append(b), 9);  // appending itself doubles it
    EXPECT_EQ(b.GetSize(), 18);
    EXPECT_EQ(b.GetUpperBound(), 17);
}

TEST(Arrays, IndexErrorsThrow) {
    CByteArray a;
    // The second argument is the growth step. It affects how storage is allocated, not the size.
    a.SetSize(3, 16);
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[2], 0);
    EXPECT_TRUE(Throws([&] { a.GetAt(3); }));
    EXPECT_TRUE(Throws([&] { a.SetAt(-1, 1); }));
    // Index 2 is valid, but a count of 2 would also reach index 3, so the whole range must be
    // checked before anything is removed.
    EXPECT_TRUE(Throws([&] { a.RemoveAt(2, 2); }));
    EXPECT_TRUE(Throws([&] { a.SetSize(-1); }));
    EXPECT_EQ(a.GetSize(), 3);  // nothing changed by the refused calls

    CDWordArray d;
    d.Add(0xFFFFFFFFu);
    CUIntArray u;
    u.Add(7);
    CPtrArray p;
    // The arrays of pointers store just the addresses of these locals and must not delete what
    // they point to.
    p.Add(&d);
    CObArray o;
    o.Add(&u);
    EXPECT_EQ(d[0], 0xFFFFFFFFu);
    EXPECT_EQ(p[0], &d);
    EXPECT_EQ(o[0], &u);

    CArray<int, int> t;
    t.SetSize(2);
    t[1] = 5;
    EXPECT_EQ(t.GetData()[1], 5);
}

TEST(Lists, RemoveWhileIteratingByPosition) {
    CStringList l;
    for (const char* s : {"a", "b", "c", "d", "e"}) l.AddTail(s);
    // Remove every other element while walking: the next position was taken
    // before its predecessor went.
    POSITION pos = l.GetHeadPosition();
    int i = 0;
    while (pos) {
        POSITION cur = pos;
        // GetNext moves pos on before the removal, so cur can go without breaking the walk.
        // Indices 0, 2 and 4 are removed, which leaves "b" and "d"; at "e" pos is already null and
        // the loop ends.
        l.GetNext(pos);
        if (i++ % 2 == 0) l.RemoveAt(cur);
    }
    ASSERT_EQ(l.GetCount(), 2);
    EXPECT_EQ(l.GetHead(), "b");
    EXPECT_EQ(l.GetTail(), "d");

    POSITION b = l.Find("b");
    ASSERT_NE(b, nullptr);
    // The position b stays valid while elements are inserted on either side of it, so it can be
    // used again on the next line.
    l.InsertAfter(b, "c");
    l.InsertBefore(b, "a");
    l.AddHead("0");
    std::string walk;
    for (pos = l.GetHeadPosition(); pos;) walk += std::string(l.GetNext(pos));
    EXPECT_EQ(walk, "0abcd");
    std::string back;
    for (pos = l.GetTailPosition(); pos;) back += std::string(l.GetPrev(pos));
    EXPECT_EQ(back, "dcba0");

    EXPECT_EQ(l.GetAt(l.FindIndex(2)), "b");
    // The list holds five elements, so 4 is the last index. A bad index gives null here, unlike
    // the arrays, which throw.
    EXPECT_EQ(l.FindIndex(5), nullptr);
    EXPECT_EQ(l.FindIndex(-1), nullptr);
    EXPECT_EQ(l.Find("zz"), nullptr);
    EXPECT_EQ(l.Find("b", l.Find("b")), nullptr);  // search starts after the position
    EXPECT_EQ(l.RemoveHead(), "0");
    EXPECT_EQ(l.RemoveTail(), "d");
    EXPECT_EQ(l.GetCount(), 3);
    l.RemoveAll();
    EXPECT_TRUE(l.IsEmpty());
    EXPECT_EQ(l.GetHeadPosition(), nullptr);
    // An empty list has no element to return, so the call throws.
    EXPECT_TRUE(Throws([&] { l.RemoveHead(); }));
}

TEST(Lists, ObjectAndPointerLists) {
    CObList objects;
    CStringArray x, y;
    objects.AddTail(&x);
    objects.AddTail(&y);
    EXPECT_EQ(objects.GetAt(objects.Find(&y)), &y);
    CList<int, int> ints;
    ints.AddTail(1);
    ints.AddHead(0);
    EXPECT_EQ(ints.GetHead(), 0);
    EXPECT_EQ(ints.GetCount(), 2);
}

TEST(Maps, LookupRemoveAndIterate) {
    CMapStringToString m;
    // The table size has to be set while the map is empty. Seven is far below the 52 keys added
    // later, which exercises keys that share a bucket.
    m.InitHashTable(7);
    m.SetAt("Key", "upper");
    m.SetAt("key", "lower");  // keys are case-sensitive
    // The index operator inserts a missing key and returns a reference to its value.
    m["third"] = "3";
    m.SetAt("key", "replaced");
    // The second SetAt for "key" replaced the value and added no entry.
    EXPECT_EQ(m.GetCount(), 3);
    CString v;
    EXPECT_TRUE(m.Lookup("key", v));
    EXPECT_EQ(v, "replaced");
    EXPECT_TRUE(m.Lookup("Key", v));
    EXPECT_EQ(v, "upper");
    EXPECT_FALSE(m.Lookup("KEY", v));
    EXPECT_TRUE(m.RemoveKey("Key"));
    EXPECT_FALSE(m.RemoveKey("Key"));
    EXPECT_EQ(m.GetCount(), 2);

    // Removing the element just returned keeps the walk going.
    for (int i = 0; i < 50; ++i) m.SetAt(CString(std::to_string(i)), "n");
    std::set<std::string> seen;
    POSITION pos = m.GetStartPosition();
    while (pos) {
        CString k, val;
        m.GetNextAssoc(pos, k, val);
        seen.insert(std::string(k));
        // k is a copy and pos has already moved on, so the entry can be removed here.
        m.RemoveKey(k);
    }
    // The 52 keys are "key", "third" and the numbers 0 to 49. A key skipped by the walk would
    // leave the set short.
    EXPECT_EQ(seen.size(), 52u);
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.GetStartPosition(), nullptr);
}

TEST(Maps, OrderIsTheSameForEveryMapWithTheSameKeys) {
    // Each call builds a map from scratch and returns its walk order. No particular order is
    // expected, only that two maps of the same size filled alike agree, so a hash that depended on
    // addresses would break this.
    auto order = [](int hashSize) {
        CMapStringToPtr m;
        m.InitHashTable(hashSize);
        for (const char* k : {"alpha", "beta", "gamma", "delta", "epsilon"}) m.SetAt(k, nullptr);
        std::vector<std::string> keys;
        for (POSITION p = m.GetStartPosition(); p;) {
            CString k;
            void* v;
            m.GetNextAssoc(p, k, v);
            keys.push_back(std::string(k));
        }
        return keys;
    };
    EXPECT_EQ(order(17), order(17));
    // Guards against the comparison above passing with two equally incomplete walks.
    EXPECT_EQ(order(17).size(), 5u);
}

TEST(Maps, PointerAndWordKeys) {
    CMapPtrToPtr pp;
    // Only the addresses serve as key and value; the integers are never read.
    int a, b;
    pp[&a] = &b;
    void* out = nullptr;
    EXPECT_TRUE(pp.Lookup(&a, out));
    EXPECT_EQ(out, &b);
    EXPECT_FALSE(pp.Lookup(&b, out));

    CMapWordToPtr wp;
    // The largest 16-bit key, which must not be cut short or sign-extended.
    wp.SetAt(0xFFFF, &a);
    EXPECT_TRUE(wp.Lookup(0xFFFF, out));
    EXPECT_EQ(out, &a);

    CMapStringToOb so;
    CStringArray obj;
    so.SetAt("x", &obj);
    CObject* o = nullptr;
    EXPECT_TRUE(so.Lookup("x", o));
    EXPECT_EQ(o, &obj);

    CMap<int, int, CString, LPCSTR> im;
    // A negative key checks that hashing still leads to a valid bucket. The value goes in as
    // LPCSTR and is stored as a CString, as the last two template arguments state.
    im.SetAt(-4, "minus four");
    EXPECT_NE(im.PLookup(-4), nullptr);
    EXPECT_EQ(im.PLookup(-4)->value, "minus four");
}

}  // namespace
