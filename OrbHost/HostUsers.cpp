// Users, their prompts and documents.
#include "HostStep.h"
#include "OrbHostApp.h"
#include "Password.h"

#include <cstring>

// Keeps one key for each user under Users, with the user's properties on the key itself and
// subkeys for prompts, documents and queued messages. The methods check the names, open or create
// the key and act on it; those that change properties or prompts, or change or delete a document,
// then tell the phone program through AdviseUser. A failing step ends the method, so no notice
// follows a failed write. AddUser has to come before SetUserProps, which only opens the user's
// key. DeleteUser releases the queued messages before it removes the key that lists them.
DWORD COrbHostApp::ValidateUser(const char* szUserName) { return CheckHostName(szUserName); }

DWORD COrbHostApp::GetUsers(tagSDataArray* pFilter, tagSStringArray** ppNames) {
    DebugTrace("COrbHostApp::GetUsers()");
    return HostSteps([&] {
        *ppNames = NULL;
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS}), "OpenSubKey( & hkey, 1, \"Users\" )");
        // The filter is handed on as it came; GetSubkeys applies it, here to users and in
        // GetUserDocs to documents.
        HOST_STEP(GetSubkeys(key, pFilter, ppNames), "GetSubkeys( hkey, pFilter, ppaszUserNames )");
    });
}

DWORD COrbHostApp::AddUser(const char* szUserName) {
    DebugTrace("COrbHostApp::AddUser: user %s ", HOST_SZ(szUserName));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szUserName), "( ! SafeIsEmpty( szUserName ) )");
        CHostKey key;
        DWORD dwDisp = 0;
        // One call both creates the key and tells whether it was there, so no separate test for
        // the user is needed beforehand. A second AddUser for the same name gets
        // REG_OPENED_EXISTING_KEY, stops at the next step with ERROR_USER_EXISTS and leaves the
        // existing record as it was.
        HOST_STEP(CreateSubKey(&key, &dwDisp, {HOST_KEY_USERS, szUserName}),
                  "CreateSubKey( & hkey, & dwDisp, 2, \"Users\", szUserName )");
        HOST_STEP(dwDisp != REG_OPENED_EXISTING_KEY ? 0 : ERROR_USER_EXISTS, "dwDisp != REG_OPENED_EXISTING_KEY");
        // The subkeys are made up front because later calls open them without creating them:
        // GetUserPrompts and GetUserDocs on a new user then give an empty list and not an error.
        for (const char* szSub : {HOST_KEY_PROMPTS, HOST_KEY_DOCUMENTS, HOST_KEY_MESSAGES}) {
            CHostKey sub;
            HOST_STEP(RegCreateKeyEx(key, szSub, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &sub, NULL),
                      "RegCreateKeyEx( hkey, szSub, ... )");
        }
    });
}

DWORD COrbHostApp::DeleteUser(const char* szUserName) {
    DebugTrace("COrbHostApp::DeleteUser( szUserName = %s )", HOST_SZ(szUserName));
    return HostSteps([&] {
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        // The user's queue entries are references: release each, so that a
        // message no one else holds goes with its files.
        {
            CHostKey queue;
            // Not a HOST_STEP: a user whose queue cannot be opened or listed is still deleted. The
            // block around it ends the queue handle's life before DeleteObject removes the keys
            // above it.
            if (OpenSubKey(&queue, {HOST_KEY_USERS, szUserName, HOST_KEY_MESSAGES}) == 0) {
                tagSStringArray* pIds = NULL;
                if (GetValueNames(queue, &pIds) == 0 && pIds) {
                    for (ULONG i = 0; i < pIds->cElements; ++i) {
                        const char* szMsg = pIds->asz[i];
                        // The entry goes first and its message is released only if that worked. In
                        // the other order, a failed delete would leave an entry naming a message
                        // whose reference was already given up.
                        if (RegDeleteValue(queue, szMsg) != 0) continue;
                        DWORD dw = MsgRelease(szMsg);
                        // Logged and not raised, so that one message that cannot be released stops
                        // neither the rest of the queue nor the deletion of the user.
                        if (dw) ReportError(__FILE_NAME__, __LINE__, "MsgRelease( szMsg )", dw);
                    }
                }
            }
        }
        CHostKey users;
        HOST_STEP(OpenSubKey(&users, {HOST_KEY_USERS}), "OpenSubKey( & hkey, 1, \"Users\" )");
        HOST_STEP(DeleteObject(users, szUserName), "DeleteObject( hkey, szUserName )");
        // Dropped only after the key is gone, so that a later user of the same name does not
        // inherit the old entry. Erasing a name that has no entry does nothing.
        m_mapOldestSubmit.erase(UserKey(szUserName));
        // The phone program that takes the user's calls is logged off.
        if (FindCallUser(szUserName)) AdviseLogoff(szUserName, "", TRUE);
    });
}

DWORD COrbHostApp::GetUserProps(const char* szUserName, tagSTagArray* pTags, tagSDataArray** ppProps) {
    DebugTrace("COrbHostApp::GetUserProps( szUserName = %s )", HOST_SZ(szUserName));
    return HostSteps([&] {
        *ppProps = NULL;
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName}), "OpenSubKey( & hkey, 2, \"Users\", szUserName )");
        HOST_STEP(GetObjectProps(key, pTags, ppProps), "GetObjectProps( hkey, pTags, ppUserProps )");
    });
}

// Writes the elements one at a time, because a password has to be swapped for its hash on the way.
// The write is not all or nothing: if the third of five elements fails, the first two stay
// written, the last two are not tried and no notice is sent. An empty array writes nothing but
// still sends the notice.
DWORD COrbHostApp::SetUserProps(const char* szUserName, tagSDataArray* pProps) {
    DebugTrace("COrbHostApp::SetUserProps( szUserName = %s )", HOST_SZ(szUserName));
    return HostSteps([&] {
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        // The loop below reads the array itself, where the other property setters only hand the
        // pointer on, so NULL has to be refused here.
        HOST_CHECK(pProps != NULL, ERROR_INVALID_PARAMETER);
        CHostKey key;
        // Opened and not created: setting properties must not bring a user into being without the
        // subkeys that AddUser makes.
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName}), "OpenSubKey( & hkey, 2, \"Users\", szUserName )");
        // The password is kept only as its hash: the caller's array is not
        // changed; each element is written in order as the store does.
        for (ULONG i = 0; i < pProps->cElements; ++i) {
            // Copies the element but not the text it points to. Redirecting the copy's pointer to
            // the hash leaves the caller's element as it was.
            tagSData d = pProps->adata[i];
            // Declared outside the if because d.value.sz points into this string's buffer, which
            // has to live until SetObjectProps has written it.
            CString strHash;
            if (d.ulTag == RD_PASSWORD) {
                // MailboxHashPassword reports success as a true value and not as an error code,
                // hence HOST_CHECK. A failure ends the method here, before the plain password can
                // reach the store.
                HOST_CHECK(MailboxHashPassword(d.value.sz, strHash), ERROR_GEN_FAILURE);
                d.value.sz = const_cast<char*>(static_cast<const char*>(strHash));
            }
            // The structure holds its first element inline, so an array of one fits on the stack
            // with no extra allocation.
            tagSDataArray one;
            one.cElements = 1;
            one.adata[0] = d;
            HOST_STEP(SetObjectProps(key, &one), "SetObjectProps( hkey, pUserProps )");
        }
        // On a server system this event is looked up in m_mapCallUsers, so the notice goes out
        // only while a computer takes the user's calls.
        AdviseUser(szUserName, EUE_ChangeProperties);
    });
}

DWORD COrbHostApp::GetUserPrompts(const char* szUserName, tagSStringArray** ppNames) {
    DebugTrace("COrbHostApp::GetUserPrompts( szUserName = %s )", HOST_SZ(szUserName));
    return HostSteps([&] {
        *ppNames = NULL;
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName, HOST_KEY_PROMPTS}),
                  "OpenSubKey( & hkey, 3, \"Users\", szUserName, \"Prompts\" )");
        HOST_STEP(GetValueNames(key, ppNames), "GetValueNames( hkey, ppaszPromptNames )");
    });
}

DWORD COrbHostApp::GetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin** ppbin) {
    DebugTrace("COrbHostApp::GetUserPrompt( szUserName = %s, pszPromptName = %s )", HOST_SZ(szUserName),
               HOST_SZ(szPromptName));
    return HostSteps([&] {
        *ppbin = NULL;
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        HOST_STEP(CheckHostName(szPromptName), "( ! SafeIsEmpty( szPromptName ) )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName, HOST_KEY_PROMPTS}),
                  "OpenSubKey( & hkey, 3, \"Users\", szUserName, \"Prompts\" )");
        HOST_STEP(AllocRpcBin(ppbin), "rs");
        HOST_STEP(GetValueBinary(key, szPromptName, *ppbin), "GetValueBinary( hkey, szPromptName, *ppbin )");
    });
}

DWORD COrbHostApp::SetUserPrompt(const char* szUserName, const char* szPromptName, tagSBin* pbin) {
    DebugTrace("COrbHostApp::SetUserPrompt( szUserName = %s, pszPromptName = %s )", HOST_SZ(szUserName),
               HOST_SZ(szPromptName));
    return HostSteps([&] {
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        HOST_STEP(CheckHostName(szPromptName), "( ! SafeIsEmpty( szPromptName ) )");
        CHostKey key;
        HOST_STEP(CreateSubKey(&key, NULL, {HOST_KEY_USERS, szUserName, HOST_KEY_PROMPTS}),
                  "CreateSubKey( & hkey, NULL, 3, \"Users\", szUserName, \"Prompts\" )");
        HOST_STEP(SetValueBinary(key, szPromptName, pbin), "SetValueBinary( hkey, szPromptName, pbin )");
        // Prompts have no event of their own; a changed or deleted prompt is announced as a change
        // of properties.
        AdviseUser(szUserName, EUE_ChangeProperties);
    });
}

DWORD COrbHostApp::DeleteUserPrompt(const char* szUserName, const char* szPromptName) {
    DebugTrace("COrbHostApp::DeleteUserPrompt( szUserName = %s, pszPromptName = %s )", HOST_SZ(szUserName),
               HOST_SZ(szPromptName));
    return HostSteps([&] {
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        HOST_STEP(CheckHostName(szPromptName), "( ! SafeIsEmpty( szPromptName ) )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName, HOST_KEY_PROMPTS}),
                  "OpenSubKey( & hkey, 3, \"Users\", szUserName, \"Prompts\" )");
        HOST_STEP(DeleteValueFile(key, szPromptName), "DeleteValueFile( hkey, szPromptName )");
        AdviseUser(szUserName, EUE_ChangeProperties);
    });
}

// Makes a document that has an id but no properties yet; the caller fills it through
// SetUserDocProps with the id returned here. No notice is sent for the new document, only for the
// property write that follows.
DWORD COrbHostApp::CreateUserDoc(const char* szUserName, char** pszDocId) {
    DebugTrace("COrbHostApp::CreateUserDoc( szUserName = '%s' )", HOST_SZ(szUserName));
    return HostSteps([&] {
        *pszDocId = NULL;
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        CHostKey key;
        // Room for sixteen characters and the terminating null.
        char szId[17];
        HOST_STEP(CreateNewObject(&key, szId, {HOST_KEY_USERS, szUserName, HOST_KEY_DOCUMENTS}),
                  "CreateSubKey( & hkey, & dwDisp, 4, \"Users\", szUserName, \"Documents\", szID )");
        // The id has to leave in RPC memory, since szId is on this function's stack and is gone
        // when the steps end.
        HOST_STEP(AllocRpcString(szId, pszDocId), "AllocRpcString( szID, pszDocId )");
    });
}

DWORD COrbHostApp::GetUserDocs(const char* szUserName, tagSDataArray* pFilter, tagSStringArray** ppDocIds) {
    DebugTrace("COrbHostApp::GetUserDocs( szUserName = %s )", HOST_SZ(szUserName));
    return HostSteps([&] {
        *ppDocIds = NULL;
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName, HOST_KEY_DOCUMENTS}),
                  "OpenSubKey( & hkey, 3, \"Users\", szUserName, \"Documents\" )");
        HOST_STEP(GetSubkeys(key, pFilter, ppDocIds), "GetSubkeys( hkey, pFilter, ppaszDocIds )");
    });
}

DWORD COrbHostApp::GetUserDocProps(const char* szUserName, const char* szDocID, tagSTagArray* pTags,
                                   tagSDataArray** ppProps) {
    DebugTrace("COrbHostApp::GetUserDocProps( szUserName = %s, szDocID = %s )", HOST_SZ(szUserName),
               HOST_SZ(szDocID));
    return HostSteps([&] {
        *ppProps = NULL;
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        HOST_STEP(CheckHostName(szDocID), "( ! SafeIsEmpty( szDocID ) )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName, HOST_KEY_DOCUMENTS, szDocID}),
                  "OpenSubKey( & hkey, 4, \"Users\", szUserName, \"Documents\", szDocID )");
        HOST_STEP(GetObjectProps(key, pTags, ppProps), "GetObjectProps( hkey, pTags, ppProps )");
    });
}

DWORD COrbHostApp::SetUserDocProps(const char* szUserName, const char* szDocID, tagSDataArray* pProps) {
    DebugTrace("COrbHostApp::SetUserDocProps( szUserName = %s, szDocID = %s )", HOST_SZ(szUserName),
               HOST_SZ(szDocID));
    return HostSteps([&] {
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        HOST_STEP(CheckHostName(szDocID), "( ! SafeIsEmpty( szDocID ) )");
        CHostKey key;
        // Created and not just opened, unlike the user's key in SetUserProps, so a write to an id
        // that has no key yet makes that document.
        HOST_STEP(CreateSubKey(&key, NULL, {HOST_KEY_USERS, szUserName, HOST_KEY_DOCUMENTS, szDocID}),
                  "CreateSubKey( & hkey, NULL, 4, \"Users\", szUserName, \"Documents\", szDocID )");
        HOST_STEP(SetObjectProps(key, pProps), "SetObjectProps( hkey, pProps )");
        AdviseUser(szUserName, EUE_ChangeProperties);
    });
}

DWORD COrbHostApp::DeleteUserDoc(const char* szUserName, const char* szDocID) {
    DebugTrace("COrbHostApp::DeleteUserDoc( szUserName = %s, szDocID = %s )", HOST_SZ(szUserName),
               HOST_SZ(szDocID));
    return HostSteps([&] {
        HOST_STEP(ValidateUser(szUserName), "ValidateUser( szUserName )");
        HOST_STEP(CheckHostName(szDocID), "( ! SafeIsEmpty( szDocID ) )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_USERS, szUserName, HOST_KEY_DOCUMENTS}),
                  "OpenSubKey( & hkey, 3, \"Users\", szUserName, \"Documents\" )");
        // Needs the key of the parent, which is why the path above stops at Documents and the id
        // is passed as the child's name.
        HOST_STEP(DeleteObject(key, szDocID), "DeleteObject( hkey, szDocID )");
        AdviseUser(szUserName, EUE_ChangeProperties);
    });
}

// Runs without HostSteps because nothing here may turn a delivered message into a failure: the
// result is 0 whether or not the notice or the page gets through. AdviseUser returns nothing, so a
// lost notice does not keep the page from being tried.
DWORD COrbHostApp::AdviseNewMail(const char* szUserName) {
    AdviseUser(szUserName, EUE_NewMail);
    // Bit 0 of the user's flags: page the user on new mail. The page's
    // outcome is logged only; the mail is in the queue either way.
    CHostKey user;
    LONG lFlags = 0;
    // The tests run in order and stop at the first that fails, so a user with no key or no
    // readable flags is simply not paged. Only the lowest bit counts: flags of 5 (binary 101) page
    // the user, flags of 4 (binary 100) do not.
    if (OpenSubKey(&user, {HOST_KEY_USERS, szUserName}) == 0 &&
        GetValueLong(user, Tag2ValueName(RD_UN_FLAGS), &lFlags) == 0 && (lFlags & 1)) {
        // The key has served its purpose once the flags are read; closing it here keeps the handle
        // from staying open while PageUser runs.
        user.Close();
        DWORD dw = PageUser(szUserName);
        if (dw) ReportError(__FILE_NAME__, __LINE__, "PageUser( szUserName )", dw);
    }
    return 0;
}
