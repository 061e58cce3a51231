// Base types, structures and object interfaces of the messaging layer:
// property values, tables, restrictions, notifications, entry IDs, and the
// interfaces of properties, tables, containers, folders, messages,
// attachments, stores, address-book containers, entries and status objects.
//
// Strings are 8-bit (PT_STRING8, UTF-8 by the suite's convention); asking for
// wide strings (MAPI_UNICODE) answers MAPI_E_BAD_CHARWIDTH. Every buffer the
// layer hands out is freed with MAPIFreeBuffer (rows with FreeProws, address
// lists with FreePadrlist).
#pragma once

#include "ntx_types.h"
#include "mapicode.h"
#include "unknwn.h"
#include "objidl.h"

// A plain alias of ULONG, so the compiler does not stop a caller from passing flags meant for a
// different method.
typedef ULONG FLAGS;
typedef ULONG* LPULONG;
typedef BYTE* LPBYTE;
typedef ULONG_PTR BOOKMARK;

// The length of the trailing array in ENTRYID, SPropTagArray, SRowSet, ADRLIST and similar
// structures. The real length stands in a count field or is passed beside the pointer, so sizeof
// on such a structure covers one element only; the CbNew macros give the size for a longer one.
#define MAPI_DIM 1

// The layer's allocator (MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer).
typedef SCODE (*LPALLOCATEBUFFER)(ULONG cbSize, LPVOID* lppBuffer);
typedef SCODE (*LPALLOCATEMORE)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
typedef ULONG (*LPFREEBUFFER)(LPVOID lpBuffer);
SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
// The new block is tied to lpObject, a block from MAPIAllocateBuffer, and is released together
// with it. It must not be passed to MAPIFreeBuffer on its own.
SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
ULONG MAPIFreeBuffer(LPVOID lpBuffer);

// ---------------------------------------------------------------------------
// Common flags.
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
// These access bits have their own meaning and cannot be mixed with the open flags around them:
// 0x1 is MAPI_MODIFY in a request and MAPI_ACCESS_MODIFY in an access mask, and 0x2 is MAPI_CREATE
// in one and MAPI_ACCESS_READ in the other.
#define MAPI_ACCESS_MODIFY 0x00000001u
#define MAPI_ACCESS_READ 0x00000002u
#define MAPI_ACCESS_DELETE 0x00000004u
#define MAPI_ACCESS_CREATE_HIERARCHY 0x00000008u
#define MAPI_ACCESS_CREATE_CONTENTS 0x00000010u
#define MAPI_ACCESS_CREATE_ASSOCIATED 0x00000020u
#define MAPI_UNICODE 0x80000000u
// Shares 0x8 with MAPI_DIALOG below, so the method that receives the bit decides what it means.
// Check which flags a method takes before adding one to a call.
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_DIALOG 0x00000008u
#define MAPI_USE_DEFAULT 0x00000040u
#define MAPI_NO_STRINGS 0x00000001u
#define MAPI_NO_IDS 0x00000002u
#define MAPI_ASSOCIATED 0x00000040u
#define MAPI_DECLINE_OK 0x00000004u
#define MAPI_MOVE 0x00000001u
#define MAPI_NOREPLACE 0x00000002u
#define MAPI_POST_MESSAGE 0x00000001u
#define MAPI_NEW_MESSAGE 0x00000002u
#define MAPI_INIT_VERSION 0

// Object types (PR_OBJECT_TYPE, the type that OpenEntry answers).
#define MAPI_STORE 0x00000001u
#define MAPI_ADDRBOOK 0x00000002u
#define MAPI_FOLDER 0x00000003u
#define MAPI_ABCONT 0x00000004u
#define MAPI_MESSAGE 0x00000005u
#define MAPI_MAILUSER 0x00000006u
#define MAPI_ATTACH 0x00000007u
#define MAPI_DISTLIST 0x00000008u
#define MAPI_PROFSECT 0x00000009u
#define MAPI_STATUS 0x0000000Au
#define MAPI_SESSION 0x0000000Bu
#define MAPI_FORMINFO 0x0000000Cu

// Recipient types.
#define MAPI_ORIG 0
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3
// This and MAPI_SUBMITTED are high bits added to a recipient type, not types of their own. MAPI_CC
// with MAPI_SUBMITTED is 0x80000002, so mask the high bits off before comparing with MAPI_TO,
// MAPI_CC or MAPI_BCC.
#define MAPI_P1 0x10000000
#define MAPI_SUBMITTED 0x80000000

// Display types (PR_DISPLAY_TYPE).
#define DT_MAILUSER 0x00000000u
#define DT_DISTLIST 0x00000001u
#define DT_FORUM 0x00000002u
#define DT_AGENT 0x00000003u
#define DT_ORGANIZATION 0x00000004u
#define DT_PRIVATE_DISTLIST 0x00000005u
#define DT_REMOTE_MAILUSER 0x00000006u
#define DT_MODIFIABLE 0x00010000u
#define DT_GLOBAL 0x00020000u
#define DT_LOCAL 0x00030000u
#define DT_WAN 0x00040000u
#define DT_NOT_SPECIFIC 0x00050000u
#define DT_FOLDER 0x01000000u
#define DT_FOLDER_LINK 0x02000000u

// ---------------------------------------------------------------------------
// Entry IDs and provider UIDs. An entry ID is 4 flag bytes, the 16-byte UID
// of the provider that made it, then the provider's own data.
typedef struct _MAPIUID {
    BYTE ab[16];
} MAPIUID, *LPMAPIUID;

// Compares all 16 bytes in memory order, so the result does not depend on byte order or on how the
// UID is aligned inside an entry ID.
inline bool operator==(const MAPIUID& a, const MAPIUID& b) { return std::memcmp(a.ab, b.ab, 16) == 0; }
inline bool operator!=(const MAPIUID& a, const MAPIUID& b) { return !(a == b); }

// By the layout above, ab[0] to ab[15] hold the provider's UID and the provider's own data starts
// at ab[16]. All members are bytes, so the structure has no padding and may be laid over any byte
// buffer. The total length is not stored inside; it travels beside the pointer as cbEntryID or in
// SBinary.cb.
typedef struct _ENTRYID {
    BYTE abFlags[4];
    BYTE ab[MAPI_DIM];
} ENTRYID, *LPENTRYID;

// cb counts the bytes after the four flag bytes, the UID included. A provider with 20 bytes of its
// own data passes 16 + 20 = 36 and gets 40.
#define CbNewENTRYID(cb) (offsetof(ENTRYID, ab) + (cb))
#define CbENTRYID(cb) (offsetof(ENTRYID, ab) + (cb))

// Entry ID flag byte 0.
#define MAPI_SHORTTERM 0x80
#define MAPI_NOTRECIP 0x40
#define MAPI_THISSESSION 0x20
#define MAPI_NOW 0x10
#define MAPI_NOTRESERVED 0x08
// The same bit as MAPI_SHORTTERM. It belongs to a different flag byte than byte 0, so the two are
// told apart only by the byte in which they are tested.
#define MAPI_COMPOUND 0x80

// The largest entry ID the layer makes or accepts.
#define NTX_MAX_ENTRYID_BYTES 512u

// ---------------------------------------------------------------------------
// Property values.
typedef struct _SBinary {
    // The length in bytes. The data has no terminator and may contain zero bytes, so string
    // functions must not be used on lpb.
    ULONG cb;
    LPBYTE lpb;
} SBinary, *LPSBinary;

typedef struct _SBinaryArray {
    ULONG cValues;
    SBinary* lpbin;
} SBinaryArray, *LPSBinaryArray;
// A list of entry IDs: each SBinary holds one ID, with cb as its length. The folder methods take
// their messages in this form, and the address-book methods their entries.
typedef SBinaryArray ENTRYLIST, *LPENTRYLIST;

typedef struct _SShortArray {
    ULONG cValues;
    short* lpi;
} SShortArray;

typedef struct _SLongArray {
    ULONG cValues;
    LONG* lpl;
} SLongArray;

// cValues counts the strings, not their bytes; each string ends at its own zero byte.
typedef struct _SLPSTRArray {
    ULONG cValues;
    LPSTR* lppszA;
} SLPSTRArray;

typedef struct _SGuidArray {
    ULONG cValues;
    GUID* lpguid;
} SGuidArray;

typedef struct _SLargeIntegerArray {
    ULONG cValues;
    LARGE_INTEGER* lpli;
} SLargeIntegerArray;

typedef struct _SDateTimeArray {
    ULONG cValues;
    FILETIME* lpft;
} SDateTimeArray;

// Nothing in the union records which member is set. The property type, the low 16 bits of the tag
// in SPropValue.ulPropTag, decides it, and reading another member gives meaningless bytes.
// Strings, GUIDs, binaries and the multi-value arrays are held through pointers, so copying the
// union copies the pointers and not the data behind them.
typedef union _PV {
    short i;             // PT_I2
    LONG l;              // PT_LONG
    ULONG ul;            // PT_LONG, unsigned view
    float flt;           // PT_R4 (not stored)
    double dbl;          // PT_DOUBLE (not stored)
    // Narrower than the other numbers. Setting b leaves the remaining bytes of the union as they
    // were, so a boolean must be read through b and not through l or ul.
    unsigned short b;    // PT_BOOLEAN
    double at;           // PT_APPTIME (not stored)
    LARGE_INTEGER li;    // PT_I8
    LPSTR lpszA;         // PT_STRING8
    LPWSTR lpszW;        // PT_UNICODE (refused)
    LPGUID lpguid;       // PT_CLSID
    FILETIME ft;         // PT_SYSTIME
    SBinary bin;         // PT_BINARY
    SCODE err;           // PT_ERROR
    LONG x;              // PT_NULL, PT_OBJECT
    SShortArray MVi;     // PT_MV_I2
    SLongArray MVl;      // PT_MV_LONG
    SLPSTRArray MVszA;   // PT_MV_STRING8
    SBinaryArray MVbin;  // PT_MV_BINARY
    SGuidArray MVguid;   // PT_MV_CLSID
    SLargeIntegerArray MVli;  // PT_MV_I8
    SDateTimeArray MVft;      // PT_MV_SYSTIME
} __UPV;

// The pad after the tag puts Value on an 8-byte boundary when ULONG has 4 bytes, which its
// pointers and 64-bit members need. An assignment is shallow: the copy points to the same strings
// and arrays and is valid only as long as the block that owns them.
typedef struct _SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    union _PV Value;
} SPropValue, *LPSPropValue;

typedef struct _SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[MAPI_DIM];
} SPropTagArray, *LPSPropTagArray;

// Gives the size of an array with n tags. With a 4-byte ULONG, three tags need 4 + 3 * 4 = 16
// bytes. The multiplication has no overflow check, so bound n before using it on a count from
// outside.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))
// Reads cValues from the array itself, so the count has to be set before this is used.
#define CbSPropTagArray(p) CbNewSPropTagArray((p)->cValues)
// Defines a variable with room for n tags, where n is a constant. Each name makes a separate
// struct type with the layout of SPropTagArray, so its address must be cast to LPSPropTagArray
// when passed on, and cValues must be set by the user of the macro.
#define SizedSPropTagArray(n, name) \
    struct _SPropTagArray_##name {  \
        ULONG cValues;              \
        ULONG aulPropTag[n];        \
    } name

// One property that failed in a call that may otherwise have succeeded. ulIndex is the zero-based
// position in the array the caller passed, and ulPropTag repeats the tag found there.
typedef struct _SPropProblem {
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
} SPropProblem, *LPSPropProblem;

typedef struct _SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[MAPI_DIM];
} SPropProblemArray, *LPSPropProblemArray;

#define CbNewSPropProblemArray(n) (offsetof(SPropProblemArray, aProblem) + (n) * sizeof(SPropProblem))

// Named properties (the layer answers MAPI_E_NO_SUPPORT for them).
#define MNID_ID 0
#define MNID_STRING 1
// ulKind selects the member of Kind: MNID_ID means lID, MNID_STRING means lpwstrName. The name is
// a wide string, unlike the 8-bit strings used elsewhere in the layer.
typedef struct _MAPINAMEID {
    LPGUID lpguid;
    ULONG ulKind;
    union {
        LONG lID;
        LPWSTR lpwstrName;
    } Kind;
} MAPINAMEID, *LPMAPINAMEID;

// ---------------------------------------------------------------------------
// Rows and address lists.
typedef struct _SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    LPSPropValue lpProps;  // one MAPIAllocateBuffer root per row
} SRow, *LPSRow;

// Owns its rows only through their pointers. Since each lpProps is a separate root, freeing just
// the set would leak every row; FreeProws exists to release both.
typedef struct _SRowSet {
    ULONG cRows;
    SRow aRow[MAPI_DIM];
} SRowSet, *LPSRowSet;

// A count of zero is valid and gives the header without rows, as an empty result needs.
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))

// Has the same field types in the same order as SRow, and ADRLIST matches SRowSet in the same way.
// MAPI code commonly relies on this to pass the rows of a recipient table as an address list by a
// cast, so the two layouts have to stay in step.
typedef struct _ADRENTRY {
    ULONG ulReserved1;
    ULONG cValues;
    LPSPropValue rgPropVals;  // one MAPIAllocateBuffer root per entry
} ADRENTRY, *LPADRENTRY;

// As with SRowSet, each entry's properties are a root of their own. An entry can therefore have
// its property array replaced, by freeing the old root and storing a new one, without reallocating
// the list.
typedef struct _ADRLIST {
    ULONG cEntries;
    ADRENTRY aEntries[MAPI_DIM];
} ADRLIST, *LPADRLIST;

#define CbNewADRLIST(n) (offsetof(ADRLIST, aEntries) + (n) * sizeof(ADRENTRY))

// ---------------------------------------------------------------------------
// Errors of an object (GetLastError).
typedef struct _MAPIERROR {
    ULONG ulVersion;
    LPSTR lpszError;
    LPSTR lpszComponent;
    ULONG ulLowLevelError;
    ULONG ulContext;
} MAPIERROR, *LPMAPIERROR;
#define MAPI_ERROR_VERSION 0

// ---------------------------------------------------------------------------
// Restrictions.
#define RES_AND 0x00000000u
// The RES_ values are node types and not bits. SRestriction.rt holds exactly one of them, and it
// decides which member of the res union may be read.
#define RES_OR 0x00000001u
#define RES_NOT 0x00000002u
#define RES_CONTENT 0x00000003u
#define RES_PROPERTY 0x00000004u
#define RES_COMPAREPROPS 0x00000005u
#define RES_BITMASK 0x00000006u
#define RES_SIZE 0x00000007u
#define RES_EXIST 0x00000008u
#define RES_SUBRESTRICTION 0x00000009u
#define RES_COMMENT 0x0000000Au

#define FL_FULLSTRING 0x00000000u
#define FL_SUBSTRING 0x00000001u
#define FL_PREFIX 0x00000002u
// The low half of a fuzzy level names one kind of match, and the flags from here on are modifiers
// in the high half. A substring match without regard to case is FL_SUBSTRING | FL_IGNORECASE =
// 0x00010001. FL_FULLSTRING is zero, so it cannot be tested with a bitwise and; mask the low half
// and compare.
#define FL_IGNORECASE 0x00010000u
#define FL_IGNORENONSPACE 0x00020000u
#define FL_LOOSE 0x00040000u

#define RELOP_LT 0u
#define RELOP_LE 1u
#define RELOP_GT 2u
#define RELOP_GE 3u
#define RELOP_EQ 4u
#define RELOP_NE 5u
#define RELOP_RE 6u

#define BMR_EQZ 0u
#define BMR_NEZ 1u

// Restrictions deeper than this, or with more nodes than the next limit, are
// refused with MAPI_E_TOO_COMPLEX.
#define NTX_MAX_RESTRICTION_DEPTH 32u
// The two limits stop different shapes. Forty nested RES_NOT nodes are few but pass the depth
// limit of 32, while one RES_AND over 5000 children is shallow but passes this one. Together they
// bound both the recursion and the total work of walking a tree supplied by a caller.
#define NTX_MAX_RESTRICTION_NODES 4096u

struct _SRestriction;
// Declared ahead of the structure because the node types below point to it while SRestriction
// contains them by value. A pointer to the incomplete type is enough for that.
typedef struct _SRestriction* LPSRestriction;

// lpRes points to the first of cRes nodes stored one after another, not to an array of pointers.
// Child i is lpRes[i].
typedef struct _SAndRestriction {
    ULONG cRes;
    LPSRestriction lpRes;
} SAndRestriction;

typedef struct _SOrRestriction {
    ULONG cRes;
    LPSRestriction lpRes;
} SOrRestriction;

// Has one child and no count; lpRes points to a single node.
typedef struct _SNotRestriction {
    ULONG ulReserved;
    LPSRestriction lpRes;
} SNotRestriction;

// Two tags are involved: ulPropTag names the property to search in the row, and lpProp carries its
// own tag together with the text or bytes to look for.
typedef struct _SContentRestriction {
    ULONG ulFuzzyLevel;
    ULONG ulPropTag;
    LPSPropValue lpProp;
} SContentRestriction;

// The row's property stands on the left of the operator, so RELOP_LT matches when the property is
// less than the value in lpProp.
typedef struct _SPropertyRestriction {
    ULONG relop;
    ULONG ulPropTag;
    LPSPropValue lpProp;
} SPropertyRestriction;

// Compares two properties of the same row, ulPropTag1 on the left and ulPropTag2 on the right, so
// there is no constant value to pass.
typedef struct _SComparePropsRestriction {
    ULONG relop;
    ULONG ulPropTag1;
    ULONG ulPropTag2;
} SComparePropsRestriction;

// Tests (property & ulMask) against zero. For message flags 0x9, which is MSGFLAG_READ |
// MSGFLAG_UNSENT, and mask MSGFLAG_READ the result is 1: BMR_NEZ matches and BMR_EQZ does not.
// BMR_NEZ needs just one of the masked bits, not all of them.
typedef struct _SBitMaskRestriction {
    ULONG relBMR;
    ULONG ulPropTag;
    ULONG ulMask;
} SBitMaskRestriction;

// Compares the size of the property's value in bytes with cb, not the value itself.
typedef struct _SSizeRestriction {
    ULONG relop;
    ULONG ulPropTag;
    ULONG cb;
} SSizeRestriction;

typedef struct _SExistRestriction {
    ULONG ulReserved1;
    ULONG ulPropTag;
    ULONG ulReserved2;
} SExistRestriction;

// lpRes is applied to the rows of a subobject table of the message, its recipients or its
// attachments; ulSubObject is the property tag that selects which.
typedef struct _SSubRestriction {
    ULONG ulSubObject;
    LPSRestriction lpRes;
} SSubRestriction;

// cValues counts the properties in lpProp, not the nodes in lpRes, which is a single child. The
// properties only annotate the node and do not affect which rows match.
typedef struct _SCommentRestriction {
    ULONG cValues;
    LPSRestriction lpRes;
    LPSPropValue lpProp;
} SCommentRestriction;

typedef struct _SRestriction {
    ULONG rt;
    union {
        SComparePropsRestriction resCompareProps;
        SAndRestriction resAnd;
        SOrRestriction resOr;
        SNotRestriction resNot;
        SContentRestriction resContent;
        SPropertyRestriction resProperty;
        SBitMaskRestriction resBitMask;
        SSizeRestriction resSize;
        SExistRestriction resExist;
        SSubRestriction resSub;
        SCommentRestriction resComment;
    } res;
} SRestriction;

// ---------------------------------------------------------------------------
// Sort orders.
#define TABLE_SORT_ASCEND 0x00000000u
#define TABLE_SORT_DESCEND 0x00000001u
// Concerns category columns: the column is joined with the one before it into a single category
// instead of opening a further level.
#define TABLE_SORT_COMBINE 0x00000002u

typedef struct _SSortOrder {
    ULONG ulPropTag;
    ULONG ulOrder;
} SSortOrder, *LPSSortOrder;

// The first cCategories entries of aSort group the rows and the rest order the rows within a
// group. By the MAPI contract cExpanded <= cCategories <= cSorts: with 3, 2 and 1 the first two
// columns form category levels, the first of them starts expanded, and the third column only
// sorts.
typedef struct _SSortOrderSet {
    ULONG cSorts;
    ULONG cCategories;
    ULONG cExpanded;
    SSortOrder aSort[MAPI_DIM];
} SSortOrderSet, *LPSSortOrderSet;

#define CbNewSSortOrderSet(n) (offsetof(SSortOrderSet, aSort) + (n) * sizeof(SSortOrder))
// As with SizedSPropTagArray, the variable has its own type and needs a cast to LPSSortOrderSet.
// The three counts are left for the user to fill in.
#define SizedSSortOrderSet(n, name) \
    struct _SSortOrderSet_##name {  \
        ULONG cSorts;               \
        ULONG cCategories;          \
        ULONG cExpanded;            \
        SSortOrder aSort[n];        \
    } name

// ---------------------------------------------------------------------------
// Notifications.
#define fnevCriticalError 0x00000001u
// The event values are single bits, so several can be joined in the mask passed to Advise.
// NOTIFICATION.ulEventType then names the one event that is delivered.
#define fnevNewMail 0x00000002u
#define fnevObjectCreated 0x00000004u
#define fnevObjectDeleted 0x00000008u
#define fnevObjectModified 0x00000010u
#define fnevObjectMoved 0x00000020u
#define fnevObjectCopied 0x00000040u
#define fnevSearchComplete 0x00000080u
#define fnevTableModified 0x00000100u
#define fnevStatusObjectModified 0x00000200u
#define fnevReservedForMapi 0x40000000u
#define fnevExtended 0x80000000u

// Consecutive numbers, not bits, unlike the fnev values. Compare ulTableEvent for equality:
// TABLE_ROW_ADDED is 3, which as bits would look like TABLE_CHANGED and TABLE_ERROR together.
#define TABLE_CHANGED 1u
#define TABLE_ERROR 2u
#define TABLE_ROW_ADDED 3u
#define TABLE_ROW_DELETED 4u
#define TABLE_ROW_MODIFIED 5u
#define TABLE_SORT_DONE 6u
#define TABLE_RESTRICT_DONE 7u
#define TABLE_SETCOL_DONE 8u
#define TABLE_RELOAD 9u

typedef struct _ERROR_NOTIFICATION {
    ULONG cbEntryID;
    LPENTRYID lpEntryID;
    SCODE scode;
    ULONG ulFlags;
    LPMAPIERROR lpMAPIError;
} ERROR_NOTIFICATION;

typedef struct _NEWMAIL_NOTIFICATION {
    ULONG cbEntryID;
    LPENTRYID lpEntryID;
    ULONG cbParentID;
    LPENTRYID lpParentID;
    ULONG ulFlags;
    LPSTR lpszMessageClass;
    ULONG ulMessageFlags;
} NEWMAIL_NOTIFICATION;

// Each entry ID has its own length field just before it. The old IDs describe where an object came
// from and matter for moves and copies; a reader should look at the length before using the
// pointer.
typedef struct _OBJECT_NOTIFICATION {
    ULONG cbEntryID;
    LPENTRYID lpEntryID;
    ULONG ulObjType;
    ULONG cbParentID;
    LPENTRYID lpParentID;
    ULONG cbOldID;
    LPENTRYID lpOldID;
    ULONG cbOldParentID;
    LPENTRYID lpOldParentID;
    LPSPropTagArray lpPropTagArray;
} OBJECT_NOTIFICATION;

// For added and modified rows propPrior tells a view where the row now belongs: directly after the
// row with that instance key, or at the top when the tag is PR_NULL. ulTableEvent has to be
// checked first, since events such as TABLE_RELOAD concern the table and not a single row.
typedef struct _TABLE_NOTIFICATION {
    ULONG ulTableEvent;
    HRESULT hResult;
    SPropValue propIndex;  // the row's PR_INSTANCE_KEY
    SPropValue propPrior;  // the previous row's PR_INSTANCE_KEY (PR_NULL: first row)
    SRow row;
    ULONG ulPad;
} TABLE_NOTIFICATION;

typedef struct _EXTENDED_NOTIFICATION {
    ULONG ulEvent;
    ULONG cb;
    LPBYTE pbEventParameters;
} EXTENDED_NOTIFICATION;

typedef struct _STATUS_OBJECT_NOTIFICATION {
    ULONG cbEntryID;
    LPENTRYID lpEntryID;
    ULONG cValues;
    LPSPropValue lpPropVals;
} STATUS_OBJECT_NOTIFICATION;

// ulEventType selects the member of info, for example fnevTableModified for tab and fnevNewMail
// for newmail. The pad keeps the union, which contains pointers, at the same offset whether they
// have 4 or 8 bytes.
typedef struct _NOTIFICATION {
    ULONG ulEventType;
    ULONG ulAlignPad;
    union {
        ERROR_NOTIFICATION err;
        NEWMAIL_NOTIFICATION newmail;
        OBJECT_NOTIFICATION obj;
        TABLE_NOTIFICATION tab;
        EXTENDED_NOTIFICATION ext;
        STATUS_OBJECT_NOTIFICATION statobj;
    } info;
} NOTIFICATION, *LPNOTIFICATION;

extern const IID IID_IMAPIAdviseSink;

// Sinks are called on the process's notification thread, never while a lock
// of the layer is held; the notifications are valid for the call only.
class IMAPIAdviseSink : public IUnknown {
public:
    // lpNotifications is an array of cNotif elements, so a sink has to loop over it and copy
    // whatever it wants to keep. State shared with other threads needs its own protection, because
    // the call comes from the notification thread.
    virtual ULONG OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications) = 0;
};
typedef IMAPIAdviseSink* LPMAPIADVISESINK;

// Progress objects are accepted and ignored by the layer's long operations.
extern const IID IID_IMAPIProgress;
class IMAPIProgress : public IUnknown {
public:
    virtual HRESULT Progress(ULONG ulValue, ULONG ulCount, ULONG ulTotal) = 0;
    virtual HRESULT GetFlags(ULONG* lpulFlags) = 0;
    virtual HRESULT GetMax(ULONG* lpulMax) = 0;
    virtual HRESULT GetMin(ULONG* lpulMin) = 0;
    virtual HRESULT SetLimits(ULONG* lpulMin, ULONG* lpulMax, ULONG* lpulFlags) = 0;
};
typedef IMAPIProgress* LPMAPIPROGRESS;
#define MAPI_TOP_LEVEL 0x00000001u

// ---------------------------------------------------------------------------
// Tables.
#define TBL_ALL_COLUMNS 0x00000001u
#define TBL_NOADVANCE 0x00000001u
#define TBL_BATCH 0x00000002u
// The same value as TBL_ALL_COLUMNS, TBL_NOADVANCE and TBL_NOWAIT. Each belongs to a different
// method: this one asks for an operation to run in the background, TBL_NOADVANCE keeps QueryRows
// from moving the cursor.
#define TBL_ASYNC 0x00000001u
#define TBL_NOWAIT 0x00000001u
#define TBL_LEAF_ROW 1u
#define TBL_EMPTY_CATEGORY 2u
#define TBL_EXPANDED_CATEGORY 3u
#define TBL_COLLAPSED_CATEGORY 4u

#define TBLSTAT_COMPLETE 0u
// The TBLSTAT_ values are states, to be compared for equality. Their numbers are not contiguous,
// so they cannot serve as an array index.
#define TBLSTAT_QCHANGED 7u
#define TBLSTAT_SORTING 9u
#define TBLSTAT_SORT_ERROR 10u
#define TBLSTAT_SETTING_COLS 11u
#define TBLSTAT_SETCOL_ERROR 13u
#define TBLSTAT_RESTRICTING 14u
#define TBLSTAT_RESTRICT_ERROR 15u
#define TBLTYPE_SNAPSHOT 0u
#define TBLTYPE_KEYSET 1u
#define TBLTYPE_DYNAMIC 2u

// These three values are reserved positions and need no CreateBookmark or FreeBookmark. A bookmark
// made by an implementation has to differ from 0, 1 and 2, or it would be taken for one of them.
#define BOOKMARK_BEGINNING ((BOOKMARK)0)
#define BOOKMARK_CURRENT ((BOOKMARK)1)
#define BOOKMARK_END ((BOOKMARK)2)

#define DIR_BACKWARD 0x00000001u

extern const IID IID_IMAPITable;

// A table is a cursor over rows. SetColumns, Restrict and SortTable shape the view, the seek and
// find methods move the cursor, and QueryRows reads from it. The order of the declarations fixes
// the virtual table, so inserting or moving a method requires rebuilding everything that
// implements or calls the interface.
class IMAPITable : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) = 0;
    virtual HRESULT Unadvise(ULONG ulConnection) = 0;
    virtual HRESULT GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) = 0;
    virtual HRESULT SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
    virtual HRESULT QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) = 0;
    virtual HRESULT GetRowCount(ULONG ulFlags, ULONG* lpulCount) = 0;
    // The count is signed: a negative lRowCount moves toward the beginning. lplRowsSought reports
    // the distance actually moved, which is shorter when the table ends first.
    virtual HRESULT SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) = 0;
    // The position is the fraction ulNumerator / ulDenominator of the table; 1 and 2 mean about
    // the middle. The denominator must not be zero.
    virtual HRESULT SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) = 0;
    virtual HRESULT QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) = 0;
    // The search starts at bkOrigin and, with DIR_BACKWARD, runs toward the beginning. On a match
    // the cursor stands on the row found, so the next QueryRows returns it first.
    virtual HRESULT FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) = 0;
    virtual HRESULT Restrict(LPSRestriction lpRestriction, ULONG ulFlags) = 0;
    virtual HRESULT CreateBookmark(BOOKMARK* lpbkPosition) = 0;
    virtual HRESULT FreeBookmark(BOOKMARK bkPosition) = 0;
    virtual HRESULT SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
    virtual HRESULT QuerySortOrder(LPSSortOrderSet* lppSortCriteria) = 0;
    // A negative count reads backward from the cursor. The end of the table shows as a row set
    // with cRows of zero and not as an error, so a reading loop has to test the count, and it must
    // free that empty set too.
    virtual HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags,
                              LPSRowSet* lppRows, ULONG* lpulMoreRows) = 0;
    virtual HRESULT CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) = 0;
    virtual HRESULT WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) = 0;
    virtual HRESULT GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState,
                                     LPBYTE* lppbCollapseState) = 0;
    virtual HRESULT SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                                     BOOKMARK* lpbkLocation) = 0;
};
typedef IMAPITable* LPMAPITABLE;

// ---------------------------------------------------------------------------
// Properties.
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u

// OpenProperty flags beyond MAPI_MODIFY/MAPI_CREATE.
#define STREAM_APPEND 0x00000004u

extern const IID IID_IMAPIProp;

// The common base of folders, messages, attachments, stores and the other objects here. On objects
// that work in transactions, such as messages and attachments, changes become permanent only with
// SaveChanges; releasing the object without it discards them.
class IMAPIProp : public IUnknown {
public:
    virtual HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) = 0;
    virtual HRESULT SaveChanges(ULONG ulFlags) = 0;
    // Values come back in the order of the requested tags. A property that cannot be returned
    // keeps its place with type PT_ERROR and the reason in Value.err, so check the type of each
    // element before reading it, even when the call as a whole did not fail.
    virtual HRESULT GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues,
                             LPSPropValue* lppPropArray) = 0;
    virtual HRESULT GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
    // lpiid chooses the interface through which the property is opened, for instance a stream for
    // long values. The result is typed as LPUNKNOWN but is the interface asked for, so the caller
    // casts it and later releases it.
    virtual HRESULT OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                 LPUNKNOWN* lppUnk) = 0;
    // Success of the call does not mean that every property was set. Single failures are reported
    // in lppProblems, which the caller frees with MAPIFreeBuffer.
    virtual HRESULT SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) = 0;
    virtual HRESULT DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) = 0;
    // Works by exclusion: everything is copied except the listed interfaces and tags, whereas
    // CopyProps below copies only the listed tags. lpDestObj is untyped, and lpInterface has to
    // name the interface it really points to.
    virtual HRESULT CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps, ULONG_PTR ulUIParam,
                           LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                           LPSPropProblemArray* lppProblems) = 0;
    virtual HRESULT CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                              LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                              LPSPropProblemArray* lppProblems) = 0;
    virtual HRESULT GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                    ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) = 0;
    virtual HRESULT GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                    LPSPropTagArray* lppPropTags) = 0;
};
typedef IMAPIProp* LPMAPIPROP;

// ---------------------------------------------------------------------------
// Containers and folders.
#define CONVENIENT_DEPTH 0x00000001u
#define SHOW_SOFT_DELETES 0x00000002u

#define FOLDER_ROOT 0x00000000u
#define FOLDER_GENERIC 0x00000001u
#define FOLDER_SEARCH 0x00000002u

#define OPEN_IF_EXISTS 0x00000001u
// With DEL_FOLDERS, tells DeleteFolder to remove the contents as well. Both together are
// 0x0000000C; without them the contract lets only an empty folder be deleted.
#define DEL_MESSAGES 0x00000008u
#define DEL_FOLDERS 0x00000004u
#define FOLDER_DIALOG 0x00000002u
#define FOLDER_MOVE 0x00000001u
#define COPY_SUBFOLDERS 0x00000010u
#define MESSAGE_MOVE 0x00000001u
#define MESSAGE_DIALOG 0x00000002u

// SetReadFlag(s).
#define SUPPRESS_RECEIPT 0x00000001u
// By the MAPI contract, zero flags mark a message as read, so this bit is needed to make it unread
// again.
#define CLEAR_READ_FLAG 0x00000004u
#define GENERATE_RECEIPT_ONLY 0x00000010u
#define CLEAR_RN_PENDING 0x00000020u
#define CLEAR_NRN_PENDING 0x00000040u

// Message status bits.
#define MSGSTATUS_HIGHLIGHTED 0x00000001u
#define MSGSTATUS_TAGGED 0x00000002u
#define MSGSTATUS_HIDDEN 0x00000004u
#define MSGSTATUS_DELMARKED 0x00000008u

// Search criteria state.
#define SEARCH_RUNNING 0x00000001u
#define SEARCH_REBUILD 0x00000002u
#define SEARCH_RECURSIVE 0x00000004u
#define SEARCH_FOREGROUND 0x00000008u

extern const IID IID_IMAPIContainer;
extern const IID IID_IMAPIFolder;

class IMAPIContainer : public IMAPIProp {
public:
    virtual HRESULT GetContentsTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT GetHierarchyTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    virtual HRESULT SetSearchCriteria(LPSRestriction lpRestriction, LPENTRYLIST lpContainerList,
                                      ULONG ulSearchFlags) = 0;
    virtual HRESULT GetSearchCriteria(ULONG ulFlags, LPSRestriction* lppRestriction, LPENTRYLIST* lppContainerList,
                                      ULONG* lpulSearchState) = 0;
};
typedef IMAPIContainer* LPMAPICONTAINER;

class IMessage;
// Declared early because IMAPIFolder::CreateMessage returns a message pointer, while IMessage is
// defined further down.
typedef IMessage* LPMESSAGE;
class IMAPIFolder;
typedef IMAPIFolder* LPMAPIFOLDER;

// Adds the operations that change a folder's contents. Messages are named by entry IDs in an
// ENTRYLIST rather than by open objects, and a moved message is a copy with MESSAGE_MOVE set.
class IMAPIFolder : public IMAPIContainer {
public:
    virtual HRESULT CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE* lppMessage) = 0;
    virtual HRESULT CopyMessages(LPENTRYLIST lpMsgList, LPCIID lpInterface, LPVOID lpDestFolder, ULONG_PTR ulUIParam,
                                 LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    virtual HRESULT DeleteMessages(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                   ULONG ulFlags) = 0;
    virtual HRESULT CreateFolder(ULONG ulFolderType, LPSTR lpszFolderName, LPSTR lpszFolderComment,
                                 LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER* lppFolder) = 0;
    virtual HRESULT CopyFolder(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, LPVOID lpDestFolder,
                               LPSTR lpszNewFolderName, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                               ULONG ulFlags) = 0;
    virtual HRESULT DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                 ULONG ulFlags) = 0;
    virtual HRESULT SetReadFlags(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                 ULONG ulFlags) = 0;
    virtual HRESULT GetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags,
                                     ULONG* lpulMessageStatus) = 0;
    // The mask selects the bits to change, and the others keep their value: the result is (old &
    // ~mask) | (new & mask). With old 0x3, new 0x4 and mask 0x6 the status becomes 0x1 | 0x4 =
    // 0x5, and lpulOldStatus receives 0x3.
    virtual HRESULT SetMessageStatus(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulNewStatus,
                                     ULONG ulNewStatusMask, ULONG* lpulOldStatus) = 0;
    virtual HRESULT SaveContentsSort(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) = 0;
    virtual HRESULT EmptyFolder(ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
};

// ---------------------------------------------------------------------------
// Messages and attachments.
#define MODRECIP_ADD 0x00000002u
#define MODRECIP_MODIFY 0x00000004u
#define MODRECIP_REMOVE 0x00000008u

#define FORCE_SUBMIT 0x00000001u

#define MSGFLAG_READ 0x00000001u
#define MSGFLAG_UNMODIFIED 0x00000002u
#define MSGFLAG_SUBMIT 0x00000004u
#define MSGFLAG_UNSENT 0x00000008u
#define MSGFLAG_HASATTACH 0x00000010u
#define MSGFLAG_FROMME 0x00000020u
#define MSGFLAG_ASSOCIATED 0x00000040u
#define MSGFLAG_RESEND 0x00000080u
#define MSGFLAG_RN_PENDING 0x00000100u
#define MSGFLAG_NRN_PENDING 0x00000200u

#define SUBMITFLAG_LOCKED 0x00000001u
#define SUBMITFLAG_PREPROCESS 0x00000002u

// Attachment methods are numbers, not bits: ATTACH_BY_REF_RESOLVE is 3 and does not mean by value
// and by reference together. Compare for equality.
#define ATTACH_BY_VALUE 0x00000001u
#define ATTACH_BY_REFERENCE 0x00000002u
#define ATTACH_BY_REF_RESOLVE 0x00000003u
#define ATTACH_BY_REF_ONLY 0x00000004u
#define ATTACH_EMBEDDED_MSG 0x00000005u
#define ATTACH_OLE 0x00000006u
#define NO_ATTACHMENT 0x00000000u

extern const IID IID_IMessage;
extern const IID IID_IAttachment;

// Adds no methods to IMAPIProp, but is a type of its own, so an arbitrary property object cannot
// be passed as an attachment without a cast.
class IAttach : public IMAPIProp {};
typedef IAttach* LPATTACH;

class IMessage : public IMAPIProp {
public:
    virtual HRESULT GetAttachmentTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // Takes the number that CreateAttach returned, which is also the attachment's number property
    // in the table. It is not a row position, which changes with sorting and deletion.
    virtual HRESULT OpenAttach(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) = 0;
    // The new attachment is kept only after SaveChanges on the attachment and then on the message,
    // in that order.
    virtual HRESULT CreateAttach(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) = 0;
    virtual HRESULT DeleteAttach(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                 ULONG ulFlags) = 0;
    virtual HRESULT GetRecipientTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // One of the MODRECIP flags says how lpMods is applied. By the MAPI contract, zero flags
    // replace the whole recipient list with it.
    virtual HRESULT ModifyRecipients(ULONG ulFlags, LPADRLIST lpMods) = 0;
    virtual HRESULT SubmitMessage(ULONG ulFlags) = 0;
    virtual HRESULT SetReadFlag(ULONG ulFlags) = 0;
};

// ---------------------------------------------------------------------------
// Message stores.
#define STORE_ENTRYID_UNIQUE 0x00000001u
// Bits of a store's support mask. A client tests them before it uses an optional feature, so a
// store should set only those that it implements.
#define STORE_READONLY 0x00000002u
#define STORE_SEARCH_OK 0x00000004u
#define STORE_MODIFY_OK 0x00000008u
#define STORE_CREATE_OK 0x00000010u
#define STORE_ATTACH_OK 0x00000020u
#define STORE_OLE_OK 0x00000040u
#define STORE_SUBMIT_OK 0x00000080u
#define STORE_NOTIFY_OK 0x00000100u
#define STORE_MV_PROPS_OK 0x00000200u
#define STORE_CATEGORIZE_OK 0x00000400u
#define STORE_RTF_OK 0x00000800u
#define STORE_RESTRICTION_OK 0x00001000u
#define STORE_SORT_OK 0x00002000u
#define STORE_PUBLIC_FOLDERS 0x00004000u
#define STORE_UNCOMPRESSED_RTF 0x00008000u

// Each bit says that the matching special folder's entry ID is valid. Test the bit before using
// the ID.
#define FOLDER_IPM_SUBTREE_VALID 0x00000001u
#define FOLDER_IPM_INBOX_VALID 0x00000002u
#define FOLDER_IPM_OUTBOX_VALID 0x00000004u
#define FOLDER_IPM_WASTEBASKET_VALID 0x00000008u
#define FOLDER_IPM_SENTMAIL_VALID 0x00000010u
#define FOLDER_VIEWS_VALID 0x00000020u
#define FOLDER_COMMON_VIEWS_VALID 0x00000040u
#define FOLDER_FINDER_VALID 0x00000080u

#define MDB_NO_DIALOG 0x00000001u
#define MDB_WRITE 0x00000004u
#define MDB_TEMPORARY 0x00000020u
#define MDB_NO_MAIL 0x00000080u
#define LOGOFF_NO_WAIT 0x00000001u
#define LOGOFF_ORDERLY 0x00000002u
#define LOGOFF_PURGE 0x00000004u
#define LOGOFF_ABORT 0x00000008u
#define LOGOFF_QUIET 0x00000010u

#define MSG_LOCKED 0x00000001u
#define MSG_UNLOCKED 0x00000000u

extern const IID IID_IMsgStore;

// Derives from IMAPIProp and not from IMAPIContainer, so it declares OpenEntry again with the same
// parameters. Unlike the table's method, its Advise takes an entry ID, which limits the events to
// one object.
class IMsgStore : public IMAPIProp {
public:
    virtual HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                           ULONG* lpulConnection) = 0;
    virtual HRESULT Unadvise(ULONG ulConnection) = 0;
    // Different bytes can name the same object, so IDs are compared through this call and not with
    // memcmp. The answer is in lpulResult; the return value tells only whether the comparison
    // worked.
    virtual HRESULT CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                    ULONG ulFlags, ULONG* lpulResult) = 0;
    virtual HRESULT OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                              ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
    virtual HRESULT SetReceiveFolder(LPSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID,
                                     LPENTRYID lpEntryID) = 0;
    virtual HRESULT GetReceiveFolder(LPSTR lpszMessageClass, ULONG ulFlags, ULONG* lpcbEntryID,
                                     LPENTRYID* lppEntryID, LPSTR* lppszExplicitClass) = 0;
    virtual HRESULT GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // The flags are read and written: the LOGOFF_ request goes in, and the outcome comes back in
    // the same variable.
    virtual HRESULT StoreLogoff(ULONG* lpulFlags) = 0;
    virtual HRESULT AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags) = 0;
    virtual HRESULT GetOutgoingQueue(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    virtual HRESULT SetLockState(LPMESSAGE lpMessage, ULONG ulLockState) = 0;
    virtual HRESULT FinishedMsg(ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID) = 0;
    virtual HRESULT NotifyNewMail(LPNOTIFICATION lpNotification) = 0;
};
typedef IMsgStore* LPMDB;

// ---------------------------------------------------------------------------
// Address-book containers and entries.
#define AB_RECIPIENTS 0x00000001u
#define AB_SUBCONTAINERS 0x00000002u
#define AB_MODIFIABLE 0x00000004u
#define AB_UNMODIFIABLE 0x00000008u
#define AB_FIND_ON_OPEN 0x00000010u
#define AB_NOT_DEFAULT 0x00000020u

#define CREATE_CHECK_DUP_STRICT 0x00000001u
#define CREATE_CHECK_DUP_LOOSE 0x00000002u
#define CREATE_REPLACE 0x00000004u

#define MAPI_UNRESOLVED 0x00000000u
#define MAPI_AMBIGUOUS 0x00000001u
#define MAPI_RESOLVED 0x00000002u

// Runs parallel to an ADRLIST in ResolveNames, where ulFlag[i] describes aEntries[i]. It has no
// CbNew macro here, so the size for more than one entry has to be worked out from the offset of
// ulFlag.
typedef struct _FlagList {
    ULONG cFlags;
    ULONG ulFlag[MAPI_DIM];
} FlagList, *LPFlagList;

extern const IID IID_IABContainer;
extern const IID IID_IMailUser;
extern const IID IID_IDistList;

class IABContainer : public IMAPIContainer {
public:
    virtual HRESULT CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags, LPMAPIPROP* lppMAPIPropEntry) = 0;
    virtual HRESULT CopyEntries(LPENTRYLIST lpEntries, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                ULONG ulFlags) = 0;
    virtual HRESULT DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags) = 0;
    // Entries already marked MAPI_RESOLVED are passed over, so several containers can be tried in
    // turn with the same lists. With flags 2, 0 and 1 for three entries, the first is done, the
    // second is still unknown and the third has more than one match.
    virtual HRESULT ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                                 LPFlagList lpFlagList) = 0;
};
typedef IABContainer* LPABCONT;

class IMailUser : public IMAPIProp {};
typedef IMailUser* LPMAILUSER;

// Declares the same four methods as IABContainer in the same order, yet neither class derives from
// the other. A change to one signature has to be made in both, and a pointer to one does not
// convert to the other.
class IDistList : public IMAPIContainer {
public:
    virtual HRESULT CreateEntry(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulCreateFlags, LPMAPIPROP* lppMAPIPropEntry) = 0;
    virtual HRESULT CopyEntries(LPENTRYLIST lpEntries, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                ULONG ulFlags) = 0;
    virtual HRESULT DeleteEntries(LPENTRYLIST lpEntries, ULONG ulFlags) = 0;
    virtual HRESULT ResolveNames(LPSPropTagArray lpPropTagArray, ULONG ulFlags, LPADRLIST lpAdrList,
                                 LPFlagList lpFlagList) = 0;
};
typedef IDistList* LPDISTLIST;

// ---------------------------------------------------------------------------
// Status objects and profile sections.
#define MAPI_SUBSYSTEM 39u
#define MAPI_SPOOLER 40u
#define MAPI_AB 35u
#define MAPI_AB_PROVIDER 36u
#define MAPI_STORE_PROVIDER 33u
#define MAPI_TRANSPORT_PROVIDER 34u
#define MAPI_PROFILE_PROVIDER 38u
#define MAPI_HOOK_PROVIDER 37u

#define STATUS_AVAILABLE 0x00000001u
#define STATUS_OFFLINE 0x00000002u
#define STATUS_FAILURE 0x00000004u
// From here on the bits describe a resource's role and no longer its state.
// STATUS_DEFAULT_OUTBOUND equals STATUS_AVAILABLE, so the two groups belong to different
// properties and must not be joined in one value.
#define STATUS_DEFAULT_OUTBOUND 0x00000001u
#define STATUS_DEFAULT_STORE 0x00000002u
#define STATUS_PRIMARY_IDENTITY 0x00000004u
#define STATUS_PRIMARY_STORE 0x00001000u
#define STATUS_SECONDARY_STORE 0x00002000u

extern const IID IID_IMAPIStatus;
extern const IID IID_IProfSect;

// Represents one running component, such as the subsystem or a provider. Its identity is read
// through the inherited property methods, and the methods here act on the component itself.
class IMAPIStatus : public IMAPIProp {
public:
    virtual HRESULT ValidateState(ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT SettingsDialog(ULONG_PTR ulUIParam, ULONG ulFlags) = 0;
    virtual HRESULT ChangePassword(LPSTR lpOldPass, LPSTR lpNewPass, ULONG ulFlags) = 0;
    virtual HRESULT FlushQueues(ULONG_PTR ulUIParam, ULONG cbTargetTransport, LPENTRYID lpTargetTransport,
                                ULONG ulFlags) = 0;
};
typedef IMAPIStatus* LPMAPISTATUS;

// A profile section needs nothing beyond the property methods; the separate class only gives it a
// type and an interface ID of its own.
class IProfSect : public IMAPIProp {};
typedef IProfSect* LPPROFSECT;
