// The quick buttons: twelve entries, one per function key F1 to F12, each a
// key, a label, a command and a comment, kept in "QKDial.DEF" of the install
// folder; and how a button's command is taken apart.
#pragma once

#include <afx.h>

enum { QUICK_BUTTON_COUNT = 12, QUICK_LINE_MAX = 256 };

struct QuickButtonTable {
    CString strKey[QUICK_BUTTON_COUNT];
    CString strLabel[QUICK_BUTTON_COUNT];
    CString strCommand[QUICK_BUTTON_COUNT];
    CString strComment[QUICK_BUTTON_COUNT];
};

// The program's one table.
QuickButtonTable& TheQuickButtons();

class CQuickButtonFile {
public:
    // Reads "QKDial.DEF" into the table; a missing file is created with the
    // twelve keys and empty values. Keys are always "F1" to "F12".
    void Load(QuickButtonTable& t = TheQuickButtons());
    // Rewrites the file from the table: FALSE when it cannot be written.
    BOOL Save(const QuickButtonTable& t = TheQuickButtons());
    static CString FilePath();
};

// The caption of a button when the bar is built: the key, or key ":" label.
CString QuickCaption(const QuickButtonTable& t, int index);
// The caption after the settings dialog: a label longer than 7 characters
// gives key ":" its first 4 characters and "...".
CString QuickRefreshCaption(const QuickButtonTable& t, int index);
// A caption as a push button shows it: longer than 12 characters, its first
// 7 and "...".
CString QuickButtonText(const CString& caption);

// What a command asks for.
struct QuickCommand {
    enum Kind { kNothing, kUnknown, kInvoke } kind = kNothing;
    CString strWord;    // the first word (upper case), for the error box
    CString strScript;  // kInvoke: the script's path in the install folder
};
// Upper-cases the command and splits it at blanks. "INVOKE name" runs the
// script file of that name in the install folder: a name with a folder part
// or ".." is not taken (kNothing). An empty command is kNothing.
QuickCommand ParseQuickCommand(const CString& command, const CString& installFolder);
