// The in-process COM part: initialisation counts, the class table, and the
// marshalling stream's one reference.
#include <gtest/gtest.h>

#include <thread>

#include "mapix.h"
#include "objbase.h"
#include "provider.h"

using namespace ntx::mapi;

namespace {

// Registered by the tests below, while kNobody is not; the two differ in the first field alone, so
// a lookup has to compare that too.
const CLSID kThing = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
const CLSID kNobody = {0x99999999, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

// An object whose references are counted from outside.
class Counted : public ObjectBase<IMAPIAdviseSink> {
public:
    // The counter belongs to the test and must outlive the object, which writes to it again when
    // destroyed.
    explicit Counted(int* alive) : ObjectBase<IMAPIAdviseSink>({&IID_IMAPIAdviseSink}), alive_(alive) { ++*alive_; }
    ULONG OnNotify(ULONG, LPNOTIFICATION) override { return 0; }
    // Release reports the count after its own decrement, so the pair changes nothing: with one
    // holder it goes 1, 2, 1 and answers 1. Another thread changing references meanwhile would
    // blur the answer.
    ULONG Refs() {
        AddRef();
        return Release();
    }

private:
    ~Counted() override { --*alive_; }
    int* alive_;
};

class Factory : public ObjectBase<IClassFactory> {
public:
    explicit Factory(int* alive) : ObjectBase<IClassFactory>({&IID_IClassFactory}), alive_(alive) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // The Ref owns the first reference and drops it on return. The caller is left with the one
        // from QueryInterface, and an unsupported riid destroys the new object.
        Ref<Counted> c(new Counted(alive_));
        return c->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    int* alive_;
};

TEST(MapiCom, InitialisationAlwaysAnswersSOk) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << "a second call on the thread is no S_FALSE";
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    OleUninitialize();
    CoUninitialize();
    CoUninitialize();
}

TEST(MapiCom, TheClassTableCreatesRegisteredClassesOnly) {
    int alive = 0;
    Ref<Factory> f(new Factory(&alive));
    ASSERT_EQ(NtxRegisterInprocClass(kThing, f.get()), S_OK);
    Ref<IMAPIAdviseSink> obj;
    ASSERT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IMAPIAdviseSink, (void**)obj.put()), S_OK);
    EXPECT_EQ(alive, 1);
    obj.reset();
    // Zero here shows that neither the factory nor the class table kept a reference to what was
    // created.
    EXPECT_EQ(alive, 0);
    // Starts non-null, so the null check below proves that the failing call cleared it.
    void* p = &alive;
    EXPECT_EQ(CoCreateInstance(kNobody, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(kThing, f.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(NtxRevokeInprocClass(kThing), S_OK);
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);

    // The second way to register: it hands out a cookie, and that cookie is good for one
    // revocation.
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kThing, f.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    ASSERT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IMAPIAdviseSink, (void**)obj.put()), S_OK);
    obj.reset();
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}

TEST(MapiCom, AMarshalStreamHoldsExactlyOneReference) {
    int alive = 0;
    Ref<Counted> obj(new Counted(&alive));
    EXPECT_EQ(obj->Refs(), 1u);

    // Unmarshalled on another thread: the same pointer, the stream's reference passed on.
    LPSTREAM s = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMAPIAdviseSink, obj.get(), &s), S_OK);
    // One reference is the test's own and one is the stream's.
    EXPECT_EQ(obj->Refs(), 2u);
    IMAPIAdviseSink* got = nullptr;
    // The join orders the thread's write to got before the reads that follow.
    std::thread t([&] { EXPECT_EQ(CoGetInterfaceAndReleaseStream(s, IID_IMAPIAdviseSink, (void**)&got), S_OK); });
    t.join();
    EXPECT_EQ(got, static_cast<IMAPIAdviseSink*>(obj.get()));
    EXPECT_EQ(obj->Refs(), 2u) << "the stream is gone, its reference is the caller's";
    got->Release();

    // Released without unmarshalling: the reference goes with the stream.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMAPIAdviseSink, obj.get(), &s), S_OK);
    s->Release();
    EXPECT_EQ(obj->Refs(), 1u);

    // A second unmarshal of one stream, and a failed one, still release the stream.
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMAPIAdviseSink, obj.get(), &s), S_OK);
    // Keeps the stream alive past the first unmarshal, so that the second call meets a stream
    // already emptied; that call then releases this extra reference.
    s->AddRef();
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(s, IID_IMAPIAdviseSink, (void**)&got), S_OK);
    got->Release();
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(s, IID_IMAPIAdviseSink, (void**)&got), E_UNEXPECTED);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IMAPIAdviseSink, obj.get(), &s), S_OK);
    // Counted does not offer IID_IMAPITable, so the interface query fails after the stream was
    // taken.
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(s, IID_IMAPITable, (void**)&got), E_NOINTERFACE);
    EXPECT_EQ(obj->Refs(), 1u) << "nothing leaks on the failure";
    obj.reset();
    EXPECT_EQ(alive, 0);
}

}  // namespace
