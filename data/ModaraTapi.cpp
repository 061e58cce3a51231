// The data program's TAPI line layer: one session, at most one data call,
// the call's comm handle handed to the connection controller. Traces go to
// the debugger output.
#include "ModaraTapi.h"

#include "Controller.h"
#include "DataStrings.h"

#include <afxwin.h>

#include "winbase_comm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Shared state of the whole layer. lineCallbackFunc writes to it while the wait loops further down
// poll it. TAPI delivers the callback through the message queue of the thread that called
// lineInitialize, so both sides run on that one thread and no lock is needed. The price is that a
// wait which does not pump messages would never see its answer.
ModaraTapiState g_Tapi;
// Optional hook; null means nobody listens. OnCallState calls it once the new state is stored but
// before acting on it.
void (*g_pfnTapiCallStateChanged)() = nullptr;

namespace {

// Stands in for the source name in TraceLineError's text.
const char kSource[] = "ModaraTapi";

// --- Trace -------------------------------------------------------------------

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer, so longer text is cut. A text that already ends in a newline goes
// out as it is, others get CR LF added.
void Trace(const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') {
        // Makes room for CR, LF and the terminator. A text cut at 1023 characters keeps its first
        // 1021, and the three bytes then fill the 1024-byte buffer exactly.
        if (n + 3 > sizeof text) n = sizeof text - 3;
        std::memcpy(text + n, "\r\n", 3);
    }
    OutputDebugString(text);
}

#define LINEERR_NAME(name, value) "LINEERR_" #name,
// Names and values are expanded from the same list, so index i in one table belongs to index i in
// the other. Both must keep using that one list.
const char* const kLineErrNames[] = {NTX_TAPI_LINEERRORS(LINEERR_NAME)};
#undef LINEERR_NAME
#define LINEERR_VALUE(name, value) static_cast<DWORD>(value),
const DWORD kLineErrValues[] = {NTX_TAPI_LINEERRORS(LINEERR_VALUE)};
#undef LINEERR_VALUE

// Looks a code up without its top bit, which TAPI sets on its error codes. 0x80000005, for
// instance, is searched as 5. Number 4 has a text of its own, and whatever finds no row is shown
// as the full code in hex.
std::string LineErrorName(LONG code) {
    DWORD low = static_cast<DWORD>(code) & 0x7FFFFFFF;
    if (low == 4) return "LINEERR Unused constant, ERROR!!";
    if (low >= 1 && low <= 86) {
        for (size_t i = 0; i < sizeof kLineErrValues / sizeof kLineErrValues[0]; ++i)
            if ((kLineErrValues[i] & 0x7FFFFFFF) == low) return kLineErrNames[i];
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unknown TAPI line error code: %lx", static_cast<unsigned long>(code));
    return buf;
}

// The caller passes its own __LINE__, so the trace points to the failing call and not to this
// helper.
void TraceLineError(const char* prefix, LONG code, int line) {
    Trace("%sTapi Line Error: \"%s\" in File \"%s\", Line %d\r\n", prefix, LineErrorName(code).c_str(), kSource,
          line);
}

// Indexed directly by the message number, so the order must follow the TAPI values, from
// LINE_ADDRESSSTATE as 0 to PHONE_CREATE as 20. LINE_REPLY, for example, is 12.
const char* const kMessageNames[] = {
    "LINE_ADDRESSSTATE", "LINE_CALLINFO",     "LINE_CALLSTATE",  "LINE_CLOSE",       "LINE_DEVSPECIFIC",
    "LINE_DEVSPECIFICFEATURE", "LINE_GATHERDIGITS", "LINE_GENERATE", "LINE_LINEDEVSTATE", "LINE_MONITORDIGITS",
    "LINE_MONITORMEDIA", "LINE_MONITORTONE",  "LINE_REPLY",      "LINE_REQUEST",     "PHONE_BUTTON",
    "PHONE_CLOSE",       "PHONE_DEVSPECIFIC", "PHONE_REPLY",     "PHONE_STATE",      "LINE_CREATE",
    "PHONE_CREATE",
};

// Compares the whole value, not single bits, so a combination of states yields the fallback text.
const char* CallStateName(DWORD state) {
    struct {
        DWORD v;
        const char* n;
    } names[] = {
        {LINECALLSTATE_IDLE, "IDLE"},           {LINECALLSTATE_OFFERING, "OFFERING"},
        {LINECALLSTATE_ACCEPTED, "ACCEPTED"},   {LINECALLSTATE_DIALTONE, "DIALTONE"},
        {LINECALLSTATE_DIALING, "DIALING"},     {LINECALLSTATE_RINGBACK, "RINGBACK"},
        {LINECALLSTATE_BUSY, "BUSY"},           {LINECALLSTATE_SPECIALINFO, "SPECIALINFO"},
        {LINECALLSTATE_CONNECTED, "CONNECTED"}, {LINECALLSTATE_PROCEEDING, "PROCEEDING"},
        {LINECALLSTATE_ONHOLD, "ONHOLD"},       {LINECALLSTATE_DISCONNECTED, "DISCONNECTED"},
        {LINECALLSTATE_UNKNOWN, "UNKNOWN"},
    };
    for (auto& n : names)
        if (n.v == state) return n.n;
    return "Unknown flags";
}

// Only writes the log line; the handling of the message is in lineCallbackFunc.
void TraceCallback(DWORD dwMessage, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    (void)p3;
    // Keeps an unknown message number from reading past the end of kMessageNames.
    if (dwMessage >= sizeof kMessageNames / sizeof kMessageNames[0]) {
        Trace("lineCallback: Unknown dwMsg '%lx'", static_cast<unsigned long>(dwMessage));
        return;
    }
    char detail[256] = "";
    switch (dwMessage) {
    case LINE_REPLY:
        // The result arrives in a pointer-sized parameter. The cast back to LONG restores the sign
        // of an error code when pointers are 64 bits wide.
        if (static_cast<LONG>(p2) == 0)
            std::snprintf(detail, sizeof detail, "Request ID: %lu; Successful reply!", static_cast<unsigned long>(p1));
        else
            std::snprintf(detail, sizeof detail, "Request ID: %lu; UnSuccessful reply; %s",
                          static_cast<unsigned long>(p1), LineErrorName(static_cast<LONG>(p2)).c_str());
        break;
    case LINE_CREATE:
        std::snprintf(detail, sizeof detail, "New Line Device ID '%lu'", static_cast<unsigned long>(p1));
        break;
    case LINE_MONITORTONE:
        std::snprintf(detail, sizeof detail, "AppSpecific tone '%lu'", static_cast<unsigned long>(p1));
        break;
    case LINE_CALLSTATE: std::snprintf(detail, sizeof detail, "%s", CallStateName(static_cast<DWORD>(p1))); break;
    case LINE_LINEDEVSTATE:
        if (p1 == LINEDEVSTATE_RINGING)
            std::snprintf(detail, sizeof detail, "RINGING; Ring Mode: %lx, Ring Count: %lu",
                          static_cast<unsigned long>(p2), static_cast<unsigned long>(p3));
        break;
    default: break;
    }
    Trace("lineCallback: %s; %s", kMessageNames[dwMessage], detail);
}

// --- Message boxes and pumps ------------------------------------------------

int Box(const char* text, const char* caption, UINT type) {
    // Before the main window exists, or after it is gone, the box has no owner.
    CWnd* main = AfxGetMainWnd();
    return ::MessageBox(main ? main->GetSafeHwnd() : NULL, text, caption, type);
}

// Dispatches what waits in this thread's queue; then sleeps until more comes
// or `ms` pass.
void PumpOnce(DWORD ms) {
    MSG msg;
    bool any = false;
    while (PeekMessage(&msg, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        any = true;
    }
    // The sleep is skipped when something was dispatched, because one of those messages may have
    // been the callback the caller waits for. It should test its condition again at once.
    if (!any) MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
}

// Waits for a call state: 0 reached, 1 the call went away, 2 timed out.
int WaitForCallState(DWORD wanted) {
    // Polls the state that OnCallState stores. The state is tested before bCallInProgress, so a
    // wanted state that has arrived counts as reached even if the call has ended in the meantime.
    DWORD start = GetTickCount();
    for (;;) {
        if (g_Tapi.dwCurrentCallState == wanted) return 0;
        if (!g_Tapi.bCallInProgress) return 1;
        // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
        // 0x00000010 gives 32 ms. The limit is 30 seconds.
        if (GetTickCount() - start >= 30000) return 2;
        PumpOnce(20);
    }
}

// --- Variable-size structures ----------------------------------------------

// A block of at least `first` bytes whose first DWORD is its total size,
// grown until the function's needed size fits. The function is repeated
// while CheckLineResult asks. Returns the last result.
template <class T, class F>
LONG Fill(T*& block, DWORD first, F call, const char* name) {
    // A block left from an earlier call is used again with the size it already has; `first` counts
    // only when there is none. On an error from the function the block stays allocated and the
    // caller must free it, while after a failed allocation it is null.
    if (!block) {
        block = static_cast<T*>(std::calloc(1, first));
        if (!block) {
            Trace("LocalAlloc failed: ");
            Box("Out of Memory error, canceling action.", "Error", MB_OK | MB_ICONERROR);
            return LINEERR_NOMEM;
        }
        // TAPI takes the room it may fill from dwTotalSize, so it must be set before each first
        // use of a new block.
        block->dwTotalSize = first;
    }
    for (;;) {
        LONG r;
        // Repeats only while the user chooses Retry in CheckLineResult; any other error leaves the
        // loop.
        do {
            r = call(block);
        } while (r != 0 && CheckLineResult(r));
        if (r != 0) {
            TraceLineError(name, r, __LINE__);
            return r;
        }
        // TAPI can report success and still have left data out for lack of room; dwNeededSize
        // shows it. With 1276 bytes given and 1500 needed, the block is replaced by one of 1500
        // and the function is called again.
        if (block->dwNeededSize <= block->dwTotalSize) return 0;
        // Read before the free below, since the value lies inside the block.
        DWORD need = block->dwNeededSize;
        Trace("Reallocating structure\n");
        std::free(block);
        block = static_cast<T*>(std::calloc(1, need));
        if (!block) {
            Trace("LocalAlloc failed: ");
            Box("Out of Memory error, canceling action.", "Error", MB_OK | MB_ICONERROR);
            return LINEERR_NOMEM;
        }
        block->dwTotalSize = need;
    }
}

template <class T>
void FreeBlock(T*& block) {
    // Resetting the pointer matters: Fill takes a non-null pointer as a usable block.
    std::free(block);
    block = nullptr;
}

// Returns a block the caller must release with FreeBlock, or null on failure. The session must be
// running, since hLineApp is passed on.
LINEDEVCAPS* GetDevCaps(DWORD device, DWORD version) {
    LINEDEVCAPS* caps = nullptr;
    LONG r = Fill(caps, 1276,
                  [&](LINEDEVCAPS* c) { return lineGetDevCaps(g_Tapi.hLineApp, device, version, 0, c); },
                  "lineGetDevCaps unhandled error: ");
    if (r != 0) FreeBlock(caps);
    return caps;
}

// Reads a string that TAPI stored behind a structure, given by its offset from the start of that
// structure. The result points into one buffer per thread and holds only until the next call, so
// callers copy it first.
const char* StringAt(const void* block, DWORD offset, DWORD size) {
    static thread_local std::string s;
    if (!size) return "";
    const char* p = static_cast<const char*>(block) + offset;
    // The stored size may or may not include a terminator. strnlen stops at whichever comes first,
    // the zero or the size.
    s.assign(p, strnlen(p, size));
    return s.c_str();
}

// Kept between calls and managed by BuildCallParams, which replaces it only when a longer number
// needs more room.
LINECALLPARAMS* g_pCallParams = nullptr;
DWORD g_nCallParamsSize = 0;
// Filled by DropDataCall and released at the end of a completed drop.
LINECALLSTATUS* g_pCallStatus = nullptr;

// The pause-character table.
struct PauseRow {
    // The reply code with which a line refuses `character` in a number.
    LONG error;
    // The device flag that says the line handles this character itself. Zero means there is no
    // such flag, so the program must always pause there.
    DWORD capability;
    char character;
    // What the user is told to wait for before dialing goes on.
    const char* text;
};
// W and w share one error and one capability, so DialCall adds or omits both together.
const PauseRow kPauseRows[] = {
    {LINEERR_DIALBILLING, LINEDEVCAPFLAGS_DIALBILLING, '$', "Wait for the credit card bong tone"},
    {LINEERR_DIALDIALTONE, LINEDEVCAPFLAGS_DIALDIALTONE, 'W', "Wait for the second dial tone"},
    {LINEERR_DIALDIALTONE, LINEDEVCAPFLAGS_DIALDIALTONE, 'w', "Wait for the second dial tone"},
    {LINEERR_DIALQUIET, LINEDEVCAPFLAGS_DIALQUIET, '@', "Wait for the remote end to answer"},
    {LINEERR_DIALPROMPT, 0, '?', "Press OK when you are ready to continue dialing"},
};

// Goes through CheckLineResult for its message about missing devices. The answer is ignored,
// because nothing it does can produce a line for the current attempt.
BOOL RequireLines() {
    if (g_Tapi.dwNumDevs == 0) {
        CheckLineResult(LINEERR_NODEVICE);
        return FALSE;
    }
    return TRUE;
}

// Opens the selected line for a call placed (NONE) or awaited (OWNER).
BOOL OpenSelectedLine(DWORD privileges, LINEDEVCAPS** capsOut) {
    // The layer holds one line handle and one call handle, so a second call would overwrite those
    // of the first.
    if (g_Tapi.bCallInProgress) {
        Trace("A call is already being handled\n");
        return FALSE;
    }
    // Must come before RequireLines, because lineInitialize is what fills in dwNumDevs.
    if (!StartTapi()) return FALSE;
    if (!RequireLines()) return FALSE;
    // The selection is an index into the list built by ListDataLines. It is checked here because
    // the list may be empty or shorter than when the choice was made.
    if (g_Tapi.nLineCount <= 0 || g_Tapi.nSelectedLine < 0 || g_Tapi.nSelectedLine >= g_Tapi.nLineCount) return FALSE;
    const TapiLineEntry& e = g_Tapi.lines[g_Tapi.nSelectedLine];
    LINEDEVCAPS* caps = GetDevCaps(e.dwDeviceID, e.dwAPIVersion);
    if (!caps) return FALSE;
    LONG r;
    do {
        r = lineOpen(g_Tapi.hLineApp, e.dwDeviceID, &g_Tapi.hLine, e.dwAPIVersion, 0, 0, privileges,
                     LINEMEDIAMODE_DATAMODEM, nullptr);
        // A line in use ends the attempt quietly, with a trace and no message box.
        if (r == LINEERR_ALLOCATED) {
            Trace("Line is already in use by a non-TAPI app or another Service Provider.\n");
            FreeBlock(caps);
            return FALSE;
        }
    } while (r != 0 && CheckLineResult(r));
    if (r != 0) {
        TraceLineError("lineOpen unhandled error: ", r, __LINE__);
        FreeBlock(caps);
        return FALSE;
    }
    // Asks TAPI to report state changes of the line and its addresses. The LINE_LINEDEVSTATE
    // branch of lineCallbackFunc, which drops the call when the line is lost, depends on these
    // reports.
    lineSetStatusMessages(g_Tapi.hLine, 0x00BFFFFF, 0x000001FF);
    LINEADDRESSSTATUS* status = nullptr;
    r = Fill(status, 1088, [&](LINEADDRESSSTATUS* s) { return lineGetAddressStatus(g_Tapi.hLine, 0, s); },
             "lineGetAddressStatus unhandled error: ");
    // The status block is looked at only if Fill succeeded; after a failed allocation it would be
    // null.
    bool canCall = r == 0 && (status->dwAddressFeatures & LINEADDRFEATURE_MAKECALL);
    FreeBlock(status);
    if (!canCall) {
        Trace("This line is not available to place a call.\n");
        // The line is closed by hand here. bCallInProgress is not set yet, so DropDataCall would
        // return before reaching its own lineClose.
        lineClose(g_Tapi.hLine);
        g_Tapi.hLine = 0;
        FreeBlock(caps);
        return FALSE;
    }
    // From this point DropDataCall is responsible for closing the line. Device and version are
    // copied, so later steps do not depend on the selection staying the same.
    g_Tapi.bCallInProgress = TRUE;
    g_Tapi.dwCallDeviceID = e.dwDeviceID;
    g_Tapi.dwCallAPIVersion = e.dwAPIVersion;
    // On success the caller owns the block and must free it. On failure *capsOut is left
    // untouched.
    if (capsOut)
        *capsOut = caps;
    else
        FreeBlock(caps);
    return TRUE;
}

// lineTranslateAddress of `number` on `device`: the dialable string, and
// the displayable one into the state.
BOOL Translate(DWORD device, DWORD version, LPCSTR number, std::string* dialable) {
    // Needs a running session. Only the dialable result is optional; the displayable number is
    // always written to the state on success.
    LINETRANSLATEOUTPUT* out = nullptr;
    // The second pass exists for one case: corrupt telephony settings. The first failure opens the
    // dialing properties so the user can repair them, and a second one fails like any other error.
    for (int pass = 0; pass < 2; ++pass) {
        LONG r;
        do {
            r = Fill(out, 1064,
                     [&](LINETRANSLATEOUTPUT* o) {
                         return lineTranslateAddress(g_Tapi.hLineApp, device, version, number, 0,
                                                     LINETRANSLATEOPTION_CANCELCALLWAITING, o);
                     },
                     "lineTranslateOutput unhandled error: ");
        } while (false);
        if (r == LINEERR_INIFILECORRUPT && pass == 0) {
            CWnd* main = AfxGetMainWnd();
            lineTranslateDialog(g_Tapi.hLineApp, device, version, main ? main->GetSafeHwnd() : NULL, number);
            continue;
        }
        if (r != 0) {
            FreeBlock(out);
            return FALSE;
        }
        break;
    }
    if (!out) return FALSE;
    // Copied out before StringAt is called again below, which would overwrite its buffer. snprintf
    // cuts a text too long for the field.
    std::snprintf(g_Tapi.szDisplayableNumber, sizeof g_Tapi.szDisplayableNumber, "%s",
                  StringAt(out, out->dwDisplayableStringOffset, out->dwDisplayableStringSize));
    if (dialable) *dialable = StringAt(out, out->dwDialableStringOffset, out->dwDialableStringSize);
    FreeBlock(out);
    return TRUE;
}

// The call parameters with the displayable number after the fixed part.
LINECALLPARAMS* BuildCallParams(const char* displayable) {
    // Size needed: the fixed part, the text and its terminator. An 8-character number takes 9
    // bytes beyond the structure. The returned block belongs to g_pCallParams, so callers must not
    // free it.
    size_t len = std::strlen(displayable);
    DWORD fixed = sizeof(LINECALLPARAMS);
    DWORD total = static_cast<DWORD>(fixed + len + 1);
    if (!g_pCallParams || g_nCallParamsSize < total) {
        std::free(g_pCallParams);
        g_pCallParams = static_cast<LINECALLPARAMS*>(std::calloc(1, total));
        g_nCallParamsSize = g_pCallParams ? total : 0;
        if (!g_pCallParams) return nullptr;
    } else {
        // Clears the whole old block, not just the new size, so nothing of an earlier, longer
        // number remains behind the new one.
        std::memset(g_pCallParams, 0, g_nCallParamsSize);
    }
    LINECALLPARAMS* p = g_pCallParams;
    // States the size used for this number, which may be less than what is allocated.
    p->dwTotalSize = total;
    // Voice bearer with data modem media is the combination ListDataLines requires of a line.
    p->dwBearerMode = LINEBEARERMODE_VOICE;
    p->dwMinRate = 0;
    p->dwMaxRate = 0;
    p->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    // Asks for the call to be placed only from an idle call appearance, so that an existing call
    // is not disturbed.
    p->dwCallParamFlags = LINECALLPARAMFLAGS_IDLE;
    p->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    p->dwAddressID = 0;
    p->dwDisplayableAddressSize = static_cast<DWORD>(len + 1);
    // Offsets count from the start of the structure, so the text begins right after the fixed
    // part.
    p->dwDisplayableAddressOffset = fixed;
    std::memcpy(reinterpret_cast<char*>(p) + fixed, displayable, len + 1);
    return p;
}

void CloseCommHandle() {
    // May be called repeatedly; clearing the field prevents a second close of the same handle.
    if (g_Tapi.hComm) {
        CloseHandle(g_Tapi.hComm);
        g_Tapi.hComm = NULL;
    }
}

// The call is connected: its comm handle goes to the controller.
void OnConnected() {
    // VARSTRING is a header followed by its data, so the buffer needs DWORD alignment and room for
    // both.
    alignas(4) unsigned char buf[1048] = {};
    auto* vs = reinterpret_cast<VARSTRING*>(buf);
    vs->dwTotalSize = sizeof buf;
    LONG r;
    do {
        // LINECALLSELECT_CALL selects by call handle, which is why line and address are passed as
        // 0.
        r = lineGetID(0, 0, g_Tapi.hCall, LINECALLSELECT_CALL, vs, "comm/datamodem");
    } while (r != 0 && CheckLineResult(r));
    Trace("Connected!  Starting communications!\n");
    HANDLE h = NULL;
    // The size and offset come from the driver, so they are checked before the handle is read from
    // the buffer.
    if (r == 0 && vs->dwStringSize >= sizeof(DWORD) && vs->dwStringOffset + sizeof(DWORD) <= sizeof buf) {
        DWORD v;
        // The handle is read as a 32-bit value and then widened, which fits because Windows
        // handles carry only 32 significant bits. memcpy avoids relying on the alignment of the
        // offset.
        std::memcpy(&v, buf + vs->dwStringOffset, sizeof v);
        h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
    } else if (r != 0) {
        TraceLineError("lineGetID: ", r, __LINE__);
    }
    // A connection without a usable handle cannot carry data, so the call is ended.
    if (!h) {
        CloseCommHandle();
        DropDataCall();
        return;
    }
    // An older handle must be closed before the field is overwritten, or it would be lost.
    CloseCommHandle();
    g_Tapi.hComm = h;
    g_Tapi.bConnected = TRUE;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Takes over the speed the modem driver has set on the handle, before the controller is told
    // to reconnect and apply its settings. If the state cannot be read, the previous speed stays.
    if (GetCommState(h, &dcb) && dcb.BaudRate > 0) g_Controller.m_nBaud = static_cast<int>(dcb.BaudRate);
    g_Controller.Reconnect();
    g_Controller.ApplyPortSettings();
    g_Controller.SetFlowControl(g_Controller.m_nFlowControl);
}

void OnCallState(DWORD hDevice, DWORD_PTR state, DWORD_PTR detail, DWORD_PTR privilege) {
    // An incoming call is first seen here, so its handle is adopted before the comparison below.
    // For an outgoing call lineMakeCall supplies the handle.
    if (state == LINECALLSTATE_OFFERING) g_Tapi.hCall = hDevice;
    if (hDevice != g_Tapi.hCall) {
        Trace("LINE_CALLSTATE: Unknown device ID '%lu'.", static_cast<unsigned long>(hDevice));
        return;
    }
    // Stored before the privilege checks, since WaitForCallState polls this field and must see the
    // change even when the branches below return early.
    g_Tapi.dwCurrentCallState = static_cast<DWORD>(state);
    // Monitor rights allow watching a call but not controlling it, so it is of no use here.
    if (privilege == LINECALLPRIVILEGE_MONITOR) {
        Trace("line given monitor privilege; closing\n");
        DropDataCall();
        return;
    }
    if (privilege == LINECALLPRIVILEGE_OWNER) {
        // Owner privilege and 0, which means the privilege is unchanged, both go on to the state
        // handling.
        Trace("line has owner privilege; continuing\n");
    } else if (privilege != 0) {
        Trace("Unknown LINECALLPRIVILEGE message: closing\n");
        DropDataCall();
        return;
    }
    // These two must be set before the hook runs, and the hook must run before the switch:
    // DropDataCall sets both back to 0.
    g_Tapi.dwLastCallState = static_cast<DWORD>(state);
    g_Tapi.dwLastStateParam = static_cast<DWORD>(detail);
    if (g_pfnTapiCallStateChanged) g_pfnTapiCallStateChanged();
    switch (state) {
    // Also reached as the effect of our own lineDrop. The nested DropDataCall then stops at
    // bStoppingCall, and the outer one, waiting for IDLE, completes the work.
    case LINECALLSTATE_IDLE:
        Trace("Line idle\n");
        DropDataCall();
        break;
    case LINECALLSTATE_BUSY:
        Trace("Line busy\n");
        DropDataCall();
        break;
    case LINECALLSTATE_SPECIALINFO:
        Trace("Special Info, probably couldn't dial number\n");
        DropDataCall();
        break;
    case LINECALLSTATE_OFFERING:
        Trace("Arriving Call\n");
        // Only accepts the call. Data starts later, when the CONNECTED state arrives and
        // OnConnected runs.
        AnswerDataCall();
        break;
    case LINECALLSTATE_DIALTONE: Trace("Dial Tone\n"); break;
    case LINECALLSTATE_DIALING: Trace("Dialing\n"); break;
    case LINECALLSTATE_RINGBACK: Trace("Ringing\n"); break;
    case LINECALLSTATE_PROCEEDING: Trace("Proceeding\n"); break;
    case LINECALLSTATE_DISCONNECTED:
        Trace("Remote party disconnected call\n");
        g_Tapi.bConnected = FALSE;
        if (detail == LINEDISCONNECTMODE_NOANSWER) g_Tapi.bNoAnswer = TRUE;
        DropDataCall();
        break;
    case LINECALLSTATE_CONNECTED: OnConnected(); break;
    default: Trace("Unhandled LINECALLSTATE message\n"); break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

BOOL CheckLineResult(LONG code) {
    // The return value means "try again". For a non-zero code it is TRUE only when the user
    // presses Retry on LINEERR_RESOURCEUNAVAIL, so callers can loop on `r != 0 &&
    // CheckLineResult(r)`. Codes without a branch return FALSE and show nothing.
    if (code == 0) return TRUE;
    if (code == LINEERR_INIFILECORRUPT) {
        Box("Configuration information relating to Telephony services appears to be corrupt.\n"
            "Use the Control Panel to check the configuration for your telephone devices.",
            "Warning", MB_OK | MB_ICONWARNING);
    } else if (code == LINEERR_NODEVICE) {
        if (Box("There are no devices configured for Telephony use.  Would you like to run the Modem Control "
                "Panel to add a modem driver?",
                "Warning", MB_YESNO | MB_ICONWARNING) == IDYES) {
            // There is no modem control panel here.
            Trace("Unable to LaunchModemControlPanelAdd: ");
            Box("Unable to launch the Modem Control Panel", "Warning", MB_OK | MB_ICONWARNING);
        }
    } else if (code == LINEERR_NODRIVER) {
        Box("One of the components of the Telephony device driver is missing.\n"
            "Use the Control Panel to set up the driver properly.",
            "Warning", MB_OK | MB_ICONWARNING);
    } else if (code == LINEERR_NOMEM) {
        Box("Out of Memory error, canceling action.", "Error", MB_OK | MB_ICONERROR);
    } else if (code == LINEERR_OPERATIONFAILED) {
        Box("TAPI Operation Failed for unknown reasons.", "Error", MB_OK | MB_ICONERROR);
    } else if (code == LINEERR_RESOURCEUNAVAIL) {
        return Box("A Telephony resource is temporarily unavaiable.  This could mean a short wait is necessary or "
                   "that a non-TAPI application is using the line Device.",
                   "Warning", MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
    } else if (code == LINEERR_REINIT) {
        // TAPI wants its clients to let go, so the whole session ends here. The caller gets FALSE
        // and must not go on using its handles.
        StopTapi();
    } else if (code == LINEERR_NOMULTIPLEINSTANCE) {
        Box("You have two copies of the same Telephony driver installed.\n"
            "Use the Control Panel to remove one of the copies.",
            "Warning", MB_OK | MB_ICONWARNING);
    }
    return FALSE;
}

BOOL StartTapi() {
    // Calling this with a session already running is harmless and keeps that session.
    if (g_Tapi.hLineApp) return TRUE;
    // The wait below dispatches messages, and one of them could lead back here while the first
    // start is still unfinished.
    if (g_Tapi.bStarting) return FALSE;
    g_Tapi.bStarting = TRUE;
    CString name = DataString(IDS_APP_TITLE);
    if (name.IsEmpty()) name = "Modara";
    bool reinitSeen = false;
    for (;;) {
        // Sets both the session handle and the device count that RequireLines and ListDataLines
        // read.
        LONG r = lineInitialize(&g_Tapi.hLineApp, AfxGetInstanceHandle(), lineCallbackFunc, name, &g_Tapi.dwNumDevs);
        if (r == 0) break;
        g_Tapi.hLineApp = 0;
        // Handled here and not by CheckLineResult, because there is no session to stop yet. One
        // retry follows after a wait; a second such answer gives up with a message.
        if (r == LINEERR_REINIT) {
            if (reinitSeen) {
                Box("A change to the system configuration requires that all Telephony applications relinquish "
                    "their use of Telephony before any can progress.  Some have not yet done so.",
                    "Warning", MB_OK | MB_ICONWARNING);
                g_Tapi.bStarting = FALSE;
                return FALSE;
            }
            reinitSeen = true;
            // Five seconds for other programs to release TAPI. Messages are still pumped, so this
            // program's windows keep working.
            DWORD start = GetTickCount();
            while (GetTickCount() - start < 5000) PumpOnce(50);
            continue;
        }
        // TRUE means the user chose Retry, and the loop then calls lineInitialize again.
        if (!CheckLineResult(r)) {
            TraceLineError("lineInitialize unhandled error: ", r, __LINE__);
            g_Tapi.bStarting = FALSE;
            return FALSE;
        }
    }
    g_Tapi.hLine = 0;
    g_Tapi.hCall = 0;
    Trace("Tapi initialized.\n");
    g_Tapi.bStarting = FALSE;
    return TRUE;
}

BOOL StopTapi() {
    // StopTapi and DropDataCall call each other. When the stop begins here, the StopTapi at the
    // end of DropDataCall returns at this test and the shutdown below happens once. When a drop
    // begins first, bCallInProgress is already FALSE at its end, so the nested DropDataCall
    // returns early instead.
    if (!g_Tapi.hLineApp || g_Tapi.bStoppingSession) return TRUE;
    g_Tapi.bStoppingSession = TRUE;
    g_Tapi.bConnected = FALSE;
    g_Tapi.dwLastCallState = 0;
    g_Tapi.dwLastStateParam = 0;
    // The call goes first, while the session handle it needs is still valid.
    DropDataCall();
    if (g_Tapi.hLineApp) {
        LONG r;
        do {
            // LINEERR_INVALAPPHANDLE means the session no longer exists, so asking again makes no
            // sense.
            r = lineShutdown(g_Tapi.hLineApp);
        } while (r != 0 && r != LINEERR_INVALAPPHANDLE && CheckLineResult(r));
        if (r != 0) TraceLineError("lineShutdown unhandled error: ", r, __LINE__);
    }
    // Cleared even if lineShutdown failed, so StartTapi can begin afresh. Clearing bCallInProgress
    // also releases a WaitForReply or WaitForCallState that is still running further up the stack.
    g_Tapi.bCallInProgress = FALSE;
    g_Tapi.hLineApp = 0;
    g_Tapi.hLine = 0;
    g_Tapi.hCall = 0;
    Trace("TAPI uninitialized.\n");
    g_Tapi.bStoppingSession = FALSE;
    return TRUE;
}

BOOL ListDataLines() {
    // The listing ends with StopTapi, which would take a running call down with it.
    if (g_Tapi.bCallInProgress) {
        Trace("A call is already being handled\n");
        return FALSE;
    }
    if (!StartTapi()) return FALSE;
    if (!RequireLines()) {
        StopTapi();
        return FALSE;
    }
    // The list is rebuilt from the start. nSelectedLine is not changed, so it may lie outside the
    // new list; the functions that use it check the range.
    g_Tapi.nLineCount = 0;
    for (DWORD id = 0; id < g_Tapi.dwNumDevs; ++id) {
        Trace("Testing Line ID '%lx'", static_cast<unsigned long>(id));
        DWORD version = 0;
        LINEEXTENSIONID ext{};
        // Lower and upper bound are equal, so a device that cannot work with exactly this API
        // version is skipped.
        LONG r = lineNegotiateAPIVersion(g_Tapi.hLineApp, id, 0x00010004, 0x00010004, &version, &ext);
        if (r == LINEERR_INCOMPATIBLEAPIVERSION) {
            Trace("lineNegotiateAPIVersion, INCOMPATIBLEAPIVERSION.\n");
            continue;
        }
        if (r != 0) continue;
        LINEDEVCAPS* caps = GetDevCaps(id, version);
        if (!caps) continue;
        // All three are required: voice bearer, data modem media and the ability to place calls.
        bool data = (caps->dwBearerModes & LINEBEARERMODE_VOICE) && (caps->dwMediaModes & LINEMEDIAMODE_DATAMODEM) &&
                    (caps->dwLineFeatures & LINEFEATURE_MAKECALL);
        if (!data) {
            Trace("This line can't support VOICE or DATAMODEM or MAKECALL modes\n");
        } else if (g_Tapi.nLineCount < TAPI_MAX_LINES) {
            // Reached only while there is room; suitable lines beyond TAPI_MAX_LINES are left out.
            TapiLineEntry& e = g_Tapi.lines[g_Tapi.nLineCount++];
            e.dwDeviceID = id;
            e.dwAPIVersion = version;
            std::snprintf(e.szLineName, sizeof e.szLineName, "%s",
                          StringAt(caps, caps->dwLineNameOffset, caps->dwLineNameSize));
        }
        FreeBlock(caps);
    }
    // The entries hold only device number, version and name, no handles, so they remain usable in
    // a later session.
    StopTapi();
    return TRUE;
}

BOOL TranslateNumber(LPCSTR number) {
    if (g_Tapi.nSelectedLine < 0 || g_Tapi.nSelectedLine >= g_Tapi.nLineCount || !number) return FALSE;
    // Only a session started here is stopped again. If one was already running, perhaps with a
    // call in it, it stays.
    bool own = !g_Tapi.hLineApp;
    if (own && !StartTapi()) return FALSE;
    const TapiLineEntry& e = g_Tapi.lines[g_Tapi.nSelectedLine];
    // Passing null for the dialable string leaves one result, g_Tapi.szDisplayableNumber.
    BOOL ok = Translate(e.dwDeviceID, e.dwAPIVersion, number, nullptr);
    if (own) StopTapi();
    return ok;
}

BOOL ShowDialingProperties(HWND owner, LPCSTR number) {
    if (g_Tapi.nSelectedLine < 0 || g_Tapi.nSelectedLine >= g_Tapi.nLineCount) return FALSE;
    // Same rule as in TranslateNumber: stop only what was started here.
    bool own = !g_Tapi.hLineApp;
    if (own && !StartTapi()) return FALSE;
    const TapiLineEntry& e = g_Tapi.lines[g_Tapi.nSelectedLine];
    LONG r = lineTranslateDialog(g_Tapi.hLineApp, e.dwDeviceID, e.dwAPIVersion, owner, number ? number : "");
    if (own) StopTapi();
    return r == 0;
}

// Needs no session, as lineConfigDialog works with the device number alone.
BOOL ShowLineConfig(DWORD deviceID, HWND owner) { return lineConfigDialog(deviceID, owner, "comm/datamodem") == 0; }

// Opens the line, translates the number in szDialBuffer and dials it. TRUE means that dialing went
// through and the call still exists; the connection itself is reported later through OnCallState.
BOOL PlaceDataCall() {
    LINEDEVCAPS* caps = nullptr;
    if (!OpenSelectedLine(LINECALLPRIVILEGE_NONE, &caps)) return FALSE;
    std::string dialable;
    if (!Translate(g_Tapi.dwCallDeviceID, g_Tapi.dwCallAPIVersion, g_Tapi.szDialBuffer, &dialable)) {
        FreeBlock(caps);
        DropDataCall();
        return g_Tapi.bCallInProgress;
    }
    Trace("Attempting to place call on Line ID '%i'", static_cast<int>(g_Tapi.dwCallDeviceID));
    Trace("Displayable Number being dialed: %s", g_Tapi.szDisplayableNumber);
    Trace("Actual (translated) Number being dialed: %s", dialable.c_str());
    // A local copy, since any later Translate overwrites the field in the state.
    std::string displayable = g_Tapi.szDisplayableNumber;
    if (DialCall(caps, dialable.c_str(), displayable.c_str())) {
        Trace("DialCall succeeded.\n");
    } else {
        Trace("DialCall failed.\n");
        DropDataCall();
    }
    FreeBlock(caps);
    // Reports the state instead of DialCall's result, because DropDataCall clears the flag after a
    // failure.
    return g_Tapi.bCallInProgress;
}

// Owner privilege makes TAPI offer incoming calls to this program. The function returns at once,
// and OnCallState answers when a call is offered.
BOOL ListenForDataCall() { return OpenSelectedLine(LINECALLPRIVILEGE_OWNER, nullptr) && g_Tapi.bCallInProgress; }

BOOL AnswerDataCall() {
    // lineAnswer returns a request number, and its outcome comes as a LINE_REPLY.
    LONG id = lineAnswer(g_Tapi.hCall, nullptr, 0);
    return WaitForReply(id) == 0;
}

BOOL DialCall(LPLINEDEVCAPS caps, LPCSTR dialable, LPCSTR displayable) {
    if (!caps || !dialable || !displayable) return FALSE;
    // The pause characters this line cannot dial.
    std::string pauses;
    // A character is a pause character if the line lacks its capability. A line without
    // LINEDEVCAPFLAGS_DIALDIALTONE splits at W and w; '?' is in the set for every line.
    for (const PauseRow& row : kPauseRows)
        if (!(caps->dwDevCapFlags & row.capability) || row.capability == 0) pauses.push_back(row.character);

    LINEADDRESSCAPS* addr = nullptr;
    LONG r = Fill(addr, 1252,
                  [&](LINEADDRESSCAPS* a) {
                      return lineGetAddressCaps(g_Tapi.hLineApp, g_Tapi.dwCallDeviceID, 0, g_Tapi.dwCallAPIVersion, 0,
                                                a);
                  },
                  "lineGetAddressCaps unhandled error: ");
    if (r != 0) return FALSE;
    // Whether the address accepts a number in several pieces. It matters only if a pause character
    // is actually found.
    bool partial = addr->dwAddrCapFlags & LINEADDRCAPFLAGS_PARTIALDIAL;
    FreeBlock(addr);
    LINECALLPARAMS* params = BuildCallParams(displayable);
    if (!params) return FALSE;

    std::string number = dialable;
    size_t pos = 0;
    bool first = true;
    // Sends the number piece by piece. With W as a pause character, "9W5551234" becomes "9;"
    // through lineMakeCall, then a box asking the user to wait, then "5551234" through lineDial. A
    // number without pause characters goes out whole in one lineMakeCall.
    while (true) {
        size_t hit = number.find_first_of(pauses, pos);
        std::string piece;
        char pauseChar = 0;
        size_t next;
        if (hit == std::string::npos) {
            piece = number.substr(pos);
            next = number.size();
        } else {
            if (!partial) {
                Box("This line doesn't support partial dialing.\n", "Warning", MB_OK | MB_ICONWARNING);
                return FALSE;
            }
            // The trailing semicolon tells TAPI that more digits will follow. If the number ends
            // in a pause character, the last piece is empty and, having no semicolon, completes
            // the number.
            piece = number.substr(pos, hit - pos) + ";";
            pauseChar = number[hit];
            next = hit + 1;
        }
        LONG result;
        // The dialing errors are kept away from CheckLineResult, since they are answered by
        // splitting the number differently, not by asking the user.
        do {
            LONG id = first ? lineMakeCall(g_Tapi.hLine, &g_Tapi.hCall, piece.c_str(), 0, params)
                            : lineDial(g_Tapi.hCall, piece.c_str(), 0);
            result = WaitForReply(id);
        } while (result != 0 && !(result >= LINEERR_DIALBILLING && result <= LINEERR_DIALQUIET) &&
                 CheckLineResult(result));
        // Relies on the four dialing codes lying next to each other, with DIALBILLING lowest and
        // DIALQUIET highest.
        if (result >= LINEERR_DIALBILLING && result <= LINEERR_DIALQUIET) {
            Trace("Service Provider incorrectly sets dwDevCapFlags\n");
            bool added = false;
            // The line claimed to handle a character and then refused it. After
            // LINEERR_DIALDIALTONE, W and w join the set, and a "9W5551234" first sent whole is
            // tried again as "9;".
            for (const PauseRow& row : kPauseRows)
                if (row.error == result && pauses.find(row.character) == std::string::npos) {
                    pauses.push_back(row.character);
                    added = true;
                }
            if (!added) return FALSE;  // nothing new to split at
            continue;                  // the same position again
        }
        // Also covers the 1 that WaitForReply returns when the call went away.
        if (result != 0) {
            TraceLineError(first ? "lineMakeCall unhandled error: " : "lineDial unhandled error: ", result, __LINE__);
            return FALSE;
        }
        // Changed only after a piece was accepted, so a refused first piece is tried again with
        // lineMakeCall and not with lineDial.
        first = false;
        pos = next;
        if (!pauseChar) return TRUE;
        const char* text = "";
        for (const PauseRow& row : kPauseRows)
            if (row.character == pauseChar) text = row.text;
        Box(text, "Dialing Paused", MB_OK);
        // The box runs its own message loop, so the callback may have ended the call while it was
        // open.
        if (!g_Tapi.bCallInProgress) return FALSE;
    }
}

LONG WaitForReply(LONG requestID) {
    // A positive number means the request is pending. Zero or a negative value is already the
    // final result.
    if (requestID <= 0) return requestID;
    // Setting this after the request was made loses nothing, because the reply can only arrive
    // when messages are dispatched in the loop below.
    g_Tapi.lAwaitedRequest = requestID;
    g_Tapi.bReplyArrived = FALSE;
    g_Tapi.lReplyResult = LINEERR_OPERATIONFAILED;
    for (;;) {
        if (g_Tapi.bReplyArrived) return g_Tapi.lReplyResult;
        // TAPI errors are negative, so 1 cannot be mistaken for one. There is no time limit here;
        // the loop ends with the reply or with the call.
        if (!g_Tapi.bCallInProgress) return 1;
        PumpOnce(20);
    }
}

BOOL DropDataCall() {
    // The controller lets go of the call's handle first (a numbered port it
    // holds in COM mode is not the call's).
    if (g_Controller.m_bTapiMode) {
        g_Controller.StopReader();
        g_Controller.DetachModem();
        g_Controller.Close();
    }
    // Done after the controller has let go, so nothing still uses the handle when it is closed.
    CloseCommHandle();

    // Dropping waits on messages, and these can bring IDLE or DISCONNECTED, which lead back here.
    // bStoppingCall turns such a nested call into a quick return.
    if (!g_Tapi.bCallInProgress || g_Tapi.bStoppingCall) return TRUE;
    g_Tapi.bStoppingCall = TRUE;
    g_Tapi.bConnected = FALSE;
    g_Tapi.dwLastCallState = 0;
    g_Tapi.dwLastStateParam = 0;
    Trace("Stopping Call in progress\n");
    if (g_Tapi.hCall) {
        LONG r = Fill(g_pCallStatus, 1080, [&](LINECALLSTATUS* s) { return lineGetCallStatus(g_Tapi.hCall, s); },
                      "lineGetCallStatus unhandled error: ");
        // Without a readable status the call cannot be dropped in order, so the whole session is
        // shut down. bStoppingCall is cleared first so that it does not stay set.
        if (r != 0) {
            g_Tapi.bStoppingCall = FALSE;
            StopTapi();
            return FALSE;
        }
        if (g_pCallStatus->dwCallState != LINECALLSTATE_IDLE) {
            for (;;) {
                LONG id = lineDrop(g_Tapi.hCall, nullptr, 0);
                // The call is already in a state that has nothing left to drop.
                if (id == LINEERR_INVALCALLSTATE) break;
                LONG res = WaitForReply(id);
                if (res == 1 && !g_Tapi.bCallInProgress) {
                    Trace("Call terminated in WaitForReply.\n");
                    break;
                }
                if (res == 0 || res == LINEERR_INVALCALLSTATE || !CheckLineResult(res)) break;
            }
            // TAPI lets an owner release a call only once it is idle, hence the wait. On a timeout
            // the release is attempted anyway.
            int w = WaitForCallState(LINECALLSTATE_IDLE);
            if (w == 2) Trace("Call timed out waiting for IDLE state.\n");
            if (w == 1) Trace("Call terminated while waiting for IDLE state.\n");
        }
        Trace("Call Dropped.\n");
        LONG d;
        do {
            d = lineDeallocateCall(g_Tapi.hCall);
        } while (d != 0 && CheckLineResult(d));
        Trace("Call Deallocated.\n");
    }
    if (g_Tapi.hLine) {
        lineClose(g_Tapi.hLine);
        Trace("Line Closed.\n");
    }
    // Zero marks both handles as gone, so a later drop skips the steps that need them.
    g_Tapi.hLine = 0;
    g_Tapi.hCall = 0;
    g_Tapi.bCallInProgress = FALSE;
    g_Tapi.bStoppingCall = FALSE;
    Trace("Call stopped\n");
    FreeBlock(g_pCallStatus);
    // Each call has a session of its own. If StopTapi started this drop, the call returns at once
    // and the outer one finishes.
    StopTapi();
    return TRUE;
}

// Runs while messages are dispatched, often inside PumpOnce under one of the wait loops. What it
// stores in g_Tapi is what those loops are waiting for.
void CALLBACK lineCallbackFunc(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                               DWORD_PTR dwParam2, DWORD_PTR dwParam3) {
    (void)dwInstance;
    TraceCallback(dwMessage, dwParam1, dwParam2, dwParam3);
    switch (dwMessage) {
    case LINE_REPLY:
        if (static_cast<LONG>(dwParam2) != 0)
            TraceLineError("LINE_REPLY error: ", static_cast<LONG>(dwParam2), __LINE__);
        else
            Trace("LINE_REPLY: successfully replied.\n");
        // Only the reply to the awaited request may end the wait; others are just traced.
        if (static_cast<LONG>(dwParam1) == g_Tapi.lAwaitedRequest) {
            g_Tapi.bReplyArrived = TRUE;
            g_Tapi.lReplyResult = static_cast<LONG>(dwParam2);
        } else {
            Trace("Unexpected LINE_REPLY to Async ID '%lu'", static_cast<unsigned long>(dwParam1));
        }
        break;
    case LINE_CLOSE:
        // TAPI has closed the line itself, so the handles are cleared first. DropDataCall then
        // skips lineDrop and lineClose and only tidies up the rest.
        g_Tapi.hLine = 0;
        g_Tapi.hCall = 0;
        Box("Call was shut down.", "Warning", MB_OK | MB_ICONWARNING);
        DropDataCall();
        break;
    case LINE_LINEDEVSTATE:
        if (dwParam1 == LINEDEVSTATE_RINGING)
            Trace("Line Ringing.\n");
        else if (dwParam1 == LINEDEVSTATE_DISCONNECTED || dwParam1 == LINEDEVSTATE_OUTOFSERVICE ||
                 dwParam1 == LINEDEVSTATE_MAINTENANCE)
            DropDataCall();
        else if (dwParam1 == LINEDEVSTATE_REINIT)
            StopTapi();
        else
            Trace("Unhandled LINEDEVSTATE message\n");
        break;
    case LINE_CREATE:
        // Device numbers start at 0, so the count is the highest number plus one. With 2 devices,
        // a new device 2 raises it to 3; a number already covered changes nothing.
        if (dwParam1 + 1 > g_Tapi.dwNumDevs) g_Tapi.dwNumDevs = static_cast<DWORD>(dwParam1 + 1);
        break;
    case LINE_CALLSTATE: OnCallState(hDevice, dwParam1, dwParam2, dwParam3); break;
    default: Trace("lineCallbackFunc message ignored\n"); break;
    }
}

BOOL SetTapiDialNumber(LPCSTR number) {
    // Cleared first, so a refused number leaves an empty buffer and not the previous number.
    g_Tapi.szDialBuffer[0] = 0;
    if (!number) return FALSE;
    size_t n = std::strlen(number);
    // A number that does not fit is refused rather than dialled cut short.
    if (n == 0 || n >= sizeof g_Tapi.szDialBuffer) return FALSE;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(number[i]);
        // Accepts digits, tone letters, usual separators and dialing controls, among them the
        // pause characters of kPauseRows. One other character, such as 'x', refuses the whole
        // number.
        if (!std::strchr("0123456789*#+-(),. WwPpTt@!$?;ABCDabcd", c)) return FALSE;
    }
    // The extra byte copies the terminator; the length check above guarantees that it fits.
    std::memcpy(g_Tapi.szDialBuffer, number, n + 1);
    return TRUE;
}
