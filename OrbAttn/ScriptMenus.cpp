// Menus of the call scripts: the menu player, message playback, the
// directory, the mailbox owner's states, fax-on-demand and voice-on-demand.
#include "Script.h"

SState CScriptIn::PlayMenu(const SMenuItem*, int, char, int) { return SState(); }
int CScriptIn::PlayMessage(const char*, BOOL) { return -1; }
BOOL CScriptIn::PlayDirectory() { return TRUE; }
BOOL CScriptIn::PlayGreeting() { return FALSE; }
BOOL CScriptIn::PlayDocCount() { return FALSE; }
CString CScriptIn::EnterNumber() { return CString(); }

int CScriptIn::SendFaxMenu(int) { return 1; }
DWORD CScriptIn::PrepareFaxBackJob(const char*, int, const CStringArray&) { return 1; }

SState CScriptIn::OnOwnerMenu() { return SState(); }
SState CScriptIn::OnMsgListMenu() { return SState(); }
SState CScriptIn::OnMsgMenu() { return SState(); }
SState CScriptIn::OnSettings() { return SState(); }
SState CScriptIn::OnGetNewVoiceMsgs() { return SState(); }
SState CScriptIn::OnGetAllVoiceMsgs() { return SState(); }
SState CScriptIn::OnListMsgs() { return SState(); }
SState CScriptIn::OnReadMsgs() { return SState(); }
SState CScriptIn::OnFirstMsg() { return SState(); }
SState CScriptIn::OnLastMsg() { return SState(); }
SState CScriptIn::OnReadMsg() { return SState(); }
SState CScriptIn::OnDeleteMsg() { return SState(); }
SState CScriptIn::OnNextMsg() { return SState(); }
SState CScriptIn::OnPrevMsg() { return SState(); }
SState CScriptIn::OnGetNewFaxMsgs() { return SState(); }
SState CScriptIn::OnGetAllFaxMsgs() { return SState(); }
SState CScriptIn::OnChangePassword() { return SState(); }
SState CScriptIn::OnFOD() { return SState(); }
SState CScriptIn::OnFODMenu() { return SState(); }
SState CScriptIn::OnFODCatalog() { return SState(); }
SState CScriptIn::OnFODEnterCode() { return SState(); }
SState CScriptIn::OnFODList() { return SState(); }
SState CScriptIn::OnFODSend() { return SState(); }
SState CScriptIn::OnVOD() { return SState(); }
SState CScriptIn::OnVODMenu() { return SState(); }
SState CScriptIn::OnVODList() { return SState(); }
SState CScriptIn::OnVODEnterCode() { return SState(); }

void CDirectoryArray::Add(const char*, const char*, const char*) {}
BOOL CDirectoryArray::Less(const SDirectoryEntry&, const SDirectoryEntry&) const { return FALSE; }
void CScriptIn::GetDocFiles(const char*, int, const CStringArray&, CStringArray&) {}
