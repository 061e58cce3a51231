// Messages, the users' queues and the sync list of read and delete events.
#include "HostStep.h"
#include "OrbHostApp.h"
#include "Util.h"

#include <cctype>
#include <cstring>

// The name of a queue's user, checked as steps.
#define MSG_STEP_USER(szUserName)                                                                         \
    HOST_STEP((szUserName && *szUserName) ? 0 : ERROR_NO_SUCH_USER, "! SafeIsStringEmpty( szUserName )"); \
    HOST_STEP(CheckHostName(szUserName), "IsSafeKeyName( szUserName )")

#define MSG_STEP_ARGS(szMsg, szUserName)                             \
    HOST_STEP(CheckHostName(szMsg), "! SafeIsStringEmpty( szMsg )"); \
    MSG_STEP_USER(szUserName)

// Opens the user's queue as a step.
#define MSG_STEP_QUEUE(queue, szUserName)                                          \
    HOST_STEP(OpenSubKey(&queue, {HOST_KEY_USERS, szUserName, HOST_KEY_MESSAGES}), \
              "OpenSubKey( & hkey, 3, \"Users\", szUserName, \"Messages\" )")

// Makes a key under Messages with a fresh id and a count of zero: no queue names the message yet,
// and SubmitMessage raises the count.
DWORD COrbHostApp::CreateMessage(char** pszMsg) {
    return HostSteps([&] {
        *pszMsg = NULL;
        char szId[17];
        {
            CHostKey key;
            HOST_STEP(CreateNewObject(&key, szId, {HOST_KEY_MESSAGES}),
                      "CreateSubKey( & hkey, & dwDisp, 2, \"Messages\", szMsg )");
            DWORD dw = SetValueLong(key, REGSTR_VAL_CN_RECIP, 0);
            if (dw) {
                // A message without its count could never be submitted.
                key.Close();
                CHostKey msgs;
                if (OpenSubKey(&msgs, {HOST_KEY_MESSAGES}) == 0) RegDeleteKey(msgs, szId);
                HOST_STEP(dw, "SetValueLong( hkey, REGSTR_VAL_CN_RECIP, 0 )");
            }
        }
        HOST_STEP(AllocRpcString(szId, pszMsg), "AllocRpcString( szMsg, pszMsg )");
    });
}

// Puts an existing message in one user's queue: expire the old ones, refuse a duplicate, count the
// reference, name the message in the queue, then tell the user. The queue entry stands for one
// count, which DeleteMessage gives back.
DWORD COrbHostApp::SubmitMessage(const char* szMsg, const char* szUserName) {
    DebugTrace("COrbHostApp::SubmitMessage( szMsg = %s, szUserName = %s )", HOST_SZ(szMsg), HOST_SZ(szUserName));
    return HostSteps([&] {
        MSG_STEP_ARGS(szMsg, szUserName);
        // The result is not looked at: a failed expiry does not stop the submission.
        DeleteOldMessages(szUserName);
        CHostKey queue;
        MSG_STEP_QUEUE(queue, szUserName);
        LONG l = 0;
        // The test is turned round: the read has to fail. A status that can be read means that the
        // message is in this queue already, and a second submission would count two references for
        // a single entry.
        HOST_STEP(GetValueLong(queue, szMsg, &l) != 0 ? 0 : ERROR_INVALID_PARAMETER,
                  "! OK( GetValueLong( hkey, szMsg, & l ) )");
        // The reference is counted before the queue names the message: a
        // crash in between leaves a count too high, never a queue entry of a
        // message that may go away.
        HOST_STEP(MsgAddRef(szMsg), "MsgAddRef( szMsg )");
        DWORD dw = SetValueLong(queue, szMsg, MSGSTATUS_PENDING | MSGSTATUS_NEW);
        if (dw) {
            // Only the count taken here goes back: the message stays as it was.
            CHostKey msg;
            LONG lCount = 0;
            if (OpenSubKey(&msg, {HOST_KEY_MESSAGES, szMsg}) == 0 &&
                GetValueLong(msg, REGSTR_VAL_CN_RECIP, &lCount) == 0 && lCount > 0)
                SetValueLong(msg, REGSTR_VAL_CN_RECIP, lCount - 1);
            HOST_STEP(dw, "SetValueLong( hkey, szMsg, MSGSTATUS_PENDING | MSGSTATUS_NEW )");
        }
        // The queue's oldest submit time, as the next expiry pass would see it.
        auto it = m_mapOldestSubmit.find(UserKey(szUserName));
        if (it != m_mapOldestSubmit.end()) {
            // With a cutoff of zero no time is older, so the call merely fetches the submit time.
            FILETIME ftNone = {0, 0};
            ULONGLONG ullSubmit = 0;
            IsOldMessage(szMsg, ftNone, &ullSubmit);
            // Zero stands for a message without a submit time. Otherwise the lower value stays:
            // 500 with a new 300 becomes 300, so the next pass does not overlook this message.
            if (ullSubmit && ullSubmit < it->second) it->second = ullSubmit;
        }
        AdviseNewMail(szUserName);
        // A fax may go to the printer; that never fails the submission.
        GetTagValuesoFNewMsg(szMsg);
    });
}

// Takes a message out of one user's queue, records a sync event and gives back the count that
// SubmitMessage took. DeleteOldMessages comes through here as well, so an expired message goes the
// same way.
DWORD COrbHostApp::DeleteMessage(const char* szMsg, const char* szUserName) {
    DebugTrace("COrbHostApp::DeleteMessage( szMsg = %s, szUserName = %s )", HOST_SZ(szMsg), HOST_SZ(szUserName));
    return HostSteps([&] {
        MSG_STEP_ARGS(szMsg, szUserName);
        // The entry id is read while the message surely exists; the event is
        // recorded only once the queue entry is gone.
        std::vector<BYTE> entryId;
        // When an event of this message waits already, SyncDeleteMessage keeps the entry id stored
        // there and needs no new one. A failed read leaves the id empty and does not stop the
        // deletion.
        if (FindSyncEntry(szMsg) < 0) GetMsgMapiEntryID(szMsg, entryId);
        CHostKey queue;
        MSG_STEP_QUEUE(queue, szUserName);
        // Fails for a message that is not in the queue, which ends the call before an event is
        // recorded or a count given back.
        HOST_STEP(RegDeleteValue(queue, szMsg), "RegDeleteValue( hkey, szMsg )");
        SyncDeleteMessage(szMsg, szUserName, &entryId);
        HOST_STEP(MsgRelease(szMsg), "MsgRelease( szMsg )");
        AdviseUser(szUserName, EUE_ChangeMessages);
    });
}

// Expires the messages of one queue that are older than the kept days. m_mapOldestSubmit remembers
// the oldest submit time left per user, so a call can return without reading the queue.
DWORD COrbHostApp::DeleteOldMessages(const char* szUserName) {
    return HostSteps([&] {
        // Used when the setting is missing, can't be read or is negative. A setting of 0 is valid
        // and puts the cutoff at the present time.
        LONG lDays = 30;
        {
            CHostKey root;
            HOST_STEP(OpenSubKey(&root, {}), "OpenSubKey( & hkey, 0 )");
            LONG l = 0;
            // A stored value is outside input: negative days are taken as
            // missing, and more than a century is a century.
            if (GetValueLong(root, Tag2ValueName(RD_SYS_KEEP_MESSAGE_DAYS), &l) == 0 && l >= 0)
                lDays = l > 36500 ? 36500 : l;
        }
        // A day counts as 202 units of the high part (429.5 s each).
        ULONGLONG ft = GetCurrentFileTime();
        FILETIME ftCutoff;
        ftCutoff.dwLowDateTime = (DWORD)ft;
        // For 30 days the high part drops by 30 * 202 = 6060, about 30 days and 3 hours. The limit
        // of 36500 days gives 7373000, well below the high part of the current time (about 31
        // million), so the subtraction does not wrap.
        ftCutoff.dwHighDateTime = (DWORD)(ft >> 32) - (DWORD)(lDays * 202);
        ULONGLONG ullCutoff = ((ULONGLONG)ftCutoff.dwHighDateTime << 32) | ftCutoff.dwLowDateTime;
        std::string strKey = UserKey(szUserName);
        auto it = m_mapOldestSubmit.find(strKey);
        // IsOldMessage wants a time below the cutoff, so equal times stay: with an oldest time of
        // 1000, a cutoff of 1000 returns here and 1001 starts a scan.
        if (it != m_mapOldestSubmit.end() && ullCutoff <= it->second) return;
        // The names are copied and the queue closed first, because DeleteMessage removes values,
        // which would shift a running enumeration.
        tagSStringArray* pIds = NULL;
        {
            CHostKey queue;
            MSG_STEP_QUEUE(queue, szUserName);
            HOST_STEP(GetValueNames(queue, &pIds), "GetValueNames( hkey, & paszMsgs )");
        }
        // The highest value means that no submit time was seen. Stored for an empty queue, it lets
        // later calls return at once until SubmitMessage puts in a real time or SetMessageProps
        // clears the map.
        ULONGLONG ullOldest = ~0ull;
        for (ULONG i = 0; i < pIds->cElements; ++i) {
            ULONGLONG ullSubmit = 0;
            if (!IsOldMessage(pIds->asz[i], ftCutoff, &ullSubmit)) {
                if (ullSubmit && ullSubmit < ullOldest) ullOldest = ullSubmit;
                continue;
            }
            DebugTrace("\tDeleteMessage: deleting old message %s", pIds->asz[i]);
            DeleteMessage(pIds->asz[i], szUserName);
        }
        m_mapOldestSubmit[strKey] = ullOldest;
    });
}

// A message whose key or submit time can't be read counts as not old, so it is kept; *pullSubmit
// is then 0, which the callers take as no time known.
BOOL COrbHostApp::IsOldMessage(const char* szMsg, const FILETIME& ftCutoff, ULONGLONG* pullSubmit) {
    if (pullSubmit) *pullSubmit = 0;
    CHostKey key;
    if (OpenSubKey(&key, {HOST_KEY_MESSAGES, szMsg}) != 0) return FALSE;
    FILETIME ft;
    if (GetValueFT(key, Tag2ValueName(RD_SUBMIT_TIME), &ft) != 0) return FALSE;
    if (pullSubmit) *pullSubmit = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return CompareFileTime(&ft, &ftCutoff) < 0;
}

// Registry names ignore case, so the map needs one key for all spellings of a user: "Anna" and
// "ANNA" both give "ANNA". Null gives "".
std::string COrbHostApp::UserKey(const char* szUserName) {
    std::string s = szUserName ? szUserName : "";
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

// Lists the ids in a user's queue that have the status and pass the filter; MSGSTATUS_SYNC asks
// for the sync list instead. The reply is handed over at the end, so a failed step leaves *ppMsgs
// NULL and no partial list.
DWORD COrbHostApp::GetMessages(const char* szUserName, LONG lStatus, tagSDataArray* pFilter,
                               tagSStringArray** ppMsgs) {
    DWORD dwResult = 0;
    *ppMsgs = NULL;
    // TRUE means that the sync list has answered, be it with a list or with an error in dwResult.
    // This comes before the user check, as the sync list also takes "<ALL>" for the user.
    if (GetSyncMessages(szUserName, lStatus, ppMsgs, &dwResult)) return dwResult;
    DebugTrace("COrbHostApp::GetMessages( szUserName = %s )", HOST_SZ(szUserName));
    return HostSteps([&] {
        MSG_STEP_USER(szUserName);
        CHostKey queue;
        MSG_STEP_QUEUE(queue, szUserName);
        // One pass over the queue reads each name with its status.
        DWORD cValues = 0;
        HOST_STEP(RegQueryInfoKey(queue, NULL, NULL, NULL, NULL, NULL, NULL, &cValues, NULL, NULL, NULL, NULL),
                  "RegQueryInfoKey( hkey, ... )");
        RPC_STATUS rs = 0;
        tagSStringArray* p = static_cast<tagSStringArray*>(RpcSmAllocate(SizeOfStringArray(cValues), &rs));
        HOST_STEP(p ? 0 : (rs ? rs : RPC_S_OUT_OF_MEMORY), "rs");
        p->cElements = 0;
        p->asz[0] = NULL;
        CHostKey msgs;
        BOOL fFilter = pFilter && pFilter->cElements;
        if (fFilter) HOST_STEP(OpenSubKey(&msgs, {HOST_KEY_MESSAGES}), "OpenSubKey( & hkey, 1, \"Messages\" )");
        for (DWORD i = 0;; ++i) {
            char sz[HOST_MAX_STRING];
            DWORD cch = sizeof sz;
            DWORD dwType = 0;
            LONG l = 0;
            DWORD cb = sizeof l;
            LONG r = RegEnumValue(queue, i, sz, &cch, NULL, &dwType, reinterpret_cast<BYTE*>(&l), &cb);
            if (r == ERROR_NO_MORE_ITEMS) break;
            HOST_STEP(r, "RegEnumValue( hkey, i, ... )");
            // All the asked bits have to be set: for 3 a status of 7 passes and a status of 1 does
            // not. An asked status of 0 lets every status pass.
            if (lStatus != MSGSTATUS_ANY && (l & lStatus) != lStatus) continue;
            if (fFilter && !MatchFilter(msgs, sz, pFilter)) continue;
            if (p->cElements >= cValues) break;  // the queue grew meanwhile
            HOST_STEP(AllocRpcString(sz, &p->asz[p->cElements]), "AllocRpcString( sz )");
            ++p->cElements;
        }
        *ppMsgs = p;
    });
}

DWORD COrbHostApp::GetMessageProps(const char* szMsg, tagSTagArray* pTags, tagSDataArray** ppProps) {
    DWORD dwResult = 0;
    *ppProps = NULL;
    if (GetSyncMessageProps(szMsg, pTags, ppProps, &dwResult)) return dwResult;
    DebugTrace("COrbHostApp::GetMessageProps( szMsg = %s )", HOST_SZ(szMsg));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szMsg), "! SafeIsStringEmpty( szMsg )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_MESSAGES, szMsg}), "OpenSubKey( & hkey, 2, \"Messages\", szMsg )");
        HOST_STEP(GetObjectProps(key, pTags, ppProps), "GetObjectProps( hkey, pTags, ppMsgProps )");
    });
}

// A message may be in several queues, which are not known here, so a new submit time clears the
// map for all users. The clear comes before the write; if the write fails, that costs no more than
// another scan of the queues.
DWORD COrbHostApp::SetMessageProps(const char* szMsg, tagSDataArray* pProps) {
    DebugTrace("COrbHostApp::SetMessageProps( szMsg = %s )", HOST_SZ(szMsg));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szMsg), "! SafeIsStringEmpty( szMsg )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_MESSAGES, szMsg}), "OpenSubKey( & hkey, 2, \"Messages\", szMsg )");
        // A submit time changed after submission may make a queued message
        // older than the expiry passes know: they look at every queue again.
        for (ULONG i = 0; pProps && i < pProps->cElements; ++i)
            if (pProps->adata[i].ulTag == RD_SUBMIT_TIME) m_mapOldestSubmit.clear();
        HOST_STEP(SetObjectProps(key, pProps), "SetObjectProps( hkey, pMsgProps )");
    });
}

DWORD COrbHostApp::GetMessageStatus(const char* szMsg, const char* szUserName, LONG* plStatus) {
    DebugTrace("COrbHostApp::GetMessageStatus( szMsg = %s, szUserName = %s )", HOST_SZ(szMsg), HOST_SZ(szUserName));
    return HostSteps([&] {
        MSG_STEP_ARGS(szMsg, szUserName);
        CHostKey queue;
        MSG_STEP_QUEUE(queue, szUserName);
        HOST_STEP(GetValueLong(queue, szMsg, plStatus), "GetValueLong( hkey, szMsg, plStatus )");
    });
}

DWORD COrbHostApp::SetMessageStatus(const char* szMsg, const char* szUserName, LONG lStatus) {
    DebugTrace("COrbHostApp::SetMessageStatus( szMsg = %s, szUserName = %s )", HOST_SZ(szMsg), HOST_SZ(szUserName));
    return HostSteps([&] {
        MSG_STEP_ARGS(szMsg, szUserName);
        CHostKey queue;
        MSG_STEP_QUEUE(queue, szUserName);
        LONG lOld = 0;
        // Also proves that the message is in the queue: the write below would otherwise create an
        // entry for which no reference was counted.
        HOST_STEP(GetValueLong(queue, szMsg, &lOld), "GetValueLong( hkey, szMsg, & lOld )");
        HOST_STEP(SetValueLong(queue, szMsg, lStatus), "SetValueLong( hkey, szMsg, lStatus )");
        // The low three bits are left out: a change from 9 to 8 is not reported, one from 8 to 0
        // is. A read event needs a new status without MSGSTATUS_NEW; the user is advised either
        // way.
        if ((lOld & ~7) != (lStatus & ~7)) {
            if (!(lStatus & MSGSTATUS_NEW)) SyncReadMessage(szMsg, szUserName, lStatus & ~7);
            AdviseUser(szUserName, EUE_ChangeMessages);
        }
    });
}

// ---------------------------------------------------------------------------
// Sync list.

int COrbHostApp::FindSyncEntry(const char* szMsg) {
    // An event is found by its message alone, not by its user. SyncDeleteMessage and
    // SyncReadMessage look here before they add one, so they make no second event for a message.
    // The index holds until the list changes.
    for (size_t i = 0; i < m_HostSyncList.size(); ++i)
        if (m_HostSyncList[i].strMsg == szMsg) return static_cast<int>(i);
    return -1;
}

// Reads the binary value in two calls, first its size and then its data. entryId stays empty
// unless the whole value was read with the size first told.
DWORD COrbHostApp::GetMsgMapiEntryID(const char* szMsg, std::vector<BYTE>& entryId) {
    entryId.clear();
    CHostKey key;
    if (OpenSubKey(&key, {HOST_KEY_MESSAGES, szMsg}) != 0) return (DWORD)E_FAIL;
    CString strName = Tag2ValueName(RD_MAPI_ENTRYID);
    DWORD dwType = 0, cb = 0;
    LONG r = RegQueryValueEx(key, strName, NULL, &dwType, NULL, &cb);
    if (r != 0 || dwType != REG_BINARY || cb == 0) {
        DebugTrace("COrbHostApp::GetMsgMapiEntryID(x%x) Failed to query value type/size(rc = x%x, size = %d, type = x%x)!",
                   0u, (unsigned)r, (int)cb, (unsigned)dwType);
        return (DWORD)E_FAIL;
    }
    std::vector<BYTE> buf(cb);
    DWORD cbRead = cb;
    r = RegQueryValueEx(key, strName, NULL, NULL, buf.data(), &cbRead);
    if (r != 0 || cbRead != cb) {
        DebugTrace("COrbHostApp::GetMsgMapiEntryID(x%x) Failed to query value data(rc = x%x, size = %d, prevSize = %d)!",
                   0u, (unsigned)r, (int)cbRead, (int)cb);
        return (DWORD)E_FAIL;
    }
    entryId.swap(buf);
    return 0;
}

// The caller passes the entry id when the message may be gone by now; with a null pointer it is
// read from the message here.
void COrbHostApp::SyncDeleteMessage(const char* szMsg, const char* szUser, std::vector<BYTE>* pEntryId) {
    DebugTrace("COrbHostApp::SyncDeleteMessage( szMsg = %s, szUser = %s )", HOST_SZ(szMsg), HOST_SZ(szUser));
    int i = FindSyncEntry(szMsg);
    if (i >= 0) {
        // A waiting read event turns into a deletion and keeps the entry id it was recorded with,
        // so the message has one event, not two.
        m_HostSyncList[static_cast<size_t>(i)].lOperation = 1;
        return;
    }
    CHostSyncEntry e;
    e.lOperation = 1;
    e.lStatus = 0;
    e.strUser = szUser;
    e.strMsg = szMsg;
    if (pEntryId)
        e.entryId.swap(*pEntryId);
    else
        GetMsgMapiEntryID(szMsg, e.entryId);
    m_HostSyncList.push_back(std::move(e));
}

void COrbHostApp::SyncReadMessage(const char* szMsg, const char* szUser, LONG lStatus) {
    DebugTrace("COrbHostApp::SyncReadMessage( szMsg = %s, szUser = %s )", HOST_SZ(szMsg), HOST_SZ(szUser));
    // The event already there wins: a deletion is not turned back into a read.
    if (FindSyncEntry(szMsg) >= 0) return;
    CHostSyncEntry e;
    e.lOperation = 0;
    e.lStatus = lStatus;
    e.strUser = szUser;
    e.strMsg = szMsg;
    GetMsgMapiEntryID(szMsg, e.entryId);
    m_HostSyncList.push_back(std::move(e));
}

// Answers for GetMessages when the status is exactly MSGSTATUS_SYNC. The return value says whether
// the request was taken, *pdwResult how it went. Listing the ids leaves the events in place;
// GetSyncMessageProps consumes them.
BOOL COrbHostApp::GetSyncMessages(const char* szUser, LONG lStatus, tagSStringArray** ppMsgs, DWORD* pdwResult) {
    if (lStatus != MSGSTATUS_SYNC) return FALSE;
    DebugTrace("COrbHostApp::GetSyncMessages( szUser = %s )", HOST_SZ(szUser));
    *pdwResult = 0;
    *ppMsgs = NULL;
    const char* sz = szUser ? szUser : "";
    BOOL fAll = strcmp(sz, "<ALL>") == 0;
    ULONG n = 0;
    for (auto& e : m_HostSyncList)
        if (fAll || e.strUser == sz) ++n;
    RPC_STATUS rs = 0;
    tagSStringArray* p = static_cast<tagSStringArray*>(RpcSmAllocate(SizeOfStringArray(n), &rs));
    if (!p) {
        *pdwResult = rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
        DebugTrace("COrbHostApp::GetSyncMessages( szUser = %s ) Exception error = x%x!", sz, (unsigned)*pdwResult);
        return TRUE;
    }
    p->cElements = 0;
    p->asz[0] = NULL;
    for (auto& e : m_HostSyncList) {
        if (!(fAll || e.strUser == sz)) continue;
        DWORD dw = AllocRpcString(e.strMsg, &p->asz[p->cElements]);
        if (dw) {
            DebugTrace("COrbHostApp::GetSyncMessages( szUser = %s ) Exception error = x%x!", sz, (unsigned)dw);
            *pdwResult = dw;
            return TRUE;
        }
        ++p->cElements;
    }
    *ppMsgs = p;
    return TRUE;
}

namespace {
BOOL IsSyncTag(ULONG t) {
    return t == RD_SYNC_ENTRYID || t == RD_SYNC_OPERATION || t == RD_SYNC_STATUS || t == RD_SYNC_USER ||
           t == RD_SYNC_MSG;
}
}  // namespace

BOOL COrbHostApp::GetSyncMessageProps(const char* szMsg, tagSTagArray* pTags, tagSDataArray** ppProps,
                                      DWORD* pdwResult) {
    // The first tag decides for the whole request. One that starts with another tag goes on to the
    // stored message, even with sync tags behind it.
    if (!pTags || pTags->cElements == 0 || !IsSyncTag(pTags->aulTags[0])) return FALSE;
    *pdwResult = ERROR_INVALID_PARAMETER;
    *ppProps = NULL;
    if (!szMsg || !*szMsg) return TRUE;
    int i = FindSyncEntry(szMsg);
    if (i < 0) {
        DebugTrace("COrbHostApp::GetSyncMessageProps( %s ) No sync entry for this msg!", szMsg);
        return TRUE;
    }
    // Reading an event consumes it, but only with a reply that was made: an
    // event whose reply failed stays for the next try.
    const CHostSyncEntry& e = m_HostSyncList[static_cast<size_t>(i)];

    ULONG n = pTags->cElements;
    RPC_STATUS rs = 0;
    tagSDataArray* p = static_cast<tagSDataArray*>(RpcSmAllocate(SizeOfDataArray(n), &rs));
    if (!p) {
        *pdwResult = rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
        DebugTrace("COrbHostApp::GetSyncMessageProps( %s ) Exception error = x%x!", szMsg, (unsigned)*pdwResult);
        return TRUE;
    }
    memset(p, 0, SizeOfDataArray(n));
    ULONG c = 0;
    for (ULONG k = 0; k < n; ++k) {
        ULONG t = pTags->aulTags[k];
        // Slot c moves on for an answered tag only: of three tags with an unknown second, the
        // first and third land in slots 0 and 1, and c ends at 2.
        tagSData& d = p->adata[c];
        DWORD dw = 0;
        switch (t) {
        case RD_SYNC_OPERATION: d.value.l = e.lOperation; break;
        case RD_SYNC_STATUS: d.value.l = e.lStatus; break;
        case RD_SYNC_USER: dw = AllocRpcString(e.strUser, &d.value.sz); break;
        case RD_SYNC_MSG: dw = AllocRpcString(szMsg, &d.value.sz); break;
        // An event without an entry id still answers the tag, with a length of 0 and a NULL
        // pointer.
        case RD_SYNC_ENTRYID:
            d.value.bin.cb = static_cast<ULONG>(e.entryId.size());
            d.value.bin.lpb = NULL;
            if (!e.entryId.empty()) {
                d.value.bin.lpb = static_cast<BYTE*>(RpcSmAllocate(e.entryId.size(), &rs));
                if (!d.value.bin.lpb) dw = rs ? (DWORD)rs : (DWORD)RPC_S_OUT_OF_MEMORY;
                else memcpy(d.value.bin.lpb, e.entryId.data(), e.entryId.size());
            }
            break;
        default:
            DebugTrace("COrbHostApp::GetSyncMessageProps( %s ) Unknown SYNC tag = x%x!", szMsg, (unsigned)t);
            continue;
        }
        if (dw) {
            DebugTrace("COrbHostApp::GetSyncMessageProps( %s ) Exception error = x%x!", szMsg, (unsigned)dw);
            *pdwResult = dw;
            return TRUE;
        }
        d.ulTag = t;
        ++c;
    }
    p->cElements = c;
    *ppProps = p;
    *pdwResult = 0;
    // Comes last, as e refers into the list and is not valid after the erase.
    m_HostSyncList.erase(m_HostSyncList.begin() + i);
    return TRUE;
}
