// The store's repair at start. Every change of the store is a sequence of
// registry and file steps; a host that ended between two of them (killed, or
// the machine went down) leaves one of these, and the next start mends them:
// - a message key without its reference count (created, count not written):
//   deleted;
// - a reference count that differs from the queue entries and jobs that name
//   the message (counted up before the queue entry was written): set to the
//   number of references, and a message that had references and has none
//   left is deleted with its files;
// - a work-folder file that no value names (written, value not yet set, or
//   value deleted before its file): deleted.
// Nothing is changed unless the whole store could be read.
#include "HostStep.h"
#include "OrbHostApp.h"

#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Every REG_SZ value below `hkey` (and the key itself) whose text could be a
// store file: collected so that no named file is taken for an orphan.
DWORD CollectPaths(HKEY hkey, std::set<std::string>& paths, int nDepth) {
    if (nDepth > 16) return ERROR_INVALID_DATA;
    for (DWORD i = 0;; ++i) {
        char szName[HOST_MAX_STRING];
        DWORD cch = sizeof szName;
        char szData[HOST_MAX_STRING + 1];
        DWORD cb = HOST_MAX_STRING;
        DWORD dwType = 0;
        LONG r = RegEnumValue(hkey, i, szName, &cch, NULL, &dwType, reinterpret_cast<BYTE*>(szData), &cb);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r == ERROR_MORE_DATA) continue;  // too long for a path of ours
        if (r != 0) return (DWORD)r;
        if (dwType != REG_SZ) continue;
        szData[cb] = 0;
        paths.insert(szData);
    }
    for (DWORD i = 0;; ++i) {
        char szName[HOST_MAX_STRING];
        DWORD cch = sizeof szName;
        LONG r = RegEnumKeyEx(hkey, i, szName, &cch, NULL, NULL, NULL, NULL);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != 0) return (DWORD)r;
        CHostKey sub;
        r = RegOpenKeyEx(hkey, szName, 0, KEY_READ, &sub);
        if (r != 0) return (DWORD)r;
        DWORD dw = CollectPaths(sub, paths, nDepth + 1);
        if (dw) return dw;
    }
    return 0;
}

}  // namespace

DWORD COrbHostApp::RepairStore() {
    return HostSteps([&] {
        // References: every user queue entry and every job's message.
        std::map<std::string, LONG> refs;
        CHostKey users;
        if (OpenSubKey(&users, {HOST_KEY_USERS}) == 0) {
            tagSStringArray* pUsers = NULL;
            HOST_STEP(GetSubkeys(users, NULL, &pUsers), "GetSubkeys( hkeyUsers )");
            for (ULONG i = 0; i < pUsers->cElements; ++i) {
                CHostKey queue;
                if (OpenSubKey(&queue, {HOST_KEY_USERS, pUsers->asz[i], HOST_KEY_MESSAGES}) != 0) continue;
                tagSStringArray* pIds = NULL;
                HOST_STEP(GetValueNames(queue, &pIds), "GetValueNames( hkeyQueue )");
                for (ULONG k = 0; k < pIds->cElements; ++k) ++refs[UserKey(pIds->asz[k])];
            }
        }
        CHostKey spooler;
        if (OpenSubKey(&spooler, {HOST_KEY_SPOOLER}) == 0) {
            tagSStringArray* pJobs = NULL;
            HOST_STEP(GetSubkeys(spooler, NULL, &pJobs), "GetSubkeys( hkeySpooler )");
            for (ULONG i = 0; i < pJobs->cElements; ++i) {
                CHostKey job;
                if (OpenSubKey(&job, {HOST_KEY_SPOOLER, pJobs->asz[i]}) != 0) continue;
                char* szMsg = NULL;
                if (GetValueString(job, REGSTR_VAL_MESSAGE, &szMsg) == 0 && szMsg && *szMsg) ++refs[UserKey(szMsg)];
            }
        }
        CHostKey msgs;
        if (OpenSubKey(&msgs, {HOST_KEY_MESSAGES}) == 0) {
            tagSStringArray* pMsgs = NULL;
            HOST_STEP(GetSubkeys(msgs, NULL, &pMsgs), "GetSubkeys( hkeyMessages )");
            for (ULONG i = 0; i < pMsgs->cElements; ++i) {
                const char* szMsg = pMsgs->asz[i];
                LONG lWanted = refs.count(UserKey(szMsg)) ? refs[UserKey(szMsg)] : 0;
                LONG lCount = 0;
                DWORD dwRead = 0;
                {
                    CHostKey msg;
                    HOST_STEP(OpenSubKey(&msg, {HOST_KEY_MESSAGES, szMsg}), "OpenSubKey( & hkey, 2, \"Messages\", szMsg )");
                    dwRead = GetValueLong(msg, REGSTR_VAL_CN_RECIP, &lCount);
                    if (dwRead == 0 && lCount != lWanted && (lWanted > 0 || lCount < 0)) {
                        DebugTrace("COrbHostApp::RepairStore() \t %s counted %d, referred to %d times", szMsg,
                                   (int)lCount, (int)lWanted);
                        HOST_STEP(SetValueLong(msg, REGSTR_VAL_CN_RECIP, lWanted), "SetValueLong( hkey, szMsg )");
                        continue;
                    }
                }
                // No count, or references that are all gone: the message goes.
                if (dwRead != 0 || (lCount > 0 && lWanted == 0)) {
                    DebugTrace("COrbHostApp::RepairStore() \t deleting message %s", szMsg);
                    HOST_STEP(DeleteObject(msgs, szMsg), "DeleteObject( hkeyMessages, szMsg )");
                }
            }
        }

        // Files that no value names.
        std::set<std::string> paths;
        {
            CHostKey root;
            HOST_STEP(OpenSubKey(&root, {}), "OpenSubKey( & hkey, 0 )");
            HOST_STEP(CollectPaths(root, paths, 0), "CollectPaths( hkeyRoot )");
        }
        DIR* d = opendir(m_strWorkDir);
        while (d) {
            dirent* e = readdir(d);
            if (!e) break;
            std::string strName = e->d_name;
            if (strName.size() <= 4) continue;
            std::string strSuffix = strName.substr(strName.size() - 4);
            if (strSuffix != "._b_" && strSuffix != "._f_") continue;
            std::string strPath = std::string((const char*)m_strWorkDir) + "/" + strName;
            if (paths.count(strPath)) continue;
            DebugTrace("COrbHostApp::RepairStore() \t deleting unnamed file %s", strPath.c_str());
            ::unlink(strPath.c_str());
        }
        if (d) closedir(d);
    });
}
