// Test controls for the common dialogs (afxtest): scripted answers to file
// dialogs, used once each in order, and a record of what each dialog asked.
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
// Answers not used yet.
size_t PendingFileAnswers();
// Drops the answers and the record; a dialog without an answer is
// cancelled and fails the test.
void ResetDialogs();

}  // namespace afx::test
