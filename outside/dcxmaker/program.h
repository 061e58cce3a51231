// The frame the converter programs (dcxmaker, faxrender) run their work in.
#pragma once

#include <functional>
#include <string>

#include "render.h"

namespace dcxmaker {

// Runs `work` with no display, Qt's own warnings kept off standard error,
// under the time limit, and removes the private folder after. Answers what
// `work` answers (the time limit ends the program with kTimeLimit).
int RunConverter(const char* program, int argc, char** argv, const std::function<int()>& work);

// "<program>: cannot render <name>: <reason>" ("cannot write" for
// kOutputFailed) on standard error; answers `code`.
int Fail(int code, const std::string& name, const std::string& reason);

// Renders a DCX image in the private folder through `render` and places it
// at `output`. `render` reports its own failures (Fail) and answers their
// code; the output is then left as it was.
int WriteImage(const std::string& output, const std::function<int(PageSink&)>& render);

}  // namespace dcxmaker
