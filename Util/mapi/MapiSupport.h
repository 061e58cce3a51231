// MAPI profile and service helpers: the profiles of the suite's users (list,
// default, a new one with personal folders and an address book), the
// suite's own message service in a profile, forms in the local form
// container, the default store and its folders, and property reads and
// writes from argument lists. Every result is an HRESULT; MAPI memory is
// freed with the MAPI allocator.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <mapix.h>

// The suite's message service and its profile section.
#define STR_ORB "Norvel Telvix"
extern const MAPIUID ID_ORB_SECTION;
// The service's configuration: the mailbox (user name) and a second text.
#define PR_ORB_MAILBOX PROP_TAG(PT_STRING8, 0x6602)
#define PR_ORB_VALUE2 PROP_TAG(PT_STRING8, 0x6603)

// Buffers for profile names hold 260 characters; longer names are cut.
constexpr size_t ORB_PROFILE_NAME_BUFFER = 260;

HRESULT hrGetDefaultProfile(char* szProfile, size_t cchProfile = ORB_PROFILE_NAME_BUFFER);
HRESULT hrGetSessionProfileName(IMAPISession* pSession, char* szProfile,
                                size_t cchProfile = ORB_PROFILE_NAME_BUFFER);
HRESULT hrGetProfiles(CStringArray* pProfiles);
HRESULT AddNewProfile(const char* szProfile, const char* szPstPath, const char* szPabPath);

HRESULT hrInstallService(IMsgServiceAdmin* pServiceAdmin, const char* szService, ULONG cValues, LPSPropValue lpProps);
HRESULT hrGetMAPIServiceUID(IMsgServiceAdmin* pServiceAdmin, const char* szService, LPMAPIUID* ppUID);
HRESULT hrAddOrbService(const char* szProfile, const char* szMailbox, const char* szValue2);
BOOL hrIsOrbServiceInstalled(const char* szProfile);
HRESULT hrDeleteOrbService(const char* szProfile);
HRESULT hrGetProfileUser(IMAPISession* pSession, CString* pUser);

BOOL IsFormContainerAvailable();
HRESULT hrInstallForm(const char* szConfigFile);
HRESULT hrRemoveForm(const char* szMessageClass);

HRESULT hrOpenDefaultStore(IMAPISession* pSession, LPMDB* ppStore);
HRESULT hrOpenStoreFolder(LPMDB pStore, ULONG ulPropTag, LPMAPIFOLDER* ppFolder);
HRESULT hrOpenReceiveFolder(LPMDB pStore, LPMAPIFOLDER* ppFolder);

// Argument lists: a count n, then n pairs (ULONG tag, value). Reading takes
// pointers: PT_LONG DWORD*, PT_BOOLEAN BOOL*, PT_STRING8 CString*,
// PT_SYSTIME FILETIME*. Writing takes values: PT_LONG DWORD, PT_BOOLEAN
// int (its low word), PT_STRING8 const char*, PT_SYSTIME FILETIME*,
// PT_BINARY SBinary*.
HRESULT hrGetMAPIProps(IMAPIProp* pProp, int n, ...);
HRESULT hrSetMAPIProps(IMAPIProp* pProp, int n, ...);
HRESULT hrArglistBuildTags(int n, va_list args, LPSPropTagArray* ppTags);
HRESULT hrArglistBuildProps(int n, va_list args, LPSPropValue* ppProps);
HRESULT hrArglistExtractProps(int n, va_list args, const SPropValue* pValues);
