// Scripted answers to the layer's file dialogs.
#include <afxtest_dialogs.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace afx::test {
namespace {

// The lock guards the scripting calls against dialogs that come up on other threads. Each kind of
// dialog has a queue of answers, used in the order given, and a list of the calls seen.
struct Script {
    std::mutex lock;
    std::deque<afx::FileDialogAnswer> answers;
    std::vector<afx::FileDialogCall> calls;
    std::deque<std::string> folders;
    std::vector<afx::FolderDialogCall> folderCalls;
    std::deque<afx::FontDialogAnswer> fonts;
    std::vector<afx::FontDialogCall> fontCalls;
};
Script& S() {
    static Script s;
    return s;
}

// The call is recorded even when no answer is left. In that case the answer is not written, so the
// caller's own initial value stands and counts as cancelled.
bool Answer(const afx::FileDialogCall& call, afx::FileDialogAnswer* answer) {
    Script& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.calls.push_back(call);
    if (s.answers.empty()) {
        ADD_FAILURE() << "a file dialog (\"" << static_cast<LPCSTR>(call.title) << "\") without a scripted answer";
        return true;  // cancelled
    }
    *answer = s.answers.front();
    s.answers.pop_front();
    return true;
}

bool AnswerFolder(const afx::FolderDialogCall& call, std::string* path) {
    Script& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.folderCalls.push_back(call);
    if (s.folders.empty()) {
        ADD_FAILURE() << "a folder browser (\"" << static_cast<LPCSTR>(call.title) << "\") without a scripted answer";
        return true;
    }
    *path = s.folders.front();
    s.folders.pop_front();
    return true;
}

bool AnswerFont(const afx::FontDialogCall& call, afx::FontDialogAnswer* answer) {
    Script& s = S();
    std::lock_guard<std::mutex> g(s.lock);
    s.fontCalls.push_back(call);
    if (s.fonts.empty()) {
        ADD_FAILURE() << "a font dialog without a scripted answer";
        return true;
    }
    *answer = s.fonts.front();
    s.fonts.pop_front();
    return true;
}

// Runs before every scripting call and may be repeated, as it sets the same three hooks. Callers
// do it before taking the lock, so the lock is not held during the hook calls.
void Install() {
    afx::SetFileDialogHook(&Answer);
    afx::SetFolderDialogHook(&AnswerFolder);
    afx::SetFontDialogHook(&AnswerFont);
}

}  // namespace

void AnswerFileDialog(std::vector<std::string> paths, DWORD filterIndex) {
    Install();
    std::lock_guard<std::mutex> g(S().lock);
    afx::FileDialogAnswer a;
    a.paths = std::move(paths);
    a.filterIndex = filterIndex;
    S().answers.push_back(std::move(a));
}

// Cancelling is an answer without paths. It takes no lock itself, because AnswerFileDialog does
// and std::mutex cannot be locked twice by one thread.
void CancelFileDialog() { AnswerFileDialog({}); }

const std::vector<afx::FileDialogCall>& FileDialogs() { return S().calls; }

// Counts the unused answers of all three kinds, folders and fonts included.
size_t PendingFileAnswers() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().answers.size() + S().folders.size() + S().fonts.size();
}

void AnswerFolderDialog(const std::string& path) {
    Install();
    std::lock_guard<std::mutex> g(S().lock);
    S().folders.push_back(path);
}

// An empty path stands for cancelling.
void CancelFolderDialog() { AnswerFolderDialog(std::string()); }

const std::vector<afx::FolderDialogCall>& FolderDialogs() { return S().folderCalls; }

void AnswerFontDialog(const afx::FontDialogAnswer& answer) {
    Install();
    std::lock_guard<std::mutex> g(S().lock);
    S().fonts.push_back(answer);
}

void CancelFontDialog() { AnswerFontDialog(afx::FontDialogAnswer{}); }

const std::vector<afx::FontDialogCall>& FontDialogs() { return S().fontCalls; }

// Also installs the hooks, so from here on a dialog without a script fails the test. Leftover
// answers are dropped silently; check PendingFileAnswers before.
void ResetDialogs() {
    Install();
    std::lock_guard<std::mutex> g(S().lock);
    S().answers.clear();
    S().calls.clear();
    S().folders.clear();
    S().folderCalls.clear();
    S().fonts.clear();
    S().fontCalls.clear();
}

}  // namespace afx::test
