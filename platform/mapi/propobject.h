// An IMAPIProp implementation over a PropMap, for the layer's simple objects
// (profile sections, one-off entries, status rows) and for providers whose
// objects keep their properties in memory. Thread-safe: every method takes
// the object's lock; the hooks run under it and must not call out.
#pragma once

#include <mutex>

#include "provider.h"

namespace ntx::mapi {

// Gives a MAPI object its property interface by keeping a PropMap behind one mutex and letting a
// subclass add behaviour through virtual hooks. Reads build a temporary map of computed values and
// lay it over the stored ones, so a computed value wins. Writes go to the stored map, refuse tags
// the subclass claims as computed, and are then offered to OnChanged, whose failure puts the old
// map back. SaveChanges only forwards to OnSave. Opening, copying and named properties are
// answered with MAPI_E_NO_SUPPORT.
template <class I>
class PropObject : public ObjectBase<I> {
public:
    PropObject(std::initializer_list<const IID*> iids, bool writable) : ObjectBase<I>(iids), writable_(writable) {}

    HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
        // Only 8-bit strings are offered, so a request for wide text is turned down before the
        // stored error is looked up.
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        return this->lastError_.Get(hResult, ulFlags, lppMAPIError);
    }
    HRESULT SaveChanges(ULONG ulFlags) override {
        std::lock_guard<std::mutex> lock(mu_);
        return OnSave(ulFlags);
    }
    HRESULT GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                     LPSPropValue* lppPropArray) override {
        std::lock_guard<std::mutex> lock(mu_);
        // Built afresh for each call under the lock, so computed values match the object's state
        // at that moment and none of them stays in props_.
        PropMap computed;
        Computed(computed);
        return props_.GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray, &computed);
    }
    HRESULT GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) override {
        std::lock_guard<std::mutex> lock(mu_);
        PropMap computed;
        Computed(computed);
        return props_.GetPropList(ulFlags, lppPropTagArray, &computed);
    }
    HRESULT OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* lppUnk) override {
        if (lppUnk) *lppUnk = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) override {
        if (lppProblems) *lppProblems = nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        if (!writable_) return MAPI_E_NO_ACCESS;
        // The copy shares the value blocks instead of duplicating them, so keeping it for a
        // rollback costs little even with large values.
        PropMap before = props_;
        HRESULT hr = props_.SetProps(cValues, lpPropArray, lppProblems,
                                     [this](ULONG tag) { return IsComputedTag(tag); });
        if (FAILED(hr)) return hr;
        hr = OnChanged();
        if (FAILED(hr)) {
            // Takes the old map back; before then holds the rejected changes and drops them when
            // the method returns.
            props_ = std::move(before);
            if (lppProblems) {
                // The list spoke of a change that has just been undone, so the caller gets only
                // the error.
                MAPIFreeBuffer(*lppProblems);
                *lppProblems = nullptr;
            }
        }
        return hr;
    }
    HRESULT DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) override {
        if (lppProblems) *lppProblems = nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        if (!writable_) return MAPI_E_NO_ACCESS;
        PropMap before = props_;
        HRESULT hr = props_.DeleteProps(lpPropTagArray, lppProblems, [this](ULONG tag) { return IsComputedTag(tag); });
        if (FAILED(hr)) return hr;
        hr = OnChanged();
        if (FAILED(hr)) {
            props_ = std::move(before);
            if (lppProblems) {
                MAPIFreeBuffer(*lppProblems);
                *lppProblems = nullptr;
            }
        }
        return hr;
    }
    HRESULT CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                   LPSPropProblemArray* lppProblems) override {
        if (lppProblems) *lppProblems = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT CopyProps(LPSPropTagArray, ULONG_PTR, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                      LPSPropProblemArray* lppProblems) override {
        if (lppProblems) *lppProblems = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) override {
        if (lpcPropNames) *lpcPropNames = 0;
        if (lpppPropNames) *lpppPropNames = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray* lppPropTags) override {
        if (lppPropTags) *lppPropTags = nullptr;
        return MAPI_E_NO_SUPPORT;
    }

protected:
    // Computed values of the object (called under the lock).
    virtual void Computed(PropMap&) {}
    // Asked with the full tag, type included, for both setting and deleting; an override decides
    // whether the type matters.
    virtual bool IsComputedTag(ULONG) { return false; }
    // SetProps/DeleteProps succeeded in memory: persist now (sections) or
    // keep for SaveChanges. A failure rolls the change back.
    virtual HRESULT OnChanged() { return S_OK; }
    virtual HRESULT OnSave(ULONG) { return S_OK; }

    // Not recursive: a hook must not call a locking method of the same object, since its thread
    // already holds the mutex.
    std::mutex mu_;
    PropMap props_;
    bool writable_;
};

}  // namespace ntx::mapi
