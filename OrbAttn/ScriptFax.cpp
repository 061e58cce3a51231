// Fax on the attendant's calls: reception of an inbound fax and its
// submission to the fax mailbox, fax-back on the caller's own call or by a
// later job, the outbound fax job, and the fax library's progress.
#include "DynamicLine.h"
#include "FaxHeader.h"
#include "OrbAttnMain.h"
#include "Script.h"
#include "ScriptOut.h"
#include "ScriptVoiceSpool.h"

#include "orbfax.h"

#include "../OrbLink/Host.h"
#include "../OrbLink/LinkTypes.h"
#include "../Util/Bin.h"
#include "../Util/DebugTrace.h"
#include "../Util/Util.h"

#include <tapi.h>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#ifndef NTX_HAVE_ORBFAX
// Without the fax library every fax operation fails as "no fax".
extern "C" int TapiReceiveFax(HANDLE, BYTE*) { return FAXE_NOFAX; }
extern "C" int TapiSendFaxMultiFiles(HANDLE, BYTE*, CStringArray*) { return FAXE_NOFAX; }
#endif

namespace {

const char kSource[] = "OrbAttn";
const char kRow[] = "--------------------------------------------------------------------";
const LONG kMediaFax = 2;
// The status bit that marks a message as not yet read out or sent; ClearNewFlags masks it off and
// leaves the other bits alone.
const LONG kStatusNewBit = 8;
const DWORD kDcxMagic = 987654321u;
const DWORD kDcxMaxPages = 1024;

// Prompt numbers passed to PlayPrompts with the "%A" format; the numbers must match the recorded
// attendant prompts.
enum {
    P_FAX_NOW_OR_LATER = 245,
    P_FAXBACK_REFUSED = 255,
    P_FAXBACK_ACCEPTED = 256,
    P_START_FAX = 321,
};

// The screening state of each line state of the library (-1: none).
const int kLineScreenStates[LS_COUNT] = {
    -1,                             // LS_IDLE
    CCallScreen::FaxINIT,           // LS_INIT
    CCallScreen::FaxDIALING,        // LS_CALLING_DIALING
    -1, -1,                         // LS_RINGING, LS_CONNECTED_VOICE
    CCallScreen::FaxCONNECTED,      // LS_CONNECTED_FAX
    -1,                             // LS_CONNECTED_DATA
    CCallScreen::FaxRT_PHASE_B,     // LS_TX_PHASE_B
    CCallScreen::Fax_T_PHASE_C,     // LS_TX_PHASE_C
    -1,                             // LS_TX_TRAINING
    CCallScreen::Fax_T_PHASE_D,     // LS_TX_PHASE_D
    CCallScreen::FaxRT_DISCONNECT,  // LS_TX_DISCONNECT
    -1, -1, -1,                     // LS_RX_WAITCALL, LS_RX_ANSWERCALL, LS_RX_CREATE_RX_FILE
    CCallScreen::FaxRT_PHASE_B,     // LS_RX_PHASE_B
    CCallScreen::FaxR__PHASE_C,     // LS_RX_PHASE_C
    -1,                             // LS_RX_TRAINING
    CCallScreen::FaxR__PHASE_D,     // LS_RX_PHASE_D
    CCallScreen::FaxRT_DISCONNECT,  // LS_RX_DISCONNECT
    -1, -1, -1, -1,                 // LS_OFF_HOOK .. LS_HOLDUP
    CCallScreen::FaxABORT,          // LS_ABORT_OPERATION
    -1, -1, -1, -1, -1, -1,         // LS_ERROR_OCCURED .. LS_NOLINEOBJ
};

// Copies a text into a fixed field with its zero; FALSE when it does not fit.
BOOL PutText(char* pDst, size_t cbDst, const char* szText) {
    // A null text counts as empty and still writes the zero. The text must be shorter than the
    // field: one of 20 bytes takes at most 19 characters. On FALSE the field is left untouched, so
    // a caller that ignores the result keeps what was there before.
    const size_t n = szText ? std::strlen(szText) : 0;
    if (n >= cbDst) return FALSE;
    if (n) std::memcpy(pDst, szText, n);
    pDst[n] = '\0';
    return TRUE;
}

// Removes the files from disk, so a list passed here may only name files the caller is entitled to
// destroy. Both sending paths call it after the library has returned, because the library reads
// the files during the call.
void DeleteFiles(const CStringArray& files) {
    for (INT_PTR i = 0; i < files.GetSize(); ++i)
        if (!files[i].IsEmpty()) ::DeleteFile(files[i]);
}

// Declared here because LineCommHandle needs it, and defined at the end of the file, after the
// TAPI header it depends on.
DWORD LineCommId(CDynamicLine* pLine);

// The comm handle of the line's passthrough call; the last error is
// reported and thrown when there is none.
HANDLE LineCommHandle(CDynamicLine* pLine) {
    const DWORD dwHandle = LineCommId(pLine);
    // Both 0 and -1 mean that there is no handle. The last error is read before anything else can
    // change it, and a zero becomes E_FAIL, so that the DWORD thrown is never 0. Callers catch a
    // DWORD as a failure and an int as an event.
    if (dwHandle == 0 || dwHandle == DWORD(-1)) {
        DWORD dw = ::GetLastError();
        if (dw == 0) dw = DWORD(E_FAIL);
        ReportError(kSource, __LINE__, "IsValidHandle( hCommHandle )", dw);
        throw dw;
    }
    // The 32-bit value is widened through UINT_PTR, so it is zero-extended where pointers are
    // wider. The handle belongs to the caller, who must close it.
    return HANDLE(UINT_PTR(dwHandle));
}

// A host call that failed for the link leaves as the no-host event.
void CheckLink(DWORD dw) {
    // Only a lost link is thrown, as an int. Any other host error passes through silently, and the
    // caller either tests it or goes on with the empty value it started with.
    if (dw != 0 && CVoiceSpool::IsLinkFailure(dw)) throw int(CScript::eeNoHost);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure parts

int CScriptIn::GetDcxPageCount(const char* szPath) {
    if (!szPath || !*szPath) return -1;
    FILE* f = std::fopen(szPath, "rb");
    if (!f) return -1;
    // Room for the magic number, 1024 page offsets and the closing zero: 4 + 4096 + 4 = 4104
    // bytes. One read therefore covers the longest table accepted, and a shorter file simply gives
    // a smaller n.
    BYTE b[4 + 4 * kDcxMaxPages + 4];
    const size_t n = std::fread(b, 1, sizeof b, f);
    long lSize = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) lSize = std::ftell(f);
    std::fclose(f);
    // Puts a little-endian value together byte by byte, which does not depend on the alignment or
    // byte order of the machine. The caller must keep at + 4 within the n bytes read.
    auto dword = [&](size_t at) {
        return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
    };
    if (n < 8 || lSize < 0 || dword(0) != kDcxMagic) return -1;
    // The table ends with a zero; every page lies after it, inside the
    // file, each after the one before.
    int nPages = 0;
    DWORD dwLast = 0;
    for (size_t at = 4; at + 4 <= n; at += 4) {
        const DWORD dw = dword(at);
        if (dw == 0) return nPages;
        // An offset must leave room for the zero after its own entry: the first entry, at 4, may
        // not be below 12. In a file of 12000 bytes the table 4100, 9000, 0 gives 2 pages, while
        // 9000, 4100 gives -1 because the order falls. With 1024 pages counted, the next entry
        // must be the zero. A table that starts with the zero gives 0, not -1.
        if (DWORD(nPages) == kDcxMaxPages || dw <= dwLast || dw < at + 8 || dw >= DWORD(lSize)) return -1;
        dwLast = dw;
        ++nPages;
    }
    return -1;  // the table does not end inside the file
}

CString CScriptIn::GetInstallPath() { return CFaxHeader::GetInstallPath(); }

void CScriptIn::CopyFaxConfig(const BYTE* pb, DWORD cb, ORBFAX_CONFIG& cfg) {
    // Zeroed first, so a blob that is missing or shorter than the structure leaves the remaining
    // fields zero instead of stack contents. A longer blob is cut at the size of the structure.
    std::memset(&cfg, 0, sizeof cfg);
    if (pb && cb) std::memcpy(&cfg, pb, cb < sizeof cfg ? cb : sizeof cfg);
}

BOOL CScriptIn::FillRxBlock(ORBFAX_RX_BLOCK& rx, const char* szFolder, const ORBFAX_CONFIG& cfg,
                            const char* szStationId, void* pContext) {
    std::memset(&rx, 0, sizeof rx);
    // The folder goes into both fields because path is also the answer: after a reception,
    // ReceivedFilePath reads the name of the file from it. A path that still holds just the folder
    // means that no file was named.
    if (!PutText(rx.path, sizeof rx.path, szFolder) || !PutText(rx.folder, sizeof rx.folder, szFolder)) return FALSE;
    rx.config = cfg;
    const CString strId = CFaxHeader::CleanStationId(szStationId);
    // Set after the configuration is copied, since it replaces the id inside it. An empty id
    // blanks the configured one; an id too long for the field leaves the configured one standing.
    PutText(rx.config.stationId, sizeof rx.config.stationId, strId);
    rx.callback = &FaxCallback;
    rx.context = pContext;
    return TRUE;
}

BOOL CScriptIn::FillTxBlock(ORBFAX_TX_BLOCK& tx, const char* szNumber, BOOL fJob, const ORBFAX_CONFIG& cfg,
                            DWORD dwCoverFlag, const char* szStationId, const ORBFAX_HEADER* pHeader,
                            void* pContext) {
    std::memset(&tx, 0, sizeof tx);
    if (!PutText(tx.number, sizeof tx.number, szNumber)) return FALSE;
    if (fJob && !PutText(tx.jobNumber, sizeof tx.jobNumber, szNumber)) return FALSE;
    tx.config = cfg;
    // Must follow the copy of the configuration, which would otherwise overwrite the flag.
    if (dwCoverFlag) tx.config.coverFlag = dwCoverFlag;
    const CString strId = CFaxHeader::CleanStationId(szStationId);
    PutText(tx.config.stationId, sizeof tx.config.stationId, strId);
    // The block holds a pointer to the header record, not a copy, so the owner of the record must
    // live until the library has returned.
    tx.header = pHeader;
    tx.callback = &FaxCallback;
    tx.context = pContext;
    return TRUE;
}

CString CScriptIn::ReceivedFilePath(const ORBFAX_RX_BLOCK& rx, const char* szFolder) {
    // The zero is looked for inside the field before the text is used as a string, since reading a
    // field without one would run past its end.
    const void* pEnd = std::memchr(rx.path, 0, sizeof rx.path);
    if (!pEnd || !szFolder || !*szFolder) return CString();
    const CString strPath(rx.path);
    const size_t nFolder = std::strlen(szFolder);
    // The comparison is case-sensitive, and the path must be longer than the folder. With the
    // folder "/tmp/", "/tmp/a.dcx" passes and "/tmp/" alone does not; "/tmp/x/a.dcx" passes here
    // but is refused below for its second separator.
    if (size_t(strPath.GetLength()) <= nFolder || std::strncmp(strPath, szFolder, nFolder) != 0) return CString();
    const CString strName = strPath.Mid(int(nFolder));
    if (strName.FindOneOf("/\\") >= 0 || strName == "." || strName == "..") return CString();
    struct stat st {};
    if (::stat(strPath, &st) != 0 || !S_ISREG(st.st_mode)) return CString();
    return strPath;
}

BOOL CScriptIn::FaxScreenState(DWORD dwLineState, DWORD dwProgress, DWORD dwTotal,
                               CCallScreen::CALL_SCREEN_STATE* pState, LONG* plValue) {
    // The range is tested before the table is read, because the state number comes from the
    // library. A state marked -1 has no counterpart on the screen.
    if (dwLineState >= DWORD(LS_COUNT) || kLineScreenStates[dwLineState] < 0) return FALSE;
    const auto state = CCallScreen::CALL_SCREEN_STATE(kLineScreenStates[dwLineState]);
    LONG lValue = 0;
    // Sending gives a percentage of the total: 300 of 1200 is 25. A total of 0 gives 0 instead of
    // a division by zero. Receiving does not use the total: 40000 units make one round of the
    // display, so 10000 gives 25 and 50000 gives 25 again. The 64-bit product keeps a large count
    // from overflowing when multiplied by 100.
    if (state == CCallScreen::Fax_T_PHASE_C)
        lValue = dwTotal ? LONG(ULONGLONG(dwProgress) * 100 / dwTotal % 101) : 0;
    else if (state == CCallScreen::FaxR__PHASE_C)
        lValue = LONG(ULONGLONG(dwProgress) * 100 / 40000 % 100);
    if (pState) *pState = state;
    if (plValue) *plValue = lValue;
    return TRUE;
}

// ---------------------------------------------------------------------------
// The library's progress

void FaxCallback(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, void* pContext, BYTE* pbStatus) {
    if (pContext && pbStatus) static_cast<CScriptIn*>(pContext)->OnFaxProgress(pbStatus);
}

void CScriptIn::OnFaxProgress(BYTE* pbStatus) {
    ORBFAX_STATUS* ps = reinterpret_cast<ORBFAX_STATUS*>(pbStatus);
    // The remote id is the far end's: only its printable part is used.
    char szRaw[sizeof ps->remoteId + 1] = "";
    // The field may be filled to its last byte without a zero; the extra byte of szRaw, zeroed by
    // its initialiser, ends the text.
    std::memcpy(szRaw, ps->remoteId, sizeof ps->remoteId);
    const CString strRemote = CFaxHeader::CleanStationId(szRaw);
    const DWORD dwState = ps->lineState;
    DebugTrace("FaxCallback( %s, ... ) CSID = '%s', Progress: %d [of %d]",
               dwState < DWORD(LS_COUNT) ? kOrbFaxLineStateNames[dwState] : "?", (const char*)strRemote,
               (int)ps->progressCount, (int)ps->progressTotal);
    CCallScreen::CALL_SCREEN_STATE state = CCallScreen::FaxIn;
    LONG lValue = 0;
    const BOOL fState = FaxScreenState(dwState, ps->progressCount, ps->progressTotal, &state, &lValue);
    const int nPage = int(ps->page);
    // A new page number is reported once. One that first shows up in phase D is held back:
    // m_nLastFaxPage stays as it was, so the next callback in another state reports it.
    if (nPage != m_nLastFaxPage && !(fState && (state == CCallScreen::FaxR__PHASE_D || state == CCallScreen::Fax_T_PHASE_D))) {
        m_nLastFaxPage = nPage;
        // The page count goes into the high word and the current page into the low one: page 2 of
        // 5 is 0x00050002.
        SetCallState(CCallScreen::FaxPage, LONG(DWORD(ps->pages) << 16 | (DWORD(nPage) & 0xFFFF)));
    }
    // The remote id only fills a gap: a name already known is kept, and once an id has been taken
    // later callbacks do not replace it.
    if (m_sCallerName.IsEmpty() && !strRemote.IsEmpty()) {
        m_sCallerName = strRemote;
        if (m_pCallScreen) m_pCallScreen->SetCallerID(m_sCallerID, m_sCallerName);
    }
    if (fState) SetCallState(state, lValue);
    // The flag can be set by another thread, hence the atomic read. The callback only leaves a
    // request in the status record; the library ends the session itself, and the blocked call then
    // returns to the script.
    if (__atomic_load_n(&m_fAbort, __ATOMIC_ACQUIRE)) {
        DebugTrace("FaxCallback() \t ABORT");
        ps->abortRequest = 1;
    }
}

// ---------------------------------------------------------------------------
// Host helpers

void CScriptIn::GetLineFaxConfig(ORBFAX_CONFIG& cfg) {
    CBin bin;
    // An error other than a lost link is not reported. If the property brought nothing, the empty
    // buffer makes an all-zero configuration.
    CheckLink(HostLink()->GetAttnLineProps(AttnName(), LineId(), {{RD_LINE_FAX_CONFIG, &bin}}));
    CopyFaxConfig(bin.GetBuffer(), bin.GetSize(), cfg);
}

void CScriptIn::ClearNewFlags(const char* szMailbox, int nItemType, const CStringArray& ids) {
    if (nItemType != 2) return;
    CHost* pHost = HostLink();
    for (INT_PTR i = 0; i < ids.GetSize(); ++i) {
        LONG lStatus = 0;
        // A message whose status can't be read is skipped and the rest are still handled. The
        // status is read first so that only the one bit changes: 9 becomes 1.
        if (pHost->GetMessageStatus(ids[i], szMailbox, &lStatus) != 0) continue;
        pHost->SetMessageStatus(ids[i], szMailbox, lStatus & ~kStatusNewBit);
    }
}

// ---------------------------------------------------------------------------
// Reception

SState CScriptIn::ReceiveFax() {
    DebugTrace("CScriptIn::ReceiveFax()");
    DebugTrace(kRow);
    // The fax goes to the system's fax mailbox, whichever user the caller had chosen, so the
    // reference is given back here and cleared to prevent a second release.
    if (m_pUser) {
        m_pUser->Release();
        m_pUser = NULL;
    }
    SetCallState(CCallScreen::FaxIn);
    // Passthrough hands the modem to the application; without it the fax library could not drive
    // the line through the comm handle.
    if (m_pCall) m_pCall->SetCallParams(LINEBEARERMODE_PASSTHROUGH, 0, 0);

    char szBuffer[MAX_PATH] = "";
    // The buffer works both ways: it takes the temporary folder in and, when FaxReceive returns 0,
    // holds the path of the received file.
    PutText(szBuffer, sizeof szBuffer, GetTempPath());
    if (FaxReceive(szBuffer) != 0) {
        DebugTrace("CScriptIn::ReceiveFax()\tERROR - failed to recieve");
        return SState();
    }
    const CString strFile = szBuffer;
    DebugTrace("CScriptIn::ReceiveFax()\tsFileName = %s", (const char*)strFile);

    BOOL fSubmitted = FALSE;
    CString strMsg, strMailbox;
    CHost* pHost = NULL;
    // A lost link is caught here and not passed on, because the file already received still has to
    // be dealt with below.
    try {
        pHost = HostLink();
        const ULONGLONG ullNow = GetCurrentFileTime();
        FILETIME ft;
        ft.dwLowDateTime = DWORD(ullNow);
        ft.dwHighDateTime = DWORD(ullNow >> 32);
        DWORD dw = pHost->GetSystemProps({{RD_SYS_FAX_MAILBOX, &strMailbox}});
        // A missing fax mailbox counts as a failure, so no message is created. From here each step
        // runs only while dw is 0, and the first error is the one reported.
        if (dw == 0 && strMailbox.IsEmpty()) dw = DWORD(ERROR_INVALID_PARAMETER);
        if (dw == 0) dw = pHost->CreateMessage(&strMsg);
        if (dw == 0)
            dw = pHost->SetMessageProps(strMsg, {{RD_SUBMIT_TIME, &ft},
                                                 {RD_CALLER_ID, (const char*)m_sCallerID},
                                                 {RD_CALLER_NAME, (const char*)m_sCallerName},
                                                 {RD_MSG_SWITCH_08, LONG(FALSE)},
                                                 {RD_DATA_FILE, (const char*)strFile},
                                                 {RD_MEDIA_TYPE, kMediaFax},
                                                 {RD_RECIPIENT, (const char*)strMailbox}});
        if (dw == 0) dw = pHost->SubmitMessage(strMsg, strMailbox);
        fSubmitted = dw == 0;
        if (!fSubmitted) ReportError(kSource, __LINE__, "SubmitMessage( szMsg, szFaxMailbox )", dw);
    } catch (int) {
        // A null host tells the clean-up below that there is no link left to delete the message
        // through.
        pHost = NULL;
    }
    if (fSubmitted) {
        DebugTrace("CScriptIn::ReceiveFax()\t FAX message submited");
        ::DeleteFile(strFile);
    } else {
        // A message that was created but not submitted would stay behind on the host. The id is
        // empty when creation was never reached or gave none.
        if (pHost && !strMsg.IsEmpty()) pHost->DeleteMessage(strMsg, strMailbox);
        // The fax is not thrown away with its message: the file stays where
        // the library wrote it.
        DebugTrace("CScriptIn::ReceiveFax()\tERROR - fail to submit FAX message; the fax is kept in %s",
                   (const char*)strFile);
    }
    return SState();
}

int CScriptIn::FaxReceive(char* szBuffer) {
    DebugTrace("CScriptIn::FaxReceive()");
    CHost* pHost = HostLink();
    CString strMailbox, strFaxId;
    CheckLink(pHost->GetSystemProps({{RD_SYS_FAX_MAILBOX, &strMailbox}}));
    if (!strMailbox.IsEmpty()) CheckLink(pHost->GetUserProps(strMailbox, {{RD_FAX_ID, &strFaxId}}));
    ORBFAX_CONFIG cfg;
    GetLineFaxConfig(cfg);

    // The folder the library writes into, ending with a separator.
    CString strFolder = szBuffer;
    if (strFolder.IsEmpty()) return 1;
    // ReceivedFilePath compares against this same text and takes what follows it as the bare file
    // name, so the separator has to be part of it.
    if (strFolder.Right(1) != "/") strFolder += "/";
    ORBFAX_RX_BLOCK* pRx = new ORBFAX_RX_BLOCK;
    if (!FillRxBlock(*pRx, strFolder, cfg, strFaxId, this)) {
        delete pRx;
        return 1;
    }
    HANDLE hComm = NULL;
    int nResult = 1;
    int nEvent = 0;
    DWORD dwThrown = 0;
    try {
        hComm = LineCommHandle(m_pLine);
        DebugTrace("CScriptIn::FaxReceive() \t Before call to TapiReceiveFax()");
        const int r = TapiReceiveFax(hComm, reinterpret_cast<BYTE*>(pRx));
        DebugTrace("CScriptIn::FaxReceive() \t TapiReceiveFax() -> %08X", (unsigned)r);
        // Success from the library is not enough: the result becomes 0 only when the block names a
        // regular file directly in the folder.
        if (r == 0) {
            const CString strPath = ReceivedFilePath(*pRx, strFolder);
            if (strPath.IsEmpty()) {
                DebugTrace("CScriptIn::FaxReceive() \t ERROR - the library named no file in %s", (const char*)strFolder);
            } else {
                PutText(szBuffer, MAX_PATH, strPath);
                nResult = 0;
            }
        }
    } catch (int n) {
        // The code is kept and thrown again after the handle and the block are released. Since
        // nEvent 0 stands for no event, eeUser, which is 0, is turned into eeCritical or it would
        // be lost.
        nEvent = n ? n : int(eeCritical);
    } catch (DWORD dw) {
        dwThrown = dw ? dw : DWORD(E_FAIL);
    }
    if (hComm) ::CloseHandle(hComm);
    delete pRx;
    if (nEvent) throw nEvent;
    if (dwThrown) return 1;
    return nResult;
}

// ---------------------------------------------------------------------------
// Fax back

int CScriptIn::SendFaxMenu(int nItemType) {
    CStringArray saNone;
    const CStringArray& items = m_pSendList ? *m_pSendList : saNone;
    DebugTrace("CScriptIn::SendFaxMenu() : nbMsgs = %d ", (int)items.GetSize());
    BOOL fNow = FALSE;
    // Without the capability the question is not asked and the caller goes straight to entering a
    // number. With it, only the key 1 sends now; another key or none leads to the later job.
    if (LineHasCap(LINECAP_SEND_FAX)) {
        PlayPrompts("%A", P_FAX_NOW_OR_LATER);
        fNow = GatherDigits(1) == "1";
    }
    if (fNow) {
        // Played before the switch to passthrough, while the call still carries voice.
        PlayPrompts("%A", P_START_FAX);
        if (m_pCall) m_pCall->SetCallParams(LINEBEARERMODE_PASSTHROUGH, 0, 0);
        SetCallState(CCallScreen::FaxOut);
        const int r = FaxBackNow(nItemType, items);
        if (r != 0) DebugTrace("CScriptIn::SendFaxMenu()\tERROR - the fax was not sent on the call");
        if (m_pCall) m_pCall->SetCallParams(LINEBEARERMODE_VOICE, 0, 0);
        // The result is 0 after a failed attempt too: the failure is only traced, and the caller
        // of this method is told that the call has been used for the fax.
        return 0;
    }
    CString strNumber = EnterNumber();
    if (!strNumber.IsEmpty()) {
        DWORD r = PrepareFaxBackJob(strNumber, nItemType, items);
        PlayPrompts("%A", r == 0 ? P_FAXBACK_ACCEPTED : P_FAXBACK_REFUSED);
    }
    return 1;
}

int CScriptIn::FaxBackNow(int nItemType, const CStringArray& ids) {
    DebugTrace("CScriptIn::FaxBackNow()");
    CStringArray files;
    GetDocFiles(m_strUserName, nItemType, ids, files);
    // Returns before anything is allocated; documents without a file count as nothing to send.
    if (files.GetSize() == 0) return 0;

    int nResult = 1;
    int nEvent = 0;
    HANDLE hComm = NULL;
    CFaxHeader* pHeader = NULL;
    ORBFAX_TX_BLOCK* pTx = new ORBFAX_TX_BLOCK;
    try {
        pHeader = new CFaxHeader(HostLink(), NULL, m_strUserName);
        ORBFAX_CONFIG cfg;
        GetLineFaxConfig(cfg);
        // No cover page goes with a fax sent on the call.
        if (FillTxBlock(*pTx, "", FALSE, cfg, ORBFAX_COVER_NONE, pHeader->m_strFaxId, pHeader->HeaderRecord(), this)) {
            hComm = LineCommHandle(m_pLine);
            DebugTrace("CScriptIn::FaxBackNow() \t Before call to TapiSendFaxMultiFiles()");
            const int r = TapiSendFaxMultiFiles(hComm, reinterpret_cast<BYTE*>(pTx), &files);
            DebugTrace("CScriptIn::FaxBackNow() \t TapiSendFaxMultiFiles() -> %08X", (unsigned)r);
            if (r == 0) {
                nResult = 0;
                // Done only after the library reports success, so fax messages that were not sent
                // stay new.
                ClearNewFlags(m_strUserName, nItemType, ids);
            }
        }
    } catch (int n) {
        nEvent = n ? n : int(eeCritical);
    } catch (DWORD) {
        nResult = 1;
    }
    if (hComm) ::CloseHandle(hComm);
    DeleteFiles(files);
    delete pHeader;
    delete pTx;
    if (nEvent) throw nEvent;
    return nResult;
}

// ---------------------------------------------------------------------------
// The outbound fax job

DWORD CScriptOut::FaxSend() {
    DebugTrace("CScriptOut::FaxSend()");
    CHost* pHost = HostLink();
    CStringArray files;
    CString strMailbox, strIds;
    LONG lItemType = 0;
    CStringArray ids;
    BOOL fFaxBack = FALSE;
    DWORD dwResult = 1;
    int nEvent = 0;
    DWORD dwThrown = 0;
    CFaxHeader* pHeader = NULL;
    ORBFAX_TX_BLOCK* pTx = new ORBFAX_TX_BLOCK;
    try {
        pHeader = new CFaxHeader(pHost, m_sJob, NULL);
        CString strMsg;
        const DWORD dwMsg = pHost->GetJobMessage(m_sJob, &strMsg);
        CheckLink(dwMsg);
        int nPages = 0;
        // A job with a message sends that message's file. One without is a fax-back job, whose
        // items are listed in the job's own properties and belong to the sender's mailbox.
        if (dwMsg == 0 && !strMsg.IsEmpty()) {
            CString strFile;
            DWORD dw = pHost->GetMessageProps(strMsg, {{RD_DATA_FILE, &strFile}});
            CheckLink(dw);
            if (!strFile.IsEmpty()) {
                files.Add(strFile);
                const int n = GetDcxPageCount(strFile);
                // A file whose pages can't be counted adds nothing to the total but is still sent.
                // Files of 2 and 3 pages with one unreadable between them give 5.
                if (n >= 1) nPages = n;
            }
        } else {
            fFaxBack = TRUE;
            DWORD dw = pHost->GetJobProps(m_sJob, {{RD_SENDER_NAME, &strMailbox},
                                                   {RD_JOB_ITEM_TYPE, &lItemType},
                                                   {RD_JOB_ITEM_IDS, &strIds}});
            CheckLink(dw);
            if (dw) {
                ReportError(kSource, __LINE__, "GetJobProps( m_sJob, RD_SENDER_NAME, RD_JOB_ITEM_TYPE, ... )", dw);
                throw dw;
            }
            Str2Array(strIds, ids);
            GetDocFiles(strMailbox, int(lItemType), ids, files);
            for (INT_PTR i = 0; i < files.GetSize(); ++i) {
                const int n = GetDcxPageCount(files[i]);
                if (n >= 1) nPages += n;
            }
        }
        // A fax with nothing to send is no success.
        if (files.GetSize() == 0) {
            ReportError(kSource, __LINE__, "files.GetSize() > 0", DWORD(ERROR_FILE_NOT_FOUND));
            throw DWORD(ERROR_FILE_NOT_FOUND);
        }
        const CString strCover = pHeader->BuildCoverPage(nPages);
        // Placed first so that it is sent first, and in the same list so that it is deleted with
        // the others. The pages were counted before, so the number given to the cover leaves out
        // the cover itself.
        if (!strCover.IsEmpty()) files.InsertAt(0, strCover);

        const CString strDialable = GetDialable(m_sCallerID);
        ORBFAX_CONFIG cfg;
        GetLineFaxConfig(cfg);
        // The library is told of a cover page only when one goes first.
        const DWORD dwCover = strCover.IsEmpty() ? ORBFAX_COVER_NONE : ORBFAX_COVER_FIRST;
        if (!FillTxBlock(*pTx, strDialable, TRUE, cfg, dwCover, pHeader->m_strFaxId, pHeader->HeaderRecord(), this)) {
            ReportError(kSource, __LINE__, "FillTxBlock( szDialable )", DWORD(ERROR_INVALID_PARAMETER));
            throw DWORD(ERROR_INVALID_PARAMETER);
        }
        // The call is made last: a missing file or a number that does not fit ends the job before
        // anything is dialled.
        DWORD dw = MakePassThroughCall(strDialable, m_sCallerID, CALLTYPE_FAX);
        if (dw) {
            ReportError(kSource, __LINE__, "MakePassThroughCall( szDialable, m_sCallerID, CALLTYPE_FAX )", dw);
            throw dw;
        }
        m_hComm = LineCommHandle(m_pLine);
        // An abort or a service stop that arrived during dialling is caught here, before the
        // library call that blocks until the fax is over.
        if (__atomic_load_n(&m_fAbort, __ATOMIC_ACQUIRE)) throw int(eeUser);
        if (m_fServiceStop) throw int(eeCritical);
        DebugTrace("CScriptIn::FaxSend() \t Before call to TapiSendFaxMultiFiles();");
        const int r = TapiSendFaxMultiFiles(m_hComm, reinterpret_cast<BYTE*>(pTx), &files);
        DebugTrace("CScriptIn::FaxSend() \t TapiSendFaxMultiFiles() -> %08X", (unsigned)r);
        // Keeps the library's own code, since the return value only tells success (0) from failure
        // (1).
        m_dwSendResult = DWORD(r);
        if (r == 0) {
            dwResult = 0;
            if (fFaxBack) ClearNewFlags(strMailbox, int(lItemType), ids);
        } else if (m_dwSendResult == kResultAborted) {
            // The library's failures never read as an abort from the screen.
            m_dwSendResult = FAXE_INTERNAL;
        }
    } catch (int n) {
        nEvent = n ? n : int(eeCritical);
    } catch (DWORD dw) {
        dwThrown = dw ? dw : DWORD(E_FAIL);
    }
    if (m_hComm) {
        ::CloseHandle(m_hComm);
        m_hComm = NULL;
    }
    DeleteFiles(files);
    delete pHeader;
    delete pTx;
    // At most one of the two is set. They are thrown only now, when the handle, the files and the
    // blocks have been released.
    if (nEvent) throw nEvent;
    if (dwThrown) throw dwThrown;
    return dwResult;
}

// ---------------------------------------------------------------------------
// The comm handle is asked for once, into room enough for the answer: a
// handle handed out into a buffer too small for it would be closed again at
// once, and closing a modem's handle drops its DTR, which hangs up a call
// already given to the modem.
#include "../Util/tapi/TapiDll.h"

namespace {

DWORD LineCommId(CDynamicLine* pLine) {
    // Each failure sets the last error before returning -1, because LineCommHandle reads it to
    // learn the reason.
    if (!pLine || !pLine->m_hLine) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return DWORD(-1);
    }
    alignas(8) BYTE buf[1024] = {};
    VARSTRING* pvs = reinterpret_cast<VARSTRING*>(buf);
    // TAPI requires the caller to state the size of the buffer before the call; the answer is
    // written behind the fixed part of the structure.
    pvs->dwTotalSize = sizeof buf;
    const LONG l = lineGetID(pLine->m_hLine, 0, 0, LINECALLSELECT_LINE, pvs, "comm/datamodem");
    // The four bytes of the handle must lie inside the buffer and behind the structure's fixed
    // part: with 1024 bytes the offset may be at most 1020. A zero return from lineGetID does not
    // prove this by itself.
    if (l != 0 || pvs->dwStringSize < sizeof(DWORD) || pvs->dwStringOffset > sizeof buf - sizeof(DWORD) ||
        pvs->dwStringOffset < sizeof(VARSTRING)) {
        DebugTrace("CScriptIn::FaxComm()\tERROR - no comm handle (0x%lX)", (unsigned long)l);
        ::SetLastError(l ? DWORD(l) : DWORD(ERROR_INVALID_HANDLE));
        return DWORD(-1);
    }
    DWORD dw = 0;
    // Copied, not read through a pointer, as the offset need not be aligned. The device name that
    // follows the handle in this class's answer is not used.
    std::memcpy(&dw, buf + pvs->dwStringOffset, sizeof dw);
    return dw;
}

}  // namespace
