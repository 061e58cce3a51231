// System properties, system prompts and the attendants' line records.
#include "HostStep.h"
#include "OrbHostApp.h"

// Reads and writes the host's settings in its registry store: system properties on the root key,
// system prompts as values under one key, and a key for each attendant computer with a subkey for
// each of its lines. The methods run their steps inside HostSteps, where a step that gives a
// nonzero code ends the sequence and that code becomes the result. Getters clear the output
// pointer first, so an early failure leaves it NULL. Names are checked before they are used in a
// key path or as a value name. The property setters send their notices last, after the write has
// succeeded.
DWORD COrbHostApp::GetSystemProps(tagSTagArray* pTags, tagSDataArray** ppProps) {
    DebugTrace("COrbHostApp::GetSystemProps()");
    return HostSteps([&] {
        *ppProps = NULL;
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {}), "OpenSubKey( & hkey, 0 )");
        HOST_STEP(GetObjectProps(key, pTags, ppProps), "GetObjectProps( hkey, pTags, ppSystemProps )");
    });
}

DWORD COrbHostApp::SetSystemProps(tagSDataArray* pProps) {
    DebugTrace("COrbHostApp::SetSystemProps()");
    return HostSteps([&] {
        CHostKey key;
        HOST_STEP(CreateSubKey(&key, NULL, {}), "CreateSubKey( & hkey, NULL, 0 )");
        HOST_STEP(SetObjectProps(key, pProps), "SetObjectProps( hkey, pSystemProps )");
        // Reached only when the write succeeded. On a server system AdviseAttn sends one notice
        // for each entry in m_mapAttns, one after another, and waits up to kNoticeWaitMs for each:
        // three attendants that all hang hold this call for about 15 seconds.
        AdviseAttn(EATTNE_ChangeSystemProperties);
    });
}

DWORD COrbHostApp::GetSystemPrompts(tagSStringArray** ppNames) {
    DebugTrace("COrbHostApp::GetSystemPrompts()");
    return HostSteps([&] {
        *ppNames = NULL;
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_PROMPTS}), "OpenSubKey( & hkey, 1, \"Prompts\" )");
        // Each prompt is one value under this key, so the value names are the list and no prompt
        // data is read.
        HOST_STEP(GetValueNames(key, ppNames), "GetValueNames( hkey, ppaszPromptNames )");
    });
}

DWORD COrbHostApp::GetSystemPrompt(const char* szPromptName, tagSBin** ppbin) {
    DebugTrace("COrbHostApp::GetSystemPrompt( pszPromptName = %s )", HOST_SZ(szPromptName));
    return HostSteps([&] {
        *ppbin = NULL;
        HOST_STEP(CheckHostName(szPromptName), "! SafeIsStringEmpty( szPromptName )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_PROMPTS}), "OpenSubKey( & hkey, 1, \"Prompts\" )");
        // The block is allocated only once the key is open, so a missing key leaves *ppbin NULL.
        // When the read after it fails, *ppbin may already be set; callers must go by the return
        // code, not by the pointer.
        HOST_STEP(AllocRpcBin(ppbin), "rs");
        HOST_STEP(GetValueBinary(key, szPromptName, *ppbin), "GetValueBinary( hkey, szPromptName, *ppbin )");
    });
}

DWORD COrbHostApp::SetSystemPrompt(const char* szPromptName, tagSBin* pbin) {
    DebugTrace("COrbHostApp::SetSystemPrompt( pszPromptName = %s )", HOST_SZ(szPromptName));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szPromptName), "! SafeIsStringEmpty( szPromptName )");
        CHostKey key;
        // The disposition is passed as NULL because a new key and an existing one are treated
        // alike here; AddUser is the case where the difference matters.
        HOST_STEP(CreateSubKey(&key, NULL, {HOST_KEY_PROMPTS}), "CreateSubKey( & hkey, NULL, 1, \"Prompts\" )");
        HOST_STEP(SetValueBinary(key, szPromptName, pbin), "SetValueBinary( hkey, szPromptName, pbin )");
    });
}

DWORD COrbHostApp::DeleteSystemPrompt(const char* szPromptName) {
    DebugTrace("COrbHostApp::DeleteSystemPrompt( pszPromptName = %s )", HOST_SZ(szPromptName));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szPromptName), "! SafeIsStringEmpty( szPromptName )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_PROMPTS}), "OpenSubKey( & hkey, 1, \"Prompts\" )");
        HOST_STEP(DeleteValueFile(key, szPromptName), "DeleteValueFile( hkey, szPromptName )");
    });
}

// ---------------------------------------------------------------------------
// Attendant lines.

DWORD COrbHostApp::GetAttns(tagSStringArray** ppNames) {
    DebugTrace("COrbHostApp::GetAttns()");
    return HostSteps([&] {
        *ppNames = NULL;
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_ATTENDANTS}), "OpenSubKey( & hkey, 1, \"Attendants\" )");
        HOST_STEP(GetSubkeys(key, NULL, ppNames), "GetSubkeys( hkey, NULL, ppaszAddresses )");
    });
}

DWORD COrbHostApp::GetAttnLines(const char* szAttnComputer, tagSStringArray** ppLineIds) {
    DebugTrace("COrbHostApp::GetAttnLines( szAttnComputer = %s )", HOST_SZ(szAttnComputer));
    return HostSteps([&] {
        *ppLineIds = NULL;
        HOST_STEP(CheckHostName(szAttnComputer), "! SafeIsStringEmpty( szAttnComputer )");
        CHostKey key;
        // Each element of the list is one level of the path: for a computer PC1 this opens
        // Attendants\PC1, whose subkeys are the ids of its lines.
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_ATTENDANTS, szAttnComputer}),
                  "OpenSubKey( & hkey, 2, \"Attendants\", szAttnComputer )");
        HOST_STEP(GetSubkeys(key, NULL, ppLineIds), "GetSubkeys( hkey, NULL, ppaszLineIds )");
    });
}

DWORD COrbHostApp::GetAttnProps(const char* szAttnComputer, const char* szLineId, tagSTagArray* pTags,
                                tagSDataArray** ppProps) {
    DebugTrace("COrbHostApp::GetAttnProps( szAttnComputer = %s, szLineId = %s )", HOST_SZ(szAttnComputer),
               HOST_SZ(szLineId));
    return HostSteps([&] {
        *ppProps = NULL;
        HOST_STEP(CheckHostName(szAttnComputer), "! SafeIsStringEmpty( szAttnComputer )");
        // Only the text for the report differs from the step above; the line id passes the same
        // CheckHostName, since it too becomes a level of the path.
        HOST_STEP(CheckHostName(szLineId), "IsSafeKeyName( szLineId )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_ATTENDANTS, szAttnComputer, szLineId}),
                  "OpenSubKey( & hkey, 3, \"Attendants\", szAttnComputer, szLineId )");
        HOST_STEP(GetObjectProps(key, pTags, ppProps), "GetObjectProps( hkey, pTags, ppAttnLineProps )");
    });
}

DWORD COrbHostApp::SetAttnProps(const char* szAttnComputer, const char* szLineId, tagSDataArray* pProps) {
    DebugTrace("COrbHostApp::SetAttnProps( szAttnComputer = %s, szLineId = %s )", HOST_SZ(szAttnComputer),
               HOST_SZ(szLineId));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szAttnComputer), "! SafeIsStringEmpty( szAttnComputer )");
        HOST_STEP(CheckHostName(szLineId), "IsSafeKeyName( szLineId )");
        CHostKey key;
        // Missing levels are created, so the first write of properties is what brings a line's
        // record into being.
        HOST_STEP(CreateSubKey(&key, NULL, {HOST_KEY_ATTENDANTS, szAttnComputer, szLineId}),
                  "CreateSubKey( & hkey, NULL, 3, \"Attendants\", szAttnComputer, szLineId )");
        HOST_STEP(SetObjectProps(key, pProps), "SetObjectProps( hkey, pAttnLineProps )");
        // On a server system the attendant is told only if FindAttnAccess finds this computer. The
        // computers in m_mapAdmins are told in either case.
        AdviseLineChange(szAttnComputer, szLineId);
    });
}

DWORD COrbHostApp::AttnUninstall(const char* szAttnComputer) {
    DebugTrace("COrbHostApp::AttnUninstall( szAttnComputer = %s )", HOST_SZ(szAttnComputer));
    return HostSteps([&] {
        HOST_STEP(CheckHostName(szAttnComputer), "! SafeIsStringEmpty( szAttnComputer )");
        CHostKey key;
        HOST_STEP(OpenSubKey(&key, {HOST_KEY_ATTENDANTS}), "OpenSubKey( & hkey, 1, \"Attendants\" )");
        // Deletion works from the parent: the Attendants key is opened and the computer is named
        // as the child to remove.
        HOST_STEP(DeleteObject(key, szAttnComputer), "DeleteObject( hkey, szAttnComputer )");
    });
}
