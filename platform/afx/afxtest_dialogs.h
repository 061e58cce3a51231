// Test controls for the common dialogs (afxtest): scripted answers to file
// dialogs, folder browsers and font dialogs, used once each in order, and a
// record of what each dialog asked.
#pragma once

#include <afxdlgs.h>

#include <string>
#include <vector>

namespace afx::test {

// The next file dialog is answered with these paths (absolute, or relative
// to the dialog's initial folder, as a person types them) and, when not 0,
// this filter index. A dialog that finds fault (a missing file, a file to
// replace) shows its box and takes the next answer.
void AnswerFileDialog(std::vector<std::string> paths, DWORD filterIndex = 0);
// The next file dialog is cancelled.
void CancelFileDialog();
// Every file dialog shown since the last reset, answered or not.
const std::vector<afx::FileDialogCall>& FileDialogs();
// Answers not used yet (file, folder and font dialogs).
size_t PendingFileAnswers();
// The folder browser: the next one chooses this folder (or is cancelled).
void AnswerFolderDialog(const std::string& path);
void CancelFolderDialog();
const std::vector<afx::FolderDialogCall>& FolderDialogs();

// The font dialog: the next one is answered with this font (ok = true) or
// cancelled.
void AnswerFontDialog(const afx::FontDialogAnswer& answer);
void CancelFontDialog();
const std::vector<afx::FontDialogCall>& FontDialogs();

// Drops every answer and record; a dialog without an answer is cancelled
// and fails the test.
void ResetDialogs();

}  // namespace afx::test
