// Ids of the data program's texts in NTXDRes that the spine uses, and the
// loader.
#pragma once

#include <afx.h>

enum {
    IDS_APP_TITLE = 0xE000,
    IDR_MAINFRAME = 128,
    IDS_COM = 61204,
    IDS_MODARA_ERROR = 61205,
    IDS_CANNOT_OPEN = 61206,
    IDS_ABORT_SCRIPT = 61241,
    IDS_INVOKE_SCRIPT = 61242,
    IDS_ATTACH = 61243,
    IDS_DETACH = 61244,
    IDS_CAPTURE_START = 61245,
    IDS_CAPTURE_END = 61246,
    IDS_SELECT_SCRIPT = 61247,
    IDS_RUN_SCRIPT = 61248,
    IDS_OPTIONS = 61249,
    IDS_SEND_PORT_CLOSED = 61250,
    IDS_RECEIVE_PORT_CLOSED = 61251,
    IDS_MODARA = 61252,
    IDS_SURE_HANG_UP = 61253,
    IDS_CHAT_TITLE = 61254,
    IDS_SELECT_CAPTURE = 61255,
    IDS_SELECT_VIEW = 61256,
    IDS_CHAT_START = 61273,
    IDS_CHAT_END = 61274,
    IDS_ONLINE_DIAL = 61275,
    IDS_NO_VIRUS = 61278,
};

// The text of string `id` from the resource chain ("" when missing).
inline CString DataString(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}
