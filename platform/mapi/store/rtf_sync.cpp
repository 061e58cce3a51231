// RTFSync: keeps a message's plain body and its compressed RTF in step.
// RTF changed (and present): PR_BODY becomes the RTF's plain text. Body
// changed (or both flags without an RTF): PR_RTF_COMPRESSED becomes a
// minimal RTF of the text. Either marks PR_RTF_IN_SYNC; the caller saves
// the message.
#include "mapitags.h"
#include "mapiutil.h"
#include "mapix.h"
#include "provider.h"
#include "rtf.h"

#include <string>

namespace {

using ntx::mapi::Ref;

// Bounds readAll, whose text RTFSync uses to carry one form of a message over to the other. Each
// direction opens its source read-only, holds the whole text in memory, converts it through
// ntxrtf::Document and writes the target property back through a stream that must be committed.
// The RTF side passes through a wrapper stream, so callers see plain RTF. The in-sync mark is set
// last, after the target has been written.
constexpr size_t kMaxText = ntxrtf::kMaxInputBytes;

// The whole stream, bounded.
HRESULT readAll(IStream* s, std::string* out) {
    out->clear();
    char buf[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = s->Read(buf, sizeof buf, &got);
        if (FAILED(hr)) return hr;
        if (got == 0) return S_OK;
        // Checked before the append, so out never grows past the limit; a text of exactly kMaxText
        // bytes still passes.
        if (out->size() + got > kMaxText) return MAPI_E_TOO_BIG;
        out->append(buf, got);
    }
}

HRESULT writeAll(IStream* s, const std::string& data) {
    for (size_t off = 0; off < data.size();) {
        ULONG n = static_cast<ULONG>(std::min<size_t>(65536, data.size() - off)), w = 0;
        HRESULT hr = s->Write(data.data() + off, n, &w);
        if (FAILED(hr)) return hr;
        // A stream that accepts nothing without reporting an error would otherwise keep this loop
        // running forever.
        if (w == 0) return MAPI_E_CALL_FAILED;
        off += w;
    }
    return S_OK;
}

// With create false, a missing property comes back as the error of OpenProperty, which RTFSync
// tells apart from real failures.
HRESULT openStream(IMessage* msg, ULONG tag, bool create, Ref<IStream>* out) {
    LPUNKNOWN unk = nullptr;
    HRESULT hr = msg->OpenProperty(tag, &IID_IStream, create ? STGM_READWRITE : STGM_READ,
                                   create ? (MAPI_CREATE | MAPI_MODIFY) : 0, &unk);
    if (FAILED(hr)) return hr;
    *out = Ref<IStream>(static_cast<IStream*>(unk));
    return S_OK;
}

// A minimal RTF of plain text: one paragraph per line.
std::string rtfOf(const std::string& text) {
    ntxrtf::Document doc;
    ntxrtf::Paragraph para;
    std::string line;
    auto flush = [&] {
        para.runs.clear();
        if (!line.empty()) para.runs.push_back(ntxrtf::Run{line, {}});
        doc.paragraphs.push_back(para);
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // CR LF counts as one line end: "a\r\n\r\nb" gives the paragraphs "a", an empty one
            // and "b".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            flush();
        } else if (c == '\n') {
            flush();
        } else {
            line += c;
        }
    }
    // Only an unfinished last line is added here, so "a\n" gives one paragraph, not two.
    if (!line.empty()) flush();
    return ntxrtf::Write(doc);
}

}  // namespace

HRESULT RTFSync(LPMESSAGE msg, ULONG flags, BOOL* updated) {
    if (!msg) return MAPI_E_INVALID_PARAMETER;
    if (flags & ~(RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED)) return MAPI_E_UNKNOWN_FLAGS;
    if (updated) *updated = FALSE;
    bool wrote = false;
    Ref<IStream> compressed;
    // Starting as not found sends a call without the RTF flag straight to the body branch.
    HRESULT found = MAPI_E_NOT_FOUND;
    if (flags & RTF_SYNC_RTF_CHANGED) {
        found = openStream(msg, PR_RTF_COMPRESSED, false, &compressed);
        if (FAILED(found) && found != MAPI_E_NOT_FOUND) return found;
    }
    // The RTF leads when it changed and is there; else a changed body does.
    if (SUCCEEDED(found)) {
        HRESULT hr;
        LPSTREAM raw = nullptr;
        hr = WrapCompressedRTFStream(compressed.get(), 0, &raw);
        if (FAILED(hr)) return hr;
        Ref<IStream> rawRef(raw);
        std::string rtf;
        hr = readAll(raw, &rtf);
        if (FAILED(hr)) return hr;
        ntxrtf::Document doc;
        std::string why;
        // Parsing finishes before PR_BODY is opened for writing, so an unreadable RTF leaves the
        // body as it was.
        if (!ntxrtf::Read(rtf, doc, &why)) return MAPI_E_CORRUPT_DATA;
        std::string text = ntxrtf::PlainText(doc);
        Ref<IStream> body;
        hr = openStream(msg, PR_BODY, true, &body);
        if (FAILED(hr)) return hr;
        hr = writeAll(body.get(), text);
        if (SUCCEEDED(hr)) hr = body->Commit(0);
        if (FAILED(hr)) return hr;
        wrote = true;
    } else if (flags & RTF_SYNC_BODY_CHANGED) {
        Ref<IStream> body;
        HRESULT hr = openStream(msg, PR_BODY, false, &body);
        std::string text;
        if (SUCCEEDED(hr)) {
            hr = readAll(body.get(), &text);
            // A missing body is no error: text stays empty and an RTF without paragraphs is
            // written.
            if (FAILED(hr)) return hr;
        } else if (hr != MAPI_E_NOT_FOUND) {
            return hr;
        }
        Ref<IStream> compressed;
        hr = openStream(msg, PR_RTF_COMPRESSED, true, &compressed);
        if (FAILED(hr)) return hr;
        LPSTREAM raw = nullptr;
        hr = WrapCompressedRTFStream(compressed.get(), MAPI_MODIFY, &raw);
        if (FAILED(hr)) return hr;
        Ref<IStream> rawRef(raw);
        hr = writeAll(raw, rtfOf(text));
        // The wrapper is committed before the stream beneath it, so that what it passes down is
        // there when that stream commits.
        if (SUCCEEDED(hr)) hr = raw->Commit(0);
        if (SUCCEEDED(hr)) hr = compressed->Commit(0);
        if (FAILED(hr)) return hr;
        wrote = true;
    }
    // When neither branch ran, the mark is not touched and updated stays FALSE.
    if (wrote) {
        SPropValue v{};
        v.ulPropTag = PR_RTF_IN_SYNC;
        v.Value.b = 1;
        HRESULT hr = msg->SetProps(1, &v, nullptr);
        if (FAILED(hr)) return hr;
    }
    if (updated) *updated = wrote ? TRUE : FALSE;
    return S_OK;
}
