// Recorded voice messages on their way to the host: submitted at the end of
// the call or, while the host can't be reached, kept in a spool folder and
// submitted once the link is back.
#pragma once

#include <afx.h>
#include <afxcoll.h>

class CHost;
class CSound;

struct CVoiceMessage {
    CString strCallerID;
    CString strCallerName;
    CString strRecipient;
    ULONGLONG ullSubmitTime = 0;  // FILETIME units
    LONG lSeconds = 0;
    CString strWaveFile;  // the recording in its submitted format
};

class CVoiceSpool {
public:
    // The result of Submit when the host could not be reached (the host's
    // own refusals keep their codes).
    enum : DWORD { kNoHost = 0xFFFF0008u };

    // Creates the message on the host, sets its properties and submits it to
    // its recipient; a message created but not submitted is deleted again.
    // 0, kNoHost, or the host's error.
    static DWORD Submit(CHost* pHost, const CVoiceMessage& msg, CSound* pCallerName);

    // Copies the recording and its properties into the spool folder; the
    // caller's file stays where it is.
    static BOOL Keep(const CVoiceMessage& msg, CSound* pCallerName);

    // Submits the kept messages, oldest first, and removes each one the host
    // took or refused for good (a message shorter than dwMinSeconds is
    // dropped unsent). Stops at the first that finds the host unreachable.
    // The number submitted.
    static int SubmitKept(CHost* pHost, DWORD dwMinSeconds);

    // Number of messages waiting in the spool folder.
    static int KeptCount();

    // The folder of kept messages: "AttnVoice" in the temporary folder.
    static CString Folder();

    // Whether a link's result says the peer could not be reached (the RPC
    // run time's codes), not that it refused.
    static BOOL IsLinkFailure(DWORD dwResult);
};
