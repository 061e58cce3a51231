// Restrictions: shape checks with bounds, deep copies, and evaluation over
// one row's values.
#include <cstring>

#include "mapix.h"
#include "provider.h"

namespace ntx::mapi {

namespace {

// Checks one comparison value before anything reads through its pointers. The result separates
// malformed values (MAPI_E_INVALID_PARAMETER), wide strings (MAPI_E_BAD_CHARWIDTH) and the listed
// multi-valued types, which give MAPI_E_TOO_COMPLEX. FBadRestriction depends on that split.
HRESULT CheckValue(const SPropValue* v) {
    if (!v) return MAPI_E_INVALID_PARAMETER;
    ULONG t = PROP_TYPE(v->ulPropTag);
    if (t == PT_UNICODE || t == PT_MV_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    switch (t) {
        case PT_STRING8: return v->Value.lpszA ? S_OK : MAPI_E_INVALID_PARAMETER;
        // An empty binary may have a null pointer; only a nonzero count without data is malformed.
        case PT_BINARY: return (v->Value.bin.cb && !v->Value.bin.lpb) ? MAPI_E_INVALID_PARAMETER : S_OK;
        case PT_CLSID: return v->Value.lpguid ? S_OK : MAPI_E_INVALID_PARAMETER;
        case PT_MV_STRING8: case PT_MV_BINARY: case PT_MV_LONG: case PT_MV_I2: case PT_MV_I8: case PT_MV_SYSTIME:
        case PT_MV_CLSID:
            return MAPI_E_TOO_COMPLEX;
        default:
            return FBadPropTag(v->ulPropTag) ? MAPI_E_INVALID_PARAMETER : S_OK;
    }
}

// Walks the tree depth first and stops at the first failure. The nodes counter is shared by
// reference through the whole recursion, so it limits the total size of the tree and not just the
// children of one node.
HRESULT Check(const SRestriction* r, ULONG depth, ULONG& nodes) {
    if (!r) return MAPI_E_INVALID_PARAMETER;
    if (depth > NTX_MAX_RESTRICTION_DEPTH || ++nodes > NTX_MAX_RESTRICTION_NODES) return MAPI_E_TOO_COMPLEX;
    switch (r->rt) {
        case RES_AND: case RES_OR: {
            const SAndRestriction& a = r->res.resAnd;  // same layout as resOr
            // Tested before the loop, so an absurd count is refused without reading the array. A
            // count of zero passes even with a null array.
            if (a.cRes > NTX_MAX_RESTRICTION_NODES) return MAPI_E_TOO_COMPLEX;
            if (a.cRes && !a.lpRes) return MAPI_E_INVALID_PARAMETER;
            for (ULONG i = 0; i < a.cRes; ++i) {
                HRESULT hr = Check(&a.lpRes[i], depth + 1, nodes);
                if (FAILED(hr)) return hr;
            }
            return S_OK;
        }
        case RES_NOT:
            // A missing child needs no test here, because the null check at the top of Check turns
            // it into MAPI_E_INVALID_PARAMETER.
            return Check(r->res.resNot.lpRes, depth + 1, nodes);
        case RES_CONTENT: {
            const SContentRestriction& c = r->res.resContent;
            // The low 16 bits hold the match mode and the high bits hold flags, so each half is
            // checked separately. Bits outside the three listed flags are refused.
            ULONG level = c.ulFuzzyLevel & 0xFFFF;
            if (level > FL_PREFIX) return MAPI_E_INVALID_PARAMETER;
            if (c.ulFuzzyLevel & ~(0xFFFFu | FL_IGNORECASE | FL_IGNORENONSPACE | FL_LOOSE)) return MAPI_E_INVALID_PARAMETER;
            HRESULT hr = CheckValue(c.lpProp);
            if (FAILED(hr)) return hr;
            ULONG t = PROP_TYPE(c.lpProp->ulPropTag);
            // Content matching is limited to 8-bit strings and binaries. Other well-formed types
            // count as too complex, not as invalid.
            if (t != PT_STRING8 && t != PT_BINARY) return MAPI_E_TOO_COMPLEX;
            return S_OK;
        }
        case RES_PROPERTY: {
            const SPropertyRestriction& p = r->res.resProperty;
            // RELOP_RE is a legitimate operator that is not evaluated here, so it is reported as
            // too complex, while other values above RELOP_NE are malformed.
            if (p.relop > RELOP_NE) return p.relop == RELOP_RE ? MAPI_E_TOO_COMPLEX : MAPI_E_INVALID_PARAMETER;
            return CheckValue(p.lpProp);
        }
        case RES_COMPAREPROPS:
            return r->res.resCompareProps.relop > RELOP_NE ? MAPI_E_INVALID_PARAMETER : S_OK;
        case RES_BITMASK:
            return r->res.resBitMask.relBMR > BMR_NEZ ? MAPI_E_INVALID_PARAMETER : S_OK;
        case RES_SIZE:
            return r->res.resSize.relop > RELOP_NE ? MAPI_E_INVALID_PARAMETER : S_OK;
        case RES_EXIST:
            return S_OK;
        case RES_SUBRESTRICTION:
            // Rows of the layer's tables carry no sub-objects to test.
            return MAPI_E_TOO_COMPLEX;
        case RES_COMMENT: {
            const SCommentRestriction& c = r->res.resComment;
            if (c.cValues > kMaxPropArray || (c.cValues && !c.lpProp)) return MAPI_E_INVALID_PARAMETER;
            // A comment node may lack a child; RowMatches then treats it as matching.
            return c.lpRes ? Check(c.lpRes, depth + 1, nodes) : S_OK;
        }
        default:
            return MAPI_E_INVALID_PARAMETER;
    }
}

// Returns the first usable value for a tag, or null. Error-typed entries are passed over, so a
// column that failed to load looks absent. A tag of type PT_UNSPECIFIED matches on the id alone:
// 0x30010000 finds 0x3001001E, while a request with another concrete type does not.
const SPropValue* FindValue(ULONG tag, ULONG n, const SPropValue* values) {
    for (ULONG i = 0; i < n; ++i) {
        ULONG vt = values[i].ulPropTag;
        if (PROP_TYPE(vt) == PT_ERROR) continue;
        if (vt == tag) return &values[i];
        if (PROP_TYPE(tag) == PT_UNSPECIFIED && PROP_ID(vt) == PROP_ID(tag)) return &values[i];
    }
    return nullptr;
}

// Turns a three-way comparison result into a yes or no. Only the sign of c counts: for c = -1, LT,
// LE and NE hold. An unknown operator gives false.
bool Relop(int c, ULONG relop) {
    switch (relop) {
        case RELOP_LT: return c < 0;
        case RELOP_LE: return c <= 0;
        case RELOP_GT: return c > 0;
        case RELOP_GE: return c >= 0;
        case RELOP_EQ: return c == 0;
        case RELOP_NE: return c != 0;
        default: return false;
    }
}

// Deep-copies one node into dst. Further memory is chained to root through MAPIAllocateMore, so
// nothing is released here on failure: the caller frees root and the partial copy goes with it.
HRESULT DupInto(const SRestriction& src, SRestriction& dst, void* root) {
    // The plain assignment brings over tags, operators and counts, but also pointers into the
    // source tree. The switch below replaces those pointers with copies.
    dst = src;
    HRESULT hr = S_OK;
    // Clears the target pointer first and sets it only when all children are copied, so a failure
    // part way never leaves dst pointing into the source.
    auto dupArray = [&](ULONG n, LPSRestriction from, LPSRestriction* to) -> HRESULT {
        *to = nullptr;
        if (!n) return S_OK;
        void* p = nullptr;
        HRESULT r = MAPIAllocateMore((ULONG)(sizeof(SRestriction) * n), root, &p);
        if (FAILED(r)) return r;
        auto* arr = (LPSRestriction)p;
        for (ULONG i = 0; i < n; ++i)
            if (FAILED(r = DupInto(from[i], arr[i], root))) return r;
        *to = arr;
        return S_OK;
    };
    auto dupValue = [&](const SPropValue* from, LPSPropValue* to) -> HRESULT {
        *to = nullptr;
        if (!from) return S_OK;
        void* p = nullptr;
        HRESULT r = MAPIAllocateMore(sizeof(SPropValue), root, &p);
        if (FAILED(r)) return r;
        if (FAILED(r = CopyPropValue(*(LPSPropValue)p, *from, root))) return r;
        *to = (LPSPropValue)p;
        return S_OK;
    };
    switch (src.rt) {
        case RES_AND: case RES_OR:
            // Serves OR nodes too, as both structures have the same layout. The count is already
            // in dst from the assignment.
            return dupArray(src.res.resAnd.cRes, src.res.resAnd.lpRes, &dst.res.resAnd.lpRes);
        case RES_NOT:
            // A single child is copied as an array of one, and a null child as an array of none,
            // which leaves the pointer null.
            return dupArray(src.res.resNot.lpRes ? 1 : 0, src.res.resNot.lpRes, &dst.res.resNot.lpRes);
        case RES_CONTENT:
            return dupValue(src.res.resContent.lpProp, &dst.res.resContent.lpProp);
        case RES_PROPERTY:
            return dupValue(src.res.resProperty.lpProp, &dst.res.resProperty.lpProp);
        case RES_SUBRESTRICTION:
            return dupArray(src.res.resSub.lpRes ? 1 : 0, src.res.resSub.lpRes, &dst.res.resSub.lpRes);
        case RES_COMMENT: {
            if (FAILED(hr = dupArray(src.res.resComment.lpRes ? 1 : 0, src.res.resComment.lpRes,
                                     &dst.res.resComment.lpRes)))
                return hr;
            dst.res.resComment.lpProp = nullptr;
            ULONG n = src.res.resComment.cValues;
            if (n && src.res.resComment.lpProp) {
                void* p = nullptr;
                if (FAILED(hr = MAPIAllocateMore((ULONG)(sizeof(SPropValue) * n), root, &p))) return hr;
                for (ULONG i = 0; i < n; ++i)
                    if (FAILED(hr = CopyPropValue(((LPSPropValue)p)[i], src.res.resComment.lpProp[i], root))) return hr;
                dst.res.resComment.lpProp = (LPSPropValue)p;
            }
            return S_OK;
        }
        // Compare, bit mask, size and exist nodes hold no pointers, so the assignment above has
        // already copied them completely.
        default:
            return S_OK;
    }
}

}  // namespace

// The root is depth 1 and counts as the first node.
HRESULT ValidateRestriction(const SRestriction* res) {
    ULONG nodes = 0;
    return Check(res, 1, nodes);
}

// Evaluates a restriction against one row without repeating the shape checks: child arrays are
// read as given, so ValidateRestriction must have succeeded first. A property missing from the row
// makes its test false, and an enclosing NOT turns that into true.
bool RowMatches(const SRestriction& r, ULONG n, const SPropValue* values) {
    switch (r.rt) {
        case RES_AND:
            for (ULONG i = 0; i < r.res.resAnd.cRes; ++i)
                if (!RowMatches(r.res.resAnd.lpRes[i], n, values)) return false;
            // An AND without children is true, and an OR without children is false.
            return true;
        case RES_OR:
            for (ULONG i = 0; i < r.res.resOr.cRes; ++i)
                if (RowMatches(r.res.resOr.lpRes[i], n, values)) return true;
            return false;
        case RES_NOT:
            return r.res.resNot.lpRes && !RowMatches(*r.res.resNot.lpRes, n, values);
        case RES_CONTENT: {
            const SContentRestriction& c = r.res.resContent;
            if (!c.lpProp) return false;
            const SPropValue* v = FindValue(c.ulPropTag, n, values);
            // If the single-valued tag is absent, the multi-valued form of the same property is
            // tried: 0x3001001E becomes 0x3001101E.
            if (!v) v = FindValue(c.ulPropTag | MV_FLAG, n, values);
            return v && FPropContainsProp(const_cast<LPSPropValue>(v), c.lpProp, c.ulFuzzyLevel);
        }
        case RES_PROPERTY: {
            const SPropertyRestriction& p = r.res.resProperty;
            if (!p.lpProp) return false;
            const SPropValue* v = FindValue(p.ulPropTag, n, values);
            // Values are compared only when their types agree. A missing or differently typed
            // property is false even for RELOP_NE.
            if (!v || PROP_TYPE(v->ulPropTag) != PROP_TYPE(p.lpProp->ulPropTag)) return false;
            return Relop(ComparePropValues(*v, *p.lpProp, false), p.relop);
        }
        case RES_COMPAREPROPS: {
            const SComparePropsRestriction& c = r.res.resCompareProps;
            const SPropValue* a = FindValue(c.ulPropTag1, n, values);
            const SPropValue* b = FindValue(c.ulPropTag2, n, values);
            if (!a || !b || PROP_TYPE(a->ulPropTag) != PROP_TYPE(b->ulPropTag)) return false;
            return Relop(ComparePropValues(*a, *b, false), c.relop);
        }
        case RES_BITMASK: {
            const SBitMaskRestriction& b = r.res.resBitMask;
            const SPropValue* v = FindValue(b.ulPropTag, n, values);
            if (!v) return false;
            ULONG bits;
            switch (PROP_TYPE(v->ulPropTag)) {
                case PT_LONG: bits = v->Value.ul; break;
                // Going through unsigned short prevents sign extension: -1 becomes 0xFFFF, not
                // 0xFFFFFFFF, so a mask of 0x10000 finds nothing.
                case PT_I2: bits = (ULONG)(unsigned short)v->Value.i; break;
                case PT_BOOLEAN: bits = v->Value.b ? 1 : 0; break;
                default: return false;
            }
            // With bits 0x6 and mask 0x4 the result is 0x4, so zero is false: BMR_EQZ fails and
            // BMR_NEZ matches. One shared bit is enough; the whole mask need not be set.
            bool zero = (bits & b.ulMask) == 0;
            return b.relBMR == BMR_EQZ ? zero : !zero;
        }
        case RES_SIZE: {
            const SSizeRestriction& s = r.res.resSize;
            const SPropValue* v = FindValue(s.ulPropTag, n, values);
            if (!v) return false;
            size_t size = PropDataSize(*v);
            // Built from comparisons because subtracting unsigned sizes would wrap. A size of 10
            // against a cb of 12 gives -1, so RELOP_LT holds.
            int c = size < s.cb ? -1 : (size > s.cb ? 1 : 0);
            return Relop(c, s.relop);
        }
        case RES_EXIST:
            return FindValue(r.res.resExist.ulPropTag, n, values) != nullptr;
        case RES_COMMENT:
            return !r.res.resComment.lpRes || RowMatches(*r.res.resComment.lpRes, n, values);
        default:
            return false;
    }
}

}  // namespace ntx::mapi

using namespace ntx::mapi;

// Validates on every call before evaluating. FALSE can therefore mean no match, a null
// restriction, or one that is malformed or too complex.
BOOL FRestrictionMatchesRow(LPSRestriction lpRes, ULONG cValues, LPSPropValue lpProps) {
    if (!lpRes || FAILED(ValidateRestriction(lpRes))) return FALSE;
    return RowMatches(*lpRes, cValues, lpProps);
}

// Reports only malformed restrictions and wide strings. One that is merely too complex is not
// called bad, so a zero result does not promise that FRestrictionMatchesRow can evaluate it.
ULONG FBadRestriction(LPSRestriction lpres) {
    HRESULT hr = ValidateRestriction(lpres);
    return hr == MAPI_E_INVALID_PARAMETER || hr == MAPI_E_BAD_CHARWIDTH;
}

// The copy lives in one allocation chain, so a single MAPIFreeBuffer on the result releases the
// tree. A null source succeeds with a null result, and on failure the output stays null.
SCODE ScDupRestriction(LPSRestriction lpRes, LPSRestriction* lppRes) {
    if (!lppRes) return MAPI_E_INVALID_PARAMETER;
    *lppRes = nullptr;
    if (!lpRes) return S_OK;
    HRESULT hr = ValidateRestriction(lpRes);
    if (FAILED(hr) && hr != MAPI_E_TOO_COMPLEX) return hr;
    void* root = nullptr;
    if (FAILED(hr = MAPIAllocateBuffer(sizeof(SRestriction), &root))) return hr;
    if (FAILED(hr = DupInto(*lpRes, *(LPSRestriction)root, root))) {
        MAPIFreeBuffer(root);
        return hr;
    }
    *lppRes = (LPSRestriction)root;
    return S_OK;
}

// Copies the list, its array and each entry's bytes into one chain headed by the returned
// structure. The output is set only after everything has succeeded.
SCODE ScDupEntryList(LPENTRYLIST lpList, LPENTRYLIST* lppList) {
    if (!lppList) return MAPI_E_INVALID_PARAMETER;
    *lppList = nullptr;
    if (!lpList || (lpList->cValues && !lpList->lpbin) || lpList->cValues > kMaxPropArray)
        return MAPI_E_INVALID_PARAMETER;
    void* root = nullptr;
    HRESULT hr = MAPIAllocateBuffer(sizeof(ENTRYLIST), &root);
    if (FAILED(hr)) return hr;
    auto* out = (LPENTRYLIST)root;
    void* arr = nullptr;
    // An empty list still gets room for one element, so lpbin is not null in the copy even when
    // cValues is zero.
    if (FAILED(hr = MAPIAllocateMore((ULONG)(sizeof(SBinary) * (lpList->cValues ? lpList->cValues : 1)), root, &arr))) {
        MAPIFreeBuffer(root);
        return hr;
    }
    out->lpbin = (SBinary*)arr;
    for (ULONG i = 0; i < lpList->cValues; ++i) {
        if (FAILED(hr = DupBinary(lpList->lpbin[i].lpb, lpList->lpbin[i].cb, root, &out->lpbin[i]))) {
            MAPIFreeBuffer(root);
            return hr;
        }
    }
    out->cValues = lpList->cValues;
    *lppList = out;
    return S_OK;
}
