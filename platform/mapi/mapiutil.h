// Helpers over the messaging layer's objects and values: single properties,
// whole tables, row and address-list freeing, property value copies and
// comparisons, special folders, streams on files and memory, compressed
// RTF, and the layer's address parsers.
#pragma once

#include "mapidefs.h"
#include "mapitags.h"

// ---------------------------------------------------------------------------
// Rows and lists.
void FreeProws(LPSRowSet lpRows);
void FreePadrlist(LPADRLIST lpAdrlist);

// ---------------------------------------------------------------------------
// Single properties. HrGetOneProp answers MAPI_E_NOT_FOUND for a missing
// property (no PT_ERROR value is handed out); the value is a root buffer.
HRESULT HrGetOneProp(LPMAPIPROP lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp);
// SetProps of one value; a problem reported for it becomes the result.
HRESULT HrSetOneProp(LPMAPIPROP lpMapiProp, LPSPropValue lpProp);
// TRUE when the object has the property (any type when the tag's is PT_UNSPECIFIED).
BOOL FPropExists(LPMAPIPROP lpMapiProp, ULONG ulPropTag);

// SetColumns, Restrict, SortTable, seek to the start, then every row. crowsMax
// 0 means no limit; a table with more rows than crowsMax answers
// MAPI_E_TABLE_TOO_BIG.
HRESULT HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                       LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows);

// ---------------------------------------------------------------------------
// Property values.
// The first value in the array with exactly this tag (or with this id and any
// type when the tag's type is PT_UNSPECIFIED); NULL when none.
LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag);
LPSPropValue LpValFindProp(ULONG ulPropTag, ULONG cValues, LPSPropValue lpPropArray);

// Bytes a copy of the value(s) needs, headers included.
ULONG UlPropSize(LPSPropValue lpSPropValue);
SCODE ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG* lpcb);

// Deep copy of one value; the parts are chained to lpvObject with lpfAllocMore.
SCODE PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc, LPALLOCATEMORE lpfAllocMore,
                   LPVOID lpvObject);
// Deep copy of an array into one new root buffer.
SCODE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                   LPSPropValue* lppPropArray);
// Deep copy of an array into a caller's buffer of at least ScCountProps bytes.
SCODE ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG* lpcb);

// Compares two values of the same type: < 0, 0, > 0. Strings byte-wise,
// case-sensitive; numbers and times numerically; binaries by bytes then length.
LONG LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB);
// TRUE when the relation (RELOP_*) holds between the two values.
BOOL FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2);
// The content test of RES_CONTENT (FL_* fuzzy level) for strings and binaries.
BOOL FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc, ULONG ulFuzzyLevel);

// TRUE when the array holds no value of a type the layer does not store and
// every value's pointers are set (strings, binaries, arrays bounded).
BOOL FBadPropTag(ULONG ulPropTag);
BOOL FBadProp(LPSPropValue lpprop);
ULONG FBadRestriction(LPSRestriction lpres);
ULONG FBadColumnSet(LPSPropTagArray lpptaCols);
ULONG FBadSortOrderSet(LPSSortOrderSet lpsos);
BOOL FBadRglpszA(LPSTR* lppszA, ULONG cStrings);

// Evaluates a restriction against one row's values (the table engine's rule).
BOOL FRestrictionMatchesRow(LPSRestriction lpRes, ULONG cValues, LPSPropValue lpProps);

// Deep copies of structures into one root buffer each.
SCODE ScDupRestriction(LPSRestriction lpRes, LPSRestriction* lppRes);
SCODE ScDupEntryList(LPENTRYLIST lpList, LPENTRYLIST* lppList);

// ---------------------------------------------------------------------------
// Special folders of a store: creates what is missing and returns
// PR_VALID_FOLDER_MASK and the special folders' entry IDs (callers pick by
// tag). lppMapiError is not filled (NULL is accepted).
#define MAPI_FULL_IPM_TREE 0x00000001u
HRESULT HrValidateIPMSubtree(LPMDB lpMDB, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppValues,
                             LPMAPIERROR* lpperr);

// ---------------------------------------------------------------------------
// Streams. OpenStreamOnFile: STGM_READ opens an existing file; STGM_CREATE
// creates or truncates (mode 0600, never through a symbolic link); a missing
// file answers MAPI_E_NOT_FOUND. lpszPrefix is ignored.
#define SOF_UNIQUEFILENAME 0x80000000u
HRESULT OpenStreamOnFile(LPALLOCATEBUFFER lpAllocateBuffer, LPFREEBUFFER lpFreeBuffer, ULONG ulFlags,
                         LPSTR lpszFileName, LPSTR lpszPrefix, LPSTREAM* lppStream);

// A memory stream over a platform/win32 HGLOBAL; the block always has exactly
// the stream's size.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal);

// ---------------------------------------------------------------------------
// Compressed RTF and body synchronisation.
#define MAPI_NATIVE_BODY 0x00010000u
#define STORE_UNCOMPRESSED_RTF_FLAG 0x00008000u
HRESULT WrapCompressedRTFStream(LPSTREAM lpCompressedRTFStream, ULONG ulFlags, LPSTREAM* lpUncompressedRTFStream);

#define RTF_SYNC_RTF_CHANGED 0x00000001u
#define RTF_SYNC_BODY_CHANGED 0x00000002u
HRESULT RTFSync(LPMESSAGE lpMessage, ULONG ulFlags, BOOL* lpfMessageUpdated);

// ---------------------------------------------------------------------------
// The layer's address helpers, shared by the address book and the mail
// service. Results are root buffers (MAPIFreeBuffer).
//
// One-off text "display[type:address]": type 1-32 characters of letters,
// digits, "_", "-", "."; address 1-256 characters without "[" or "]";
// display (trimmed) at most 256 characters, the address when empty.
// MAPI_E_INVALID_PARAMETER when the text is not a one-off.
HRESULT NtxParseOneOff(LPCSTR lpszText, LPSTR* lppszDisplay, LPSTR* lppszType, LPSTR* lppszAddress);

// NORVEL address "number[@service]@medium" (medium FAX, PAGER or VOICE without
// regard to case; service only for PAGER, empty = none). *lpulMedium is one
// of NORVEL_MEDIUM_*. MAPI_E_INVALID_PARAMETER when not a NORVEL address.
HRESULT NtxParseNorvelAddress(LPCSTR lpszAddress, ULONG* lpulMedium, LPSTR* lppszNumber, LPSTR* lppszService);
HRESULT NtxMakeNorvelAddress(ULONG ulMedium, LPCSTR lpszNumber, LPCSTR lpszService, LPSTR* lppszAddress);

// One-off entry IDs: built by the layer, parsed with bounds. The strings
// returned by NtxParseOneOffEntryID are root buffers.
HRESULT NtxMakeOneOffEntryID(LPCSTR lpszDisplay, LPCSTR lpszType, LPCSTR lpszAddress, ULONG ulFlags,
                             ULONG* lpcbEntryID, LPENTRYID* lppEntryID);
HRESULT NtxParseOneOffEntryID(ULONG cbEntryID, const ENTRYID* lpEntryID, LPSTR* lppszDisplay, LPSTR* lppszType,
                              LPSTR* lppszAddress);

// ---------------------------------------------------------------------------
// Installation: writes the built-in service catalogue as the [Services]
// section ("name=display name", in catalogue order) of the file; NULL names
// "MAPISVC.INF" in the system folder.
HRESULT NtxWriteServiceCatalogueFile(LPCSTR lpszPath);
