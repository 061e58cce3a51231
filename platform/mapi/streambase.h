// The common part of the layer's byte streams: CopyTo in 64 KiB chunks and
// the calls they do not support. Internal to the layer.
#pragma once

#include <algorithm>
#include <vector>

#include "objidl.h"
#include "provider.h"

namespace ntx::mapi {

// Gives derived streams a CopyTo built on their own Read and the destination's Write, plus fixed
// refusals for region locks and cloning. Each pass moves at most this many bytes through one heap
// buffer: if Read fills its requests, 150,000 bytes go as 65,536, 65,536 and 18,928.
constexpr ULONG kCopyChunk = 64u << 10;

class CoreStreamBase : public ObjectBase<IStream> {
public:
    CoreStreamBase() : ObjectBase<IStream>({&IID_ISequentialStream, &IID_IStream}) {}

    HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (!dest) return STG_E_INVALIDPOINTER;
        std::vector<BYTE> buf(kCopyChunk);
        ULONGLONG left = cb.QuadPart, readTotal = 0, writtenTotal = 0;
        while (left > 0) {
            ULONG want = (ULONG)std::min<ULONGLONG>(left, kCopyChunk);
            ULONG got = 0;
            HRESULT hr = Read(buf.data(), want, &got);
            if (FAILED(hr)) return hr;
            // Running out of source is success, so a caller compares the totals with cb to notice
            // a shorter copy.
            if (got == 0) break;
            readTotal += got;
            ULONG put = 0;
            hr = dest->Write(buf.data(), got, &put);
            writtenTotal += put;
            // The totals go out before the write result is tested, so a failed or short write
            // still reports what arrived.
            if (pcbRead) pcbRead->QuadPart = readTotal;
            if (pcbWritten) pcbWritten->QuadPart = writtenTotal;
            if (FAILED(hr)) return hr;
            if (put != got) return STG_E_MEDIUMFULL;
            left -= got;
        }
        return S_OK;
    }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Clone(IStream** out) override {
        if (out) *out = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
};

}  // namespace ntx::mapi
