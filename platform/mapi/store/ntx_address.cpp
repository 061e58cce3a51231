// One-off and NORVEL address texts.
#include "ntx_address.h"

namespace ntx::mapi {

namespace {

// Takes one-off and NORVEL address texts apart, checks them and builds NORVEL texts, first on
// string views and then again as C-style functions. The parsers cut the text at its delimiters,
// run the validators on the pieces and write the outputs only when every piece passes. The C-style
// functions call those parsers, copy the results through DupString and turn a refused text into
// MAPI_E_INVALID_PARAMETER. No state is kept between calls.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isTypeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below 0x20 and count as a control character.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Folds only ASCII a-z, by subtracting 32 ('a' 97 becomes 'A' 65), so the result does not depend
// on the locale.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// An empty service passes, since callers treat it as no service. "@" must stay barred because the
// parser splits on it.
bool validService(std::string_view s) {
    if (s.size() > kNorvelMaxService) return false;
    for (char c : s)
        if (c == '@' || c == '[' || c == ']' || c == ';' || isControl(c)) return false;
    return true;
}

}  // namespace

bool NtxIsValidOneOff(std::string_view display, std::string_view type, std::string_view address) {
    if (type.empty() || type.size() > kOneOffMaxType) return false;
    for (char c : type)
        if (!isTypeChar(c)) return false;
    if (address.empty() || address.size() > kOneOffMaxAddress) return false;
    // Brackets are barred because the parser finds the address by its last "[" and closing "]". A
    // NUL would cut the text short once it is handed out as an LPSTR.
    for (char c : address)
        if (c == '[' || c == ']' || c == '\0') return false;
    if (display.size() > kOneOffMaxDisplay) return false;
    for (char c : display)
        if (c == '\0') return false;
    return true;
}

bool NtxParseOneOff(std::string_view text, std::string* display, std::string* type,
                    std::string* address) {
    // The longest text that can be a one-off: display with blanks around it
    // is bounded by the display limit after trimming, so only the bracket
    // part is measured here; an over-long display fails below.
    if (text.size() < 4 || text.back() != ']') return false;
    std::string_view body = text.substr(0, text.size() - 1);
    size_t open = body.rfind('[');
    if (open == std::string_view::npos) return false;
    std::string_view inner = body.substr(open + 1);
    // The first colon ends the type, so an address may hold colons itself: "Bob [x] [T:a:b]" gives
    // display "Bob [x]", type "T" and address "a:b".
    size_t colon = inner.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view t = inner.substr(0, colon);
    std::string_view a = inner.substr(colon + 1);
    std::string_view d = trim(body.substr(0, open));
    if (!NtxIsValidOneOff(d, t, a)) return false;
    if (display) display->assign(d);
    if (type) type->assign(t);
    if (address) address->assign(a);
    return true;
}

bool NtxIsDiallingNumber(std::string_view number) {
    if (number.empty() || number.size() > kNorvelMaxNumber) return false;
    static constexpr std::string_view kExtra = " *#,+()-/.wWpPtT!";
    for (char c : number) {
        if (c >= '0' && c <= '9') continue;
        if (kExtra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool NtxParseNorvelAddress(std::string_view address, uint32_t* medium, std::string* number,
                           std::string* service) {
    // The longest valid text is 128 + 1 + 64 + 6 = 199 bytes (number, "@", service, "@PAGER"),
    // which fits the limit of 200.
    if (address.size() > kNorvelMaxNumber + kNorvelMaxService + 8) return false;
    size_t at = address.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view med = address.substr(at + 1);
    std::string_view rest = address.substr(0, at);
    uint32_t m;
    std::string_view svc;
    if (equalsNoCase(med, "FAX")) {
        m = kNorvelFax;
    } else if (equalsNoCase(med, "VOICE")) {
        m = kNorvelVoice;
    } else if (equalsNoCase(med, "PAGER")) {
        m = kNorvelPager;
        // "555@svc@pager" has left rest as "555@svc", which splits into service "svc" and number
        // "555". For the other media a second "@" stays in rest and fails the dialling check
        // below.
        size_t at2 = rest.rfind('@');
        if (at2 != std::string_view::npos) {
            svc = rest.substr(at2 + 1);
            rest = rest.substr(0, at2);
            if (!validService(svc)) return false;
        }
    } else {
        return false;
    }
    if (!NtxIsDiallingNumber(rest)) return false;
    if (medium) *medium = m;
    if (number) number->assign(rest);
    if (service) service->assign(svc);
    return true;
}

// The service is ignored for fax and voice. An empty result can only mean refusal, since a built
// address holds at least its medium.
std::string NtxMakeNorvelAddress(uint32_t medium, std::string_view number, std::string_view service) {
    if (!NtxIsDiallingNumber(number)) return {};
    std::string out(number);
    switch (medium) {
        case kNorvelFax:
            return out + "@FAX";
        case kNorvelVoice:
            return out + "@VOICE";
        case kNorvelPager:
            if (!validService(service)) return {};
            if (!service.empty()) {
                out += '@';
                out += service;
            }
            return out + "@PAGER";
        default:
            return {};
    }
}

}  // namespace ntx::mapi

// ---------------------------------------------------------------------------
// The layer's C-style helpers over the parsers (mapiutil.h).

#include "mapiutil.h"
#include "provider.h"

namespace {

// A null out means the caller does not want this part, which counts as success and allocates
// nothing.
HRESULT dupOut(const std::string& s, LPSTR* out) {
    if (!out) return S_OK;
    return ntx::mapi::DupString(s, nullptr, out);
}

}  // namespace

HRESULT NtxParseOneOff(LPCSTR lpszText, LPSTR* lppszDisplay, LPSTR* lppszType, LPSTR* lppszAddress) {
    if (!lpszText) return MAPI_E_INVALID_PARAMETER;
    std::string d, t, a;
    if (!ntx::mapi::NtxParseOneOff(lpszText, &d, &t, &a)) return MAPI_E_INVALID_PARAMETER;
    // A one-off without a display text shows its address instead: "[T:a]" returns "a" as display.
    if (d.empty()) d = a;
    // The copies go into locals first, so that a failed allocation can release the earlier ones
    // and leave the caller's pointers untouched.
    LPSTR pd = nullptr, pt = nullptr, pa = nullptr;
    HRESULT hr = dupOut(d, lppszDisplay ? &pd : nullptr);
    if (SUCCEEDED(hr)) hr = dupOut(t, lppszType ? &pt : nullptr);
    if (SUCCEEDED(hr)) hr = dupOut(a, lppszAddress ? &pa : nullptr);
    if (FAILED(hr)) {
        MAPIFreeBuffer(pd);
        MAPIFreeBuffer(pt);
        MAPIFreeBuffer(pa);
        return hr;
    }
    if (lppszDisplay) *lppszDisplay = pd;
    if (lppszType) *lppszType = pt;
    if (lppszAddress) *lppszAddress = pa;
    return S_OK;
}

// Works all or nothing like NtxParseOneOff above. An address without a service yields a copy of
// the empty string, not a refusal.
HRESULT NtxParseNorvelAddress(LPCSTR lpszAddress, ULONG* lpulMedium, LPSTR* lppszNumber, LPSTR* lppszService) {
    if (!lpszAddress) return MAPI_E_INVALID_PARAMETER;
    uint32_t m = 0;
    std::string n, s;
    if (!ntx::mapi::NtxParseNorvelAddress(lpszAddress, &m, &n, &s)) return MAPI_E_INVALID_PARAMETER;
    LPSTR pn = nullptr, ps = nullptr;
    HRESULT hr = dupOut(n, lppszNumber ? &pn : nullptr);
    if (SUCCEEDED(hr)) hr = dupOut(s, lppszService ? &ps : nullptr);
    if (FAILED(hr)) {
        MAPIFreeBuffer(pn);
        MAPIFreeBuffer(ps);
        return hr;
    }
    if (lpulMedium) *lpulMedium = m;
    if (lppszNumber) *lppszNumber = pn;
    if (lppszService) *lppszService = ps;
    return S_OK;
}

HRESULT NtxMakeNorvelAddress(ULONG ulMedium, LPCSTR lpszNumber, LPCSTR lpszService, LPSTR* lppszAddress) {
    if (!lpszNumber || !lppszAddress) return MAPI_E_INVALID_PARAMETER;
    // A null service is replaced by "" because a string_view must not be built from a null
    // pointer.
    std::string a = ntx::mapi::NtxMakeNorvelAddress(ulMedium, lpszNumber, lpszService ? lpszService : "");
    if (a.empty()) return MAPI_E_INVALID_PARAMETER;
    return ntx::mapi::DupString(a, nullptr, lppszAddress);
}
