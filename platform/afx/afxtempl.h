// Collection templates: CArray, CList and CMap.
#pragma once

#include "afxbase.h"
#include "afxstr.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Element helpers; a program may specialise HashKey for its own key types.
template <class TYPE, class ARG_TYPE>
inline BOOL AFXAPI CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
    // The two sides may differ in type: a CString element against an LPCSTR argument goes through
    // CString's operator== and so compares text. Two plain pointers compare as addresses.
    return *pElement1 == *pElement2;
}

// CMap::Bucket names the key type explicitly, as HashKey<ARG_KEY>, so the exact ARG_KEY picks this
// template or one of the specialisations below. The if constexpr keeps the integer cast from being
// compiled for pointers, where it is ill-formed. Integer keys 0 to 15 all give 0, and 100 gives 6.
template <class ARG_KEY>
inline UINT AFXAPI HashKey(ARG_KEY key) {
    // Integers and pointers: drop the alignment bits.
    if constexpr (std::is_pointer_v<ARG_KEY>)
        return static_cast<UINT>(reinterpret_cast<UINT_PTR>(key) >> 4);
    else
        return static_cast<UINT>(static_cast<UINT_PTR>(key) >> 4);
}
// Strings: a fixed function (no per-run seed), so the iteration order of a
// map is the same in every run.
inline UINT AfxHashString(LPCSTR key) {
    // A NULL key keeps this 0, the same hash as an empty string.
    UINT h = 0;
    // Each byte does h = h * 33 + byte, wrapping at the width of UINT. "ab" gives 97 * 33 + 98 =
    // 3299, which is bucket 1 of 17. The cast to unsigned char keeps UTF-8 bytes from being added
    // as negative numbers where char is signed.
    if (key)
        while (*key) h = (h << 5) + h + static_cast<unsigned char>(*key++);
    return h;
}
// Without the string specialisations a character pointer would take the pointer branch above and
// hash its address, so equal texts in different buffers would land in different buckets.
template <>
inline UINT AFXAPI HashKey<LPCSTR>(LPCSTR key) { return AfxHashString(key); }
template <>
inline UINT AFXAPI HashKey<LPSTR>(LPSTR key) { return AfxHashString(key); }
// ARG_KEY keeps its reference and const, so const CString& and CString need a specialisation each.
template <>
inline UINT AFXAPI HashKey<const CString&>(const CString& key) { return AfxHashString(key); }
template <>
inline UINT AFXAPI HashKey<CString>(CString key) { return AfxHashString(key); }

// ---------------------------------------------------------------------------
// CArray. Indexes out of range throw CInvalidArgException.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    CArray() = default;
    ~CArray() override = default;

    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_data.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_data.empty(); }
    // -1 for an empty array, so a loop up to and including this bound does not run.
    INT_PTR GetUpperBound() const { return GetSize() - 1; }

    // Grows or shrinks to nNewSize; new elements are value-initialised.
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
        if (nNewSize < 0) AfxThrowInvalidArgException();
        // The step is remembered for later calls; the default -1, or 0, leaves the earlier step in
        // place.
        if (nGrowBy > 0) m_nGrowBy = nGrowBy;
        // The step sets a minimum growth of the capacity. With capacity 10 and step 5, a new size
        // of 12 reserves 15, while a new size of 40 reserves 40. Without a step the vector chooses
        // its own growth.
        if (static_cast<size_t>(nNewSize) > m_data.capacity() && m_nGrowBy > 0) {
            size_t want = m_data.capacity() + static_cast<size_t>(m_nGrowBy);
            m_data.reserve(std::max(want, static_cast<size_t>(nNewSize)));
        }
        m_data.resize(static_cast<size_t>(nNewSize));
    }
    void FreeExtra() { m_data.shrink_to_fit(); }
    // The elements go but the capacity stays, so refilling need not allocate; FreeExtra asks for
    // the memory back.
    void RemoveAll() { m_data.clear(); }

    TYPE GetAt(INT_PTR nIndex) const { return m_data[Check(nIndex)]; }
    void SetAt(INT_PTR nIndex, ARG_TYPE newElement) { m_data[Check(nIndex)] = newElement; }
    // The reference points into the vector's storage and ends when the array reallocates or the
    // element is moved or removed. GetAt on the other hand answers a copy.
    TYPE& ElementAt(INT_PTR nIndex) { return m_data[Check(nIndex)]; }
    const TYPE& ElementAt(INT_PTR nIndex) const { return m_data[Check(nIndex)]; }
    TYPE& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
    TYPE operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    const TYPE* GetData() const { return m_data.data(); }
    TYPE* GetData() { return m_data.data(); }

    void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
        if (nIndex < 0) AfxThrowInvalidArgException();
        // Elements between the old end and nIndex are value-initialised: index 5 in an array of 2
        // makes the size 6 and leaves 2 to 4 at their default.
        if (nIndex >= GetSize()) SetSize(nIndex + 1);
        m_data[static_cast<size_t>(nIndex)] = newElement;
    }
    INT_PTR Add(ARG_TYPE newElement) {
        m_data.push_back(TYPE(newElement));
        return GetSize() - 1;
    }
    INT_PTR Append(const CArray& src) {
        INT_PTR old = GetSize();
        // A vector may not insert a range of its own iterators, so appending an array to itself
        // goes through a copy.
        if (&src == this) {
            std::vector<TYPE> copy(m_data);
            m_data.insert(m_data.end(), copy.begin(), copy.end());
        } else {
            m_data.insert(m_data.end(), src.m_data.begin(), src.m_data.end());
        }
        // The old size is the index of the first appended element.
        return old;
    }
    void Copy(const CArray& src) {
        if (&src != this) m_data = src.m_data;
    }

    // Inserting past the end grows the array first.
    void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1) {
        if (nIndex < 0 || nCount < 0) AfxThrowInvalidArgException();
        TYPE value(newElement);  // may refer into this array
        // An index equal to the size is a plain append. Index 5 in an array of 3 first grows it to
        // 5, then inserts, which gives 6 elements for an nCount of 1.
        if (nIndex > GetSize()) SetSize(nIndex);
        m_data.insert(m_data.begin() + nIndex, static_cast<size_t>(nCount), value);
    }
    void InsertAt(INT_PTR nStartIndex, CArray* pNewArray) {
        if (!pNewArray || nStartIndex < 0) AfxThrowInvalidArgException();
        // Copied before any growth, so pNewArray may be this array and the filler elements added
        // by SetSize are not inserted with it.
        std::vector<TYPE> copy(pNewArray->m_data);
        if (nStartIndex > GetSize()) SetSize(nStartIndex);
        m_data.insert(m_data.begin() + nStartIndex, copy.begin(), copy.end());
    }
    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1) {
        // The whole range must lie inside the array, otherwise nothing is removed. A count of 0 is
        // accepted, even at the end.
        if (nIndex < 0 || nCount < 0 || nIndex + nCount > GetSize()) AfxThrowInvalidArgException();
        m_data.erase(m_data.begin() + nIndex, m_data.begin() + nIndex + nCount);
    }

protected:
    // The one range test behind the indexed accessors. The sign is tested before the cast, since a
    // negative index would become a huge size_t.
    size_t Check(INT_PTR nIndex) const {
        if (nIndex < 0 || nIndex >= GetSize()) AfxThrowInvalidArgException();
        return static_cast<size_t>(nIndex);
    }
    std::vector<TYPE> m_data;
    INT_PTR m_nGrowBy = 0;
};

// ---------------------------------------------------------------------------
// CList: a doubly linked list; a POSITION stays valid until its element is
// removed.
template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
    // Deriving from __POSITION lets a node's address serve directly as the POSITION handed to
    // callers; Node casts it back.
    struct CNode : __POSITION {
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
        CNode(const TYPE& v) : pNext(nullptr), pPrev(nullptr), data(v) {}
    };

public:
    // The block size is accepted but has no effect: each node is allocated on its own.
    explicit CList(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    ~CList() override { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    TYPE& GetHead() { return Node(m_pHead)->data; }
    const TYPE& GetHead() const { return Node(m_pHead)->data; }
    TYPE& GetTail() { return Node(m_pTail)->data; }
    const TYPE& GetTail() const { return Node(m_pTail)->data; }

    TYPE RemoveHead() {
        CNode* n = Node(m_pHead);
        // The value is copied out first because Unlink deletes the node. On an empty list Node has
        // already thrown.
        TYPE v = n->data;
        Unlink(n);
        return v;
    }
    TYPE RemoveTail() {
        CNode* n = Node(m_pTail);
        TYPE v = n->data;
        Unlink(n);
        return v;
    }

    POSITION AddHead(ARG_TYPE newElement) { return InsertBefore(GetHeadPosition(), newElement); }
    POSITION AddTail(ARG_TYPE newElement) { return InsertAfter(GetTailPosition(), newElement); }
    void AddHead(CList* pNewList) {
        if (!pNewList) return;
        // Collected from tail to head because each AddHead puts its element in front of the last
        // one. Adding [1,2] to [3,4] collects 2, 1 and ends as [1,2,3,4].
        POSITION pos = pNewList->GetTailPosition();
        std::vector<TYPE> items;
        while (pos) items.push_back(pNewList->GetPrev(pos));
        for (auto& v : items) AddHead(v);
    }
    void AddTail(CList* pNewList) {
        if (!pNewList) return;
        // Collecting first lets pNewList be this list; a direct walk would run into the nodes it
        // is adding. The source list keeps its elements.
        std::vector<TYPE> items;
        POSITION pos = pNewList->GetHeadPosition();
        while (pos) items.push_back(pNewList->GetNext(pos));
        for (auto& v : items) AddTail(v);
    }

    void RemoveAll() {
        CNode* n = m_pHead;
        while (n) {
            CNode* next = n->pNext;
            delete n;
            n = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
    }

    POSITION GetHeadPosition() const { return m_pHead; }
    POSITION GetTailPosition() const { return m_pTail; }
    // Answer the element at rPosition and move rPosition on (NULL at the end).
    TYPE& GetNext(POSITION& rPosition) {
        CNode* n = Node(rPosition);
        // The position moves on before the element is answered, so a caller that kept the old
        // position may remove that element and go on with the loop.
        rPosition = n->pNext;
        return n->data;
    }
    const TYPE& GetNext(POSITION& rPosition) const {
        CNode* n = Node(rPosition);
        rPosition = n->pNext;
        return n->data;
    }
    TYPE& GetPrev(POSITION& rPosition) {
        CNode* n = Node(rPosition);
        rPosition = n->pPrev;
        return n->data;
    }
    const TYPE& GetPrev(POSITION& rPosition) const {
        CNode* n = Node(rPosition);
        rPosition = n->pPrev;
        return n->data;
    }
    TYPE& GetAt(POSITION position) { return Node(position)->data; }
    const TYPE& GetAt(POSITION position) const { return Node(position)->data; }
    void SetAt(POSITION pos, ARG_TYPE newElement) { Node(pos)->data = newElement; }
    void RemoveAt(POSITION position) { Unlink(Node(position)); }

    // NULL position: at the head (InsertBefore) or the tail (InsertAfter).
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
        // The node is built before any link changes, so a throwing element copy leaves the list as
        // it was.
        CNode* n = new CNode(TYPE(newElement));
        CNode* at = static_cast<CNode*>(position);
        if (!at) at = m_pHead;
        if (!at) {
            m_pHead = m_pTail = n;
        } else {
            n->pNext = at;
            n->pPrev = at->pPrev;
            // A node without a predecessor was the head, so the new node takes over m_pHead.
            // InsertAfter mirrors this with m_pTail.
            if (at->pPrev) at->pPrev->pNext = n; else m_pHead = n;
            at->pPrev = n;
        }
        ++m_nCount;
        return n;
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
        CNode* n = new CNode(TYPE(newElement));
        CNode* at = static_cast<CNode*>(position);
        if (!at) at = m_pTail;
        if (!at) {
            m_pHead = m_pTail = n;
        } else {
            n->pPrev = at;
            n->pNext = at->pNext;
            if (at->pNext) at->pNext->pPrev = n; else m_pTail = n;
            at->pNext = n;
        }
        ++m_nCount;
        return n;
    }

    // The first element equal to searchValue after startAfter (NULL: from the
    // head), or NULL.
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = NULL) const {
        // The search starts behind startAfter, so passing back the last result finds the next
        // match.
        CNode* n = startAfter ? static_cast<CNode*>(startAfter)->pNext : m_pHead;
        for (; n; n = n->pNext) {
            if (CompareElements(&n->data, &searchValue)) return n;
        }
        return NULL;
    }
    POSITION FindIndex(INT_PTR nIndex) const {
        // Positions are counted from the head by walking the links, so the cost grows with nIndex.
        if (nIndex < 0 || nIndex >= m_nCount) return NULL;
        CNode* n = m_pHead;
        while (nIndex--) n = n->pNext;
        return n;
    }

protected:
    // Turns a POSITION into its node. NULL throws, which is how the head and tail calls refuse an
    // empty list. Other values are taken as they are: the position must belong to an element still
    // in this list.
    CNode* Node(POSITION pos) const {
        if (!pos) AfxThrowInvalidArgException();
        return static_cast<CNode*>(pos);
    }
    void Unlink(CNode* n) {
        // A missing neighbour means the node was at that end, so the list's own head or tail
        // pointer is moved instead. For a single element both become NULL.
        if (n->pPrev) n->pPrev->pNext = n->pNext; else m_pHead = n->pNext;
        if (n->pNext) n->pNext->pPrev = n->pPrev; else m_pTail = n->pPrev;
        delete n;
        --m_nCount;
    }

    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    INT_PTR m_nCount = 0;
};

// ---------------------------------------------------------------------------
// CMap: chained hash table. Iteration runs in hash order, the same in every
// run; removing the element just returned by GetNextAssoc is safe.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
public:
    // operator[] fills this with a brace list that begins with the empty base, so the order of the
    // fields must match that list.
    struct CAssoc : __POSITION {
        CAssoc* pNext;
        UINT nHashValue;  // bucket index
        KEY key;
        VALUE value;
    };
    typedef CAssoc CPair;

    explicit CMap(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    ~CMap() override { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    // Sets the bucket count; only while the map is empty.
    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE) {
        // Existing entries are chained by the old bucket count and are not rehashed, so a filled
        // map ignores the call.
        if (m_nCount != 0) return;
        if (hashSize == 0) hashSize = 17;
        // With no entries left this just drops the old bucket vector. If bAllocNow is FALSE it
        // stays empty until operator[] allocates it with the new size.
        RemoveAll();
        m_nHashTableSize = hashSize;
        if (bAllocNow) m_buckets.assign(hashSize, nullptr);
    }
    UINT GetHashTableSize() const { return m_nHashTableSize; }

    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        UINT h;
        CAssoc* a = GetAssocAt(key, h);
        // A miss leaves rValue untouched.
        if (!a) return FALSE;
        rValue = a->value;
        return TRUE;
    }
    const CPair* PLookup(ARG_KEY key) const {
        UINT h;
        return GetAssocAt(key, h);
    }
    // Points at the live entry, so the value can be changed in place. The key must keep its hash,
    // as the entry stays in the bucket chosen when it was added. The pointer holds until the entry
    // is removed, since entries are not moved.
    CPair* PLookup(ARG_KEY key) {
        UINT h;
        return GetAssocAt(key, h);
    }

    // A missing key is added with a value-initialised value, so merely reading through this
    // operator can grow the map; Lookup and PLookup do not add.
    VALUE& operator[](ARG_KEY key) {
        UINT h;
        CAssoc* a = GetAssocAt(key, h);
        if (a) return a->value;
        if (m_buckets.empty()) m_buckets.assign(m_nHashTableSize, nullptr);
        // The new entry goes in front of its chain, so within a bucket iteration meets the newest
        // key first. h is valid even when the buckets were only just allocated, because GetAssocAt
        // sets it before it looks at them.
        a = new CAssoc{{}, m_buckets[h], h, KEY(key), VALUE()};
        m_buckets[h] = a;
        ++m_nCount;
        return a->value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }

    BOOL RemoveKey(ARG_KEY key) {
        if (m_buckets.empty()) return FALSE;
        UINT h = Bucket(key);
        // link is the pointer that leads to the current entry, either the bucket slot or the
        // previous entry's pNext, so removing the first of a chain needs no special case.
        CAssoc** link = &m_buckets[h];
        for (CAssoc* a = *link; a; link = &a->pNext, a = a->pNext) {
            if (CompareElements(&a->key, &key)) {
                *link = a->pNext;
                delete a;
                --m_nCount;
                return TRUE;
            }
        }
        return FALSE;
    }
    void RemoveAll() {
        // head refers to the slot itself, so each slot is left NULL as its chain is deleted.
        for (CAssoc*& head : m_buckets) {
            while (head) {
                CAssoc* next = head->pNext;
                delete head;
                head = next;
            }
        }
        // m_nHashTableSize is kept, so the next insertion allocates the same number of buckets
        // again.
        m_buckets.clear();
        m_nCount = 0;
    }

    POSITION GetStartPosition() const { return m_nCount ? FirstFrom(0) : NULL; }
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        if (!rNextPosition) AfxThrowInvalidArgException();
        CAssoc* a = static_cast<CAssoc*>(rNextPosition);
        // The next position is found before the entry is handed out, which is why that entry may
        // then be removed; removing the one rNextPosition points to would leave it dangling. After
        // the last entry of bucket 3 the search goes on from bucket 4.
        rNextPosition = a->pNext ? a->pNext : FirstFrom(a->nHashValue + 1);
        rKey = a->key;
        rValue = a->value;
    }

protected:
    // The divisor is never 0: it starts at 17 and InitHashTable replaces 0 by 17.
    UINT Bucket(ARG_KEY key) const { return HashKey<ARG_KEY>(key) % m_nHashTableSize; }
    CAssoc* GetAssocAt(ARG_KEY key, UINT& nHash) const {
        nHash = Bucket(key);
        if (m_buckets.empty()) return nullptr;
        for (CAssoc* a = m_buckets[nHash]; a; a = a->pNext)
            if (CompareElements(&a->key, &key)) return a;
        return nullptr;
    }
    // A start at or past the bucket count answers NULL, which ends the iteration after the last
    // bucket.
    CAssoc* FirstFrom(UINT bucket) const {
        for (UINT b = bucket; b < m_buckets.size(); ++b)
            if (m_buckets[b]) return m_buckets[b];
        return nullptr;
    }

    // Either empty or exactly m_nHashTableSize long, so the result of Bucket is a valid index once
    // it is allocated. The count does not grow with the entries; a large map should be sized by
    // InitHashTable before it is filled.
    std::vector<CAssoc*> m_buckets;
    UINT m_nHashTableSize = 17;
    INT_PTR m_nCount = 0;
};
