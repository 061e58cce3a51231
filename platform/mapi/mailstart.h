// The start of the mail service (NTXMailSvc) by logons of a profile that
// holds the suite's service. Internal to the layer; the service follows the
// same names:
//   <run>/mapi/<uid>/<key>.sessions  shared flock held by every session
//   <run>/mapi/<uid>/<key>.service   exclusive flock held by the service
// where <key> is the profile name in lower case (ASCII) with every byte
// outside [a-z0-9._-] written as %XX. The service exits when it can take the
// sessions lock exclusively.
#pragma once

#include <string>

namespace ntx::mapi {

std::string MailLockKey(const std::string& profile);
// Takes the shared sessions lock (the answer: its descriptor, or -1) and
// starts "NTXMailSvc --profile <name>" when the service lock is free.
int MailSessionBegin(const std::string& profile);
void MailSessionEnd(int fd);

}  // namespace ntx::mapi
