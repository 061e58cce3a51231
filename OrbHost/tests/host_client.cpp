// A client program of the host for the tests: works through CHost from a
// process of its own and answers 0 when everything it did reads back.
//
//   orbhost_client work <user> <n>     adds the user, submits n messages with a
//                                      property each, checks the queue
//   orbhost_client writer <user>       submits messages until it is killed or
//                                      the host goes away
#include <Bin.h>
#include <NTXLink.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Work(CHost* host, const char* user, int n) {
    DWORD dw = host->AddUser(user);
    if (dw != 0 && dw != ERROR_USER_EXISTS) return 2;
    if (host->SetUserProps(user, {{RD_EXTENSION, static_cast<const char*>(user)}}) != 0) return 3;
    for (int i = 0; i < n; ++i) {
        CString strMsg;
        if (host->CreateMessage(&strMsg) != 0) return 4;
        CString strSender;
        strSender.Format("%s-%d", user, i);
        if (host->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, LONG(1)}, {RD_SENDER_NAME, (const char*)strSender}}) != 0)
            return 5;
        if (host->SubmitMessage(strMsg, user) != 0) return 6;
        CString strBack;
        if (host->GetMessageProps(strMsg, {{RD_SENDER_NAME, &strBack}}) != 0 || strBack != strSender) return 7;
    }
    LONG lCount = -1;
    if (host->GetUserMsgsNb(user, 9, 1, lCount) != 0 || lCount != n) return 8;
    CString strExt;
    if (host->GetUserProps(user, {{RD_EXTENSION, &strExt}}) != 0 || strExt != user) return 9;
    return 0;
}

int Writer(CHost* host, const char* user) {
    DWORD dw = host->AddUser(user);
    if (dw != 0 && dw != ERROR_USER_EXISTS) return 2;
    std::string big(6000, 'w');
    CBin bin;
    bin.SetData(reinterpret_cast<const BYTE*>(big.data()), (ULONG)big.size());
    for (int i = 0;; ++i) {
        CString strMsg;
        if (host->CreateMessage(&strMsg) != 0) return 0;
        if (host->SetMessageProps(strMsg, {{RD_MEDIA_TYPE, LONG(2)}, {RD_BODY, static_cast<IBin*>(&bin)}}) != 0) return 0;
        if (host->SubmitMessage(strMsg, user) != 0) return 0;
        if (i % 3 == 2) {
            CStringArray ids;
            if (host->GetUserMsgs(user, 0, 0, &ids) != 0) return 0;
            if (ids.GetSize() && host->DeleteMessage(ids[0], user) != 0) return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    CHost* host = CHost::Connect();
    if (!host) return 10;
    int rc = 64;
    if (strcmp(argv[1], "work") == 0 && argc == 4) rc = Work(host, argv[2], atoi(argv[3]));
    if (strcmp(argv[1], "writer") == 0) rc = Writer(host, argv[2]);
    host->Release();
    return rc;
}
