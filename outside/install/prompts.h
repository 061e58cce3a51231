// The attendant's prompt recordings: the texts table, and the making of the
// wave files and of Prompts.ini from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntxsetup {

// The attendant's prompts are numbered 1 to 230; a prompt's id is its number + 99.
constexpr int kPromptCount = 230;
constexpr int kFirstPromptId = 100;
// A description longer than this would not fit the prompts page's edit.
constexpr size_t kMaxPromptText = 255;

struct PromptText {
    int number = 0;
    int id = 0;
    std::string text;
};

// Reads the texts table: one "number<TAB>id<TAB>text" line per prompt, blank
// lines and lines starting with '#' ignored. Every prompt must appear exactly
// once. On failure `error` names the file and the line.
bool ReadPromptTexts(const std::string& path, std::vector<PromptText>* out, std::string* error);

// "[pause N]": N milliseconds of silence in place of speech (0 when the text is
// not a pause, -1 when it is a malformed one).
int PauseMs(const std::string& text);

// "Pmpt0001.wav" for number 1.
std::string PromptFileName(int number);

struct PromptOptions {
    std::string installDir;      // the install folder: Prompts/ and Prompts.ini lie in it
    unsigned waveFormat = 0x31;  // the configured format tag ("WaveFormat")
    bool force = false;          // make every prompt and description anew
    bool tones = false;          // no speech: tone prompts
    long gid = -1;               // the suite's group for the files, or -1
};

// Makes what is missing or stale: the wave files of Prompts/, their record
// (the text, format and contents each file was made from) and Prompts.ini.
// Files a person replaced and descriptions a person edited are kept unless
// forced. Answers the number of failed steps; messages go to stderr.
int InstallPrompts(const std::vector<PromptText>& texts, const PromptOptions& options);

}  // namespace ntxsetup
