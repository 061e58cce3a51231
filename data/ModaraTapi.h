// The data program's TAPI line layer: one TAPI session and at most one data
// call. It lists the lines that carry data calls, places a data call to the
// dial buffer's number (in pieces where the line cannot dial a pause
// character), opens a line to answer an inbound data call, and when a call
// connects hands the call's "comm/datamodem" handle to the connection
// controller, which runs the terminal and the transfers over it.
//
// Plain functions over one module state. Everything runs on the thread that
// started the session (TAPI notifications arrive through its message queue,
// also inside this layer's own waits).
#pragma once

#include "tapi.h"
#include "windows.h"

enum { TAPI_MAX_LINES = 10, TAPI_DIAL_BUFFER = 128, TAPI_LINE_NAME = 128 };

struct TapiLineEntry {
    DWORD dwDeviceID;
    DWORD dwAPIVersion;
    char szLineName[TAPI_LINE_NAME];
};

struct ModaraTapiState {
    HLINEAPP hLineApp = 0;
    DWORD dwNumDevs = 0;
    BOOL bStarting = FALSE;
    BOOL bStoppingSession = FALSE;
    BOOL bStoppingCall = FALSE;
    BOOL bCallInProgress = FALSE;
    BOOL bConnected = FALSE;
    HLINE hLine = 0;
    HCALL hCall = 0;
    DWORD dwCallDeviceID = 0;
    DWORD dwCallAPIVersion = 0;
    DWORD dwCurrentCallState = 0;
    DWORD dwLastCallState = 0;
    DWORD dwLastStateParam = 0;
    BOOL bNoAnswer = FALSE;  // read and cleared by the script thread
    LONG lAwaitedRequest = 0;
    BOOL bReplyArrived = FALSE;
    LONG lReplyResult = 0;
    HANDLE hComm = NULL;
    TapiLineEntry lines[TAPI_MAX_LINES] = {};
    int nLineCount = 0;
    int nSelectedLine = 0;
    char szDialBuffer[TAPI_DIAL_BUFFER] = {};
    char szDisplayableNumber[256] = {};
};

// The module state.
extern ModaraTapiState g_Tapi;

// Called on every call-state change (the Dialing dialog refreshes its status
// line from dwLastCallState and dwLastStateParam); NULL when none is shown.
extern void (*g_pfnTapiCallStateChanged)();

BOOL StartTapi();
BOOL StopTapi();
BOOL ListDataLines();
BOOL PlaceDataCall();
BOOL ListenForDataCall();
BOOL AnswerDataCall();
BOOL DropDataCall();
BOOL TranslateNumber(LPCSTR number);
BOOL ShowDialingProperties(HWND owner, LPCSTR number);
BOOL ShowLineConfig(DWORD deviceID, HWND owner);
void CALLBACK lineCallbackFunc(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                               DWORD_PTR dwParam2, DWORD_PTR dwParam3);
BOOL DialCall(LPLINEDEVCAPS caps, LPCSTR dialable, LPCSTR displayable);
LONG WaitForReply(LONG requestID);
BOOL CheckLineResult(LONG code);

// The number to dial: at most 127 characters of `number` go to the dial
// buffer; FALSE (and the buffer left empty) when it is longer or holds
// anything but dialling characters.
BOOL SetTapiDialNumber(LPCSTR number);
// The call's comm handle while a call is connected, else NULL.
inline HANDLE TapiCommHandle() { return g_Tapi.bConnected ? g_Tapi.hComm : NULL; }
