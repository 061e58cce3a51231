// Test controls of the messaging layer (for the suite's tests and the
// layer's own): fault injection, notification flushing, a scripted UI.
#pragma once

#include <string>

#include "provider.h"

namespace ntx::mapi::testing {

// Makes the nth call (1 = the next one) of the named method answer hr, once.
// Several faults may be armed; every = true answers hr from the nth call on.
void InjectFault(const std::string& method, int nth, HRESULT hr, bool every = false);
void ClearFaults();

// Delivers every pending notification, then returns.
inline void Flush() { FlushNotifications(); }

}  // namespace ntx::mapi::testing

#include <vector>

namespace ntx::mapi::testing {

// ---------------------------------------------------------------------------
// Fixture builders (no UI). Files go where the spec says; folders must exist.
struct ProfileSpec {
    std::string name;
    // One "MSPST MS" service per path, in this order.
    std::vector<std::string> storePaths;
    // Index into storePaths of the default store (-1: the first configured).
    int defaultStore = -1;
    // Stores opened read only (indexes into storePaths).
    std::vector<int> readOnlyStores;
    // "MSPST AB" when not empty.
    std::string pabPath;
    // "Norvel Telvix" with this mailbox when not empty.
    std::string mailbox;
    // Made the default profile.
    bool makeDefault = false;
};
// Replaces a profile of that name. MAPIInitialize must have been called.
HRESULT MakeProfile(const ProfileSpec& spec);
// Deletes every profile of the user (a fresh start for a test).
HRESULT DeleteAllProfiles();

// ---------------------------------------------------------------------------
// The scripted UI driver: answers each dialog kind from a queue of answers
// and records every request. A request with no answer queued gets the
// headless policy's answer. Kinds: "profile", "name", "address", "entry",
// "recip", "service".
class ScriptedUi : public IMapiUi {
public:
    struct Answer {
        HRESULT hr = S_OK;  // MAPI_E_USER_CANCEL: cancel
        size_t pick = 0;    // "profile", "name": the index chosen
        // "address": the entries returned, each "display[type:address]" with
        // its recipient type (MAPI_TO, MAPI_CC, MAPI_BCC).
        std::vector<std::pair<ULONG, std::string>> recipients;
        // "entry", "service": values written into the entry or configuration.
        std::vector<std::pair<ULONG, std::string>> strings;
    };
    struct Request {
        std::string kind;
        std::string caption;
        std::string detail;  // names offered, the name resolved, the entry kind ...
    };

    void Push(const std::string& kind, Answer answer);
    void PushCancel(const std::string& kind);
    void PushPick(const std::string& kind, size_t index);
    std::vector<Request> Requests() const;

    // Script lines: "<kind> cancel", "<kind> pick <n>", "<kind> ok",
    // "address <to|cc|bcc>:<display[type:address]>;...",
    // "<entry|service> set <hex tag>=<text>;...". '#' starts a comment.
    // Requests are appended to logPath (when given) as "kind\tcaption\tdetail".
    HRESULT LoadScript(const std::string& path, const std::string& logPath = {});

    HRESULT ChooseProfile(ULONG_PTR, const std::vector<std::string>& names, size_t defaultIndex,
                          size_t* chosen) override;
    HRESULT ChooseName(ULONG_PTR, const std::string& caption, const std::string& name,
                       const std::vector<RowPtr>& candidates, size_t* chosen) override;
    HRESULT AddressDialog(ULONG_PTR, LPADRPARM lpAdrParms, IAddrBook* ab, LPADRLIST* lppAdrList) override;
    HRESULT EditEntry(ULONG_PTR, const std::string& kind, IMAPIProp* entry, bool readOnly) override;
    HRESULT RecipientOptions(ULONG_PTR, const ADRENTRY* recip) override;
    HRESULT ServiceProperties(ULONG_PTR, const std::string& serviceName, PropMap& config) override;

private:
    bool Next(const std::string& kind, const std::string& caption, const std::string& detail, Answer* out);
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, Answer>> queue_;
    std::vector<Request> log_;
    std::string logPath_;
};

}  // namespace ntx::mapi::testing
