// Interface maps: nested interface objects found by IID, IUnknown identity,
// reference counts and the final release.
#include <afx.h>

#include <gtest/gtest.h>

namespace {

// Interfaces of the COM shape, as the COM part declares them.
struct IBase {
    virtual HRESULT QueryInterface(const IID& iid, void** ppvObj) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
struct IGreeter : IBase {
    virtual int Greet() = 0;
};
struct ICounter : IBase {
    virtual int Next() = 0;
};

// This value and the next differ in the last byte alone, and IID_IOther differs from this one in
// the first field alone, so a lookup that compares part of an IID would pick the wrong entry.
const IID IID_IGreeter = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const IID IID_ICounter = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
const IID IID_IOther = {0x99999999, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// The standard IUnknown IID, spelled out by value.
const IID IID_IUnknownValue = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

int g_released = 0;

// One object offers two interfaces through nested members. Both forward reference counting and
// queries to the owner, so they share its lifetime, its interface map and m_calls.
class CGreeting : public CCmdTarget {
public:
    ~CGreeting() override { ++g_released; }
    // Shared by Greet and Next: a first Greet answers 101, and a Next after it answers 2.
    int m_calls = 0;

    // Declares the nested class XGreeter with the three IBase methods already in it, so Greet is
    // the one listed here; bodies for the four follow the map.
    BEGIN_INTERFACE_PART(Greeter, IGreeter)
        int Greet() override;
    END_INTERFACE_PART(Greeter)

    BEGIN_INTERFACE_PART(Counter, ICounter)
        int Next() override;
    END_INTERFACE_PART(Counter)

    DECLARE_INTERFACE_MAP()
};

// Entry order matters: a query for IUnknown answers the first entry, so Greeter stands for the
// object's identity.
BEGIN_INTERFACE_MAP(CGreeting, CCmdTarget)
    INTERFACE_PART(CGreeting, IID_IGreeter, Greeter)
    INTERFACE_PART(CGreeting, IID_ICounter, Counter)
END_INTERFACE_MAP()

ULONG CGreeting::XGreeter::AddRef() {
    // Recovers pThis, the owning CGreeting, from the address of the nested member; the part name
    // must match the class this method belongs to.
    METHOD_PROLOGUE(CGreeting, Greeter)
    return pThis->ExternalAddRef();
}
ULONG CGreeting::XGreeter::Release() {
    METHOD_PROLOGUE(CGreeting, Greeter)
    return pThis->ExternalRelease();
}
HRESULT CGreeting::XGreeter::QueryInterface(const IID& iid, void** ppvObj) {
    // Asking the owner, not the nested part, is what lets a caller get from one interface to
    // another.
    METHOD_PROLOGUE(CGreeting, Greeter)
    return static_cast<HRESULT>(pThis->ExternalQueryInterface(&iid, ppvObj));
}
int CGreeting::XGreeter::Greet() {
    METHOD_PROLOGUE(CGreeting, Greeter)
    return 100 + ++pThis->m_calls;
}
ULONG CGreeting::XCounter::AddRef() {
    METHOD_PROLOGUE(CGreeting, Counter)
    return pThis->ExternalAddRef();
}
ULONG CGreeting::XCounter::Release() {
    METHOD_PROLOGUE(CGreeting, Counter)
    return pThis->ExternalRelease();
}
HRESULT CGreeting::XCounter::QueryInterface(const IID& iid, void** ppvObj) {
    METHOD_PROLOGUE(CGreeting, Counter)
    return static_cast<HRESULT>(pThis->ExternalQueryInterface(&iid, ppvObj));
}
int CGreeting::XCounter::Next() {
    METHOD_PROLOGUE(CGreeting, Counter)
    return ++pThis->m_calls;
}

TEST(InterfaceMap, QueryReferenceAndRelease) {
    g_released = 0;
    // Created with one reference held by the creator. The object must be on the heap, because the
    // final release deletes it.
    auto* obj = new CGreeting;
    void* p = nullptr;
    ASSERT_EQ(static_cast<HRESULT>(obj->ExternalQueryInterface(&IID_IGreeter, &p)), S_OK);
    auto* greeter = static_cast<IGreeter*>(p);
    EXPECT_EQ(greeter->Greet(), 101);  // reaches the owning object

    // From one interface to another, and IUnknown as the first entry.
    ASSERT_EQ(greeter->QueryInterface(IID_ICounter, &p), S_OK);
    auto* counter = static_cast<ICounter*>(p);
    EXPECT_EQ(counter->Next(), 2);
    void* unk1 = nullptr;
    void* unk2 = nullptr;
    // COM identity: asking for IUnknown through either interface must give the same pointer, here
    // the Greeter entry.
    ASSERT_EQ(counter->QueryInterface(IID_IUnknownValue, &unk1), S_OK);
    ASSERT_EQ(greeter->QueryInterface(IID_IUnknownValue, &unk2), S_OK);
    EXPECT_EQ(unk1, unk2);
    EXPECT_EQ(unk1, static_cast<void*>(greeter));

    // Seeded with a non-null value to show that a failed query clears the output pointer.
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(greeter->QueryInterface(IID_IOther, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // GetInterface looks up the same map without adding a reference, which is why the count below
    // is 5 and not 6.
    EXPECT_EQ(obj->GetInterface(&IID_ICounter), static_cast<void*>(counter));

    // 1 (creator) + 4 successful queries.
    EXPECT_EQ(obj->m_dwRef, 5);
    // These four releases balance the four successful queries and bring the count from 5 to 1, so
    // the object is still alive afterwards.
    static_cast<IBase*>(unk1)->Release();
    static_cast<IBase*>(unk2)->Release();
    counter->Release();
    greeter->Release();
    EXPECT_EQ(g_released, 0);
    // The count reaches 0 inside this call and the destructor runs, so obj must not be used after
    // it.
    EXPECT_EQ(obj->ExternalRelease(), 0u);  // the creator's reference was the last
    EXPECT_EQ(g_released, 1);
}

// A plain CCmdTarget lists no interface, so there is no first entry to answer even for IUnknown. A
// null output pointer is reported as E_POINTER.
TEST(InterfaceMap, TargetWithoutInterfaces) {
    CCmdTarget plain;
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(static_cast<HRESULT>(plain.InternalQueryInterface(&IID_IUnknownValue, &p)), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(static_cast<HRESULT>(plain.InternalQueryInterface(&IID_IGreeter, nullptr)), E_POINTER);
}

}  // namespace
