// Prompt sequences of the call scripts: the little language that strings
// prompt files, recorded prompts, numbers, digits and times into the queue.
#include "Script.h"

#include <cstdarg>

void CScriptIn::AddPrompts(const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    AddPromptsV(szFormat, args);
    va_end(args);
}

void CScriptIn::AddPromptsV(const char*, va_list) {}

int CScriptIn::PlayPrompts(const char*, ...) { return -2; }
int CScriptIn::PlayWaveFile(const char*) { return -2; }
void CScriptIn::ResetQueue() {}
void CScriptIn::SoundAddAttnPrompt(int) {}
void CScriptIn::SoundAddSystemPrompt(const char*) {}
void CScriptIn::SoundAddCurUserPrompt(const char*) {}
void CScriptIn::SayNumber(int) {}
void CScriptIn::SayDigits(const char*) {}
void CScriptIn::SayTime(const SYSTEMTIME&) {}
int CScriptIn::DigitPrompt(char) { return 304; }
int CScriptIn::DaysAgo(const SYSTEMTIME&) { return 0; }
BOOL CScriptIn::Is24HourClock() { return FALSE; }
