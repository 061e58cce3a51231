// Scripted answers to the layer's file dialogs.
#include <afxtest_dialogs.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace afx::test {
namespace {

struct Script {
    std::mutex lock;
    std::deque<afx::FileDialogAnswer> answers;
    std::vector<afx::FileDialogCall> calls;
};
Script& S() {
    static Script s;
    return s;
}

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

void Install() { afx::SetFileDialogHook(&Answer); }

}  // namespace

void AnswerFileDialog(std::vector<std::string> paths, DWORD filterIndex) {
    Install();
    std::lock_guard<std::mutex> g(S().lock);
    afx::FileDialogAnswer a;
    a.paths = std::move(paths);
    a.filterIndex = filterIndex;
    S().answers.push_back(std::move(a));
}

void CancelFileDialog() { AnswerFileDialog({}); }

const std::vector<afx::FileDialogCall>& FileDialogs() { return S().calls; }

size_t PendingFileAnswers() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().answers.size();
}

void ResetDialogs() {
    Install();
    std::lock_guard<std::mutex> g(S().lock);
    S().answers.clear();
    S().calls.clear();
}

}  // namespace afx::test
