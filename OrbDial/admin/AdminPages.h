// What the phone program's administration command takes of the
// administration pages: the pages of its sheet, each with its constructor,
// destructor and LoadFromHost/SaveToHost through a connected CHost, and the
// kind of mailbox being edited.
//
//   CUsersPage(CHost*)      first page; reads and writes by itself
//   CSolvoSystemPropsPage   LoadFromHost(CHost*) -> DWORD, SaveToHost(CHost*)
//   CSolvoLinePropsPage     LoadFromHost(CHost*), SaveToHost(CHost*)
//   CSystemXmitPage         LoadFromHost(CHost*) -> DWORD, SaveToHost(CHost*)
//
// The byte blob the pages use is the utility library's CBin (Bin.h).
#pragma once

#include "SetWizPage.h"
#include "SolvoLinePropsPage.h"
#include "SolvoSystemPropsPage.h"
#include "SystemXmitPage.h"
#if __has_include("UsersPage.h")
#include "UsersPage.h"
#endif
