// Test controls: fixture builders for profiles and the scripted UI driver
// (in process, or from the script file named by NTX_MAPI_UI_SCRIPT).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mapix.h"
#include "ntx_mapi_testing.h"
#include "provider.h"

namespace ntx::mapi {

namespace {

// Finds the UID of the nth service of that name, counting from 0 in table order. Nothing is
// written to uid unless the call succeeds.
HRESULT ServiceUidOf(IMsgServiceAdmin* svc, const char* name, size_t nth, MAPIUID* uid) {
    Ref<IMAPITable> t;
    HRESULT hr = svc->GetMsgServiceTable(0, t.put());
    if (FAILED(hr)) return hr;
    SPropValue v{};
    v.ulPropTag = PR_SERVICE_NAME;
    v.Value.lpszA = const_cast<char*>(name);
    SRestriction r{};
    r.rt = RES_PROPERTY;
    // Points at v and name, which both outlive the HrQueryAllRows call that uses them.
    r.res.resProperty = {RELOP_EQ, PR_SERVICE_NAME, &v};
    SizedSPropTagArray(1, cols) = {1, {PR_SERVICE_UID}};
    LPSRowSet rows = nullptr;
    if (FAILED(hr = HrQueryAllRows(t.get(), (LPSPropTagArray)&cols, &r, nullptr, 0, &rows))) return hr;
    hr = MAPI_E_NOT_FOUND;
    // The tag is checked because a missing column arrives as an error value in the same slot, and
    // the length because exactly 16 bytes are copied into the MAPIUID.
    if (rows->cRows > nth && rows->aRow[nth].lpProps[0].ulPropTag == PR_SERVICE_UID &&
        rows->aRow[nth].lpProps[0].Value.bin.cb == 16) {
        std::memcpy(uid->ab, rows->aRow[nth].lpProps[0].Value.bin.lpb, 16);
        hr = S_OK;
    }
    FreeProws(rows);
    return hr;
}

// CreateMsgService does not return the new UID, so it is looked up by name. The caller passes the
// number of services of that name already in the profile, which picks the new one as long as it is
// listed after them.
HRESULT AddService(IMsgServiceAdmin* svc, const char* name, size_t nth, std::vector<SPropValue> props) {
    HRESULT hr = svc->CreateMsgService(const_cast<LPSTR>(name), nullptr, 0, 0);
    if (FAILED(hr)) return hr;
    MAPIUID uid;
    if (FAILED(hr = ServiceUidOf(svc, name, nth, &uid))) return hr;
    return svc->ConfigureMsgService(&uid, 0, 0, (ULONG)props.size(), props.data());
}

// The value points into s without copying, so s must outlive its use. A temporary in an argument
// list, as in MakeProfile, lasts until the AddService call has returned.
SPropValue Str(ULONG tag, const std::string& s) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(s.c_str());
    return v;
}

}  // namespace

namespace testing {

// Builds the profile from scratch: stores, then the optional address book and mailbox, then the
// default store and default profile. The first error ends it, and what was created up to then
// stays.
HRESULT MakeProfile(const ProfileSpec& spec) {
    Ref<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.put());
    if (FAILED(hr)) return hr;
    LPSTR name = const_cast<LPSTR>(spec.name.c_str());
    // The result is ignored because there may be no profile of that name yet; a leftover one that
    // could not be removed shows up in CreateProfile.
    admin->DeleteProfile(name, 0);
    if (FAILED(hr = admin->CreateProfile(name, nullptr, 0, 0))) return hr;
    Ref<IMsgServiceAdmin> svc;
    if (FAILED(hr = admin->AdminServices(name, nullptr, 0, 0, svc.put()))) return hr;
    for (size_t i = 0; i < spec.storePaths.size(); ++i) {
        SPropValue ro{};
        ro.ulPropTag = PR_PST_OPEN_READONLY;
        // Sets the flag when the list names this store's index: {0, 2} makes the first and third
        // store read-only. An index with no store has no effect.
        for (int k : spec.readOnlyStores) ro.Value.b |= (size_t)k == i;
        SPropValue enc{};
        enc.ulPropTag = PR_PST_ENCRYPTION;
        enc.Value.ul = PSTF_NO_ENCRYPTION;
        // The loop index doubles as nth, since i stores of this service were added before this
        // one.
        if (FAILED(hr = AddService(svc.get(), "MSPST MS", i, {Str(PR_PST_PATH, spec.storePaths[i]), enc, ro})))
            return hr;
    }
    if (!spec.pabPath.empty()) {
        SPropValue by{};
        by.ulPropTag = PR_PAB_DET_DIR_VIEW_BY;
        if (FAILED(hr = AddService(svc.get(), "MSPST AB", 0, {Str(PR_PAB_PATH, spec.pabPath), by}))) return hr;
    }
    if (!spec.mailbox.empty()) {
        if (FAILED(hr = AddService(svc.get(), "Norvel Telvix", 0,
                                   {Str(PR_NORVEL_MAILBOX, spec.mailbox), Str(PR_NORVEL_SECOND_VALUE, "")})))
            return hr;
    }
    // A negative or too large index means no default store is chosen, and the logon is skipped.
    if (spec.defaultStore >= 0 && (size_t)spec.defaultStore < spec.storePaths.size()) {
        Ref<IMAPISession> s;
        // The default store is set through a session, so the new profile is logged on for a moment
        // in a session of its own.
        if (FAILED(hr = MAPILogonEx(0, name, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION, s.put())))
            return hr;
        Ref<IMAPITable> t;
        if (FAILED(hr = s->GetMsgStoresTable(0, t.put()))) return hr;
        SizedSPropTagArray(1, cols) = {1, {PR_ENTRYID}};
        LPSRowSet rows = nullptr;
        if (FAILED(hr = HrQueryAllRows(t.get(), (LPSPropTagArray)&cols, nullptr, nullptr, 0, &rows))) return hr;
        // Refers into rows, so the row set is freed only after SetDefaultStore.
        const SBinary& eid = rows->aRow[spec.defaultStore].lpProps[0].Value.bin;
        hr = s->SetDefaultStore(MAPI_DEFAULT_STORE, eid.cb, (LPENTRYID)eid.lpb);
        FreeProws(rows);
        // Comes before the check of hr so that the session ends even if the store was refused.
        s->Logoff(0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    // Last, so a profile that failed halfway does not become the default.
    if (spec.makeDefault && FAILED(hr = admin->SetDefaultProfile(name, 0))) return hr;
    return S_OK;
}

// The names are read completely before the first deletion, so the loop does not depend on a table
// that changes under it. It stops at the first failure and returns that; no profiles at all is a
// success.
HRESULT DeleteAllProfiles() {
    Ref<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.put());
    if (FAILED(hr)) return hr;
    Ref<IMAPITable> t;
    if (FAILED(hr = admin->GetProfileTable(0, t.put()))) return hr;
    SizedSPropTagArray(1, cols) = {1, {PR_DISPLAY_NAME}};
    LPSRowSet rows = nullptr;
    if (FAILED(hr = HrQueryAllRows(t.get(), (LPSPropTagArray)&cols, nullptr, nullptr, 0, &rows))) return hr;
    for (ULONG i = 0; i < rows->cRows && SUCCEEDED(hr); ++i)
        hr = admin->DeleteProfile(rows->aRow[i].lpProps[0].Value.lpszA, 0);
    FreeProws(rows);
    return hr;
}

// ---------------------------------------------------------------------------
// ScriptedUi

void ScriptedUi::Push(const std::string& kind, Answer answer) {
    // Answers of one kind are used in the order they were pushed; the order between kinds does not
    // matter to Next.
    std::lock_guard<std::mutex> lock(mu_);
    queue_.emplace_back(kind, std::move(answer));
}

void ScriptedUi::PushCancel(const std::string& kind) {
    Answer a;
    a.hr = MAPI_E_USER_CANCEL;
    Push(kind, a);
}

// The index is not checked here, because the list it picks from is known only when the dialog is
// asked for.
void ScriptedUi::PushPick(const std::string& kind, size_t index) {
    Answer a;
    a.pick = index;
    Push(kind, a);
}

// Returns a copy, so a test can look through it while further dialogs are still being logged.
std::vector<ScriptedUi::Request> ScriptedUi::Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

// Takes the first queued answer of the kind and passes over others: with name, profile queued,
// asking for profile takes the second and leaves the first. Without a match it returns false, and
// the dialog methods hand over to CurrentHeadless.
bool ScriptedUi::Next(const std::string& kind, const std::string& caption, const std::string& detail, Answer* out) {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the search, so requests nobody scripted an answer for are listed too.
    log_.push_back({kind, caption, detail});
    if (!logPath_.empty()) {
        // Opened and closed for each request, so the line is in the file even if the process ends
        // abruptly later.
        std::ofstream log(logPath_, std::ios::app);
        log << kind << '\t' << caption << '\t' << detail << '\n';
    }
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->first == kind) {
            *out = std::move(it->second);
            queue_.erase(it);
            return true;
        }
    return false;
}

// Reads one answer per line, as a kind, a verb and the verb's arguments, and queues them in file
// order. A bad line ends the loading with an error, but the answers from the lines before it stay
// queued.
HRESULT ScriptedUi::LoadScript(const std::string& path, const std::string& logPath) {
    std::ifstream in(path);
    if (!in) return MAPI_E_NOT_FOUND;
    {
        std::lock_guard<std::mutex> lock(mu_);
        logPath_ = logPath;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.size() > 4096) return MAPI_E_INVALID_PARAMETER;
        // A hash starts a comment anywhere in the line, so scripted texts cannot contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string kind, verb;
        if (!(ls >> kind)) continue;
        // The whole text after the kind is kept besides the verb, because an address line has no
        // verb: in "address to:a;cc:b" the recipients start right after the kind.
        std::string after;
        std::getline(ls, after);
        while (!after.empty() && after.front() == ' ') after.erase(after.begin());
        std::istringstream vs(after);
        vs >> verb;
        std::string rest;
        std::getline(vs, rest);
        while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
        Answer a;
        // Splits at semicolons. A trailing one adds no empty part, but two in a row do: "a;;b"
        // gives a, an empty part and b.
        auto split = [](const std::string& s) {
            std::vector<std::string> parts;
            std::string cur;
            for (char c : s) {
                if (c == ';') {
                    parts.push_back(cur);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            if (!cur.empty()) parts.push_back(cur);
            return parts;
        };
        if (verb == "cancel") {
            a.hr = MAPI_E_USER_CANCEL;
        } else if (verb == "pick") {
            char* end = nullptr;
            unsigned long n = std::strtoul(rest.c_str(), &end, 10);
            // The number must be the entire argument, so "pick 2x" is refused instead of being
            // read as 2.
            if (rest.empty() || *end) return MAPI_E_INVALID_PARAMETER;
            a.pick = n;
        } else if (verb == "ok") {
        } else if (kind == "address") {
            for (const auto& part : split(after)) {
                size_t colon = part.find(':');
                std::string well = part.substr(0, colon);
                // Zero marks an unknown recipient class and is refused together with a missing
                // colon.
                ULONG type = well == "to" ? MAPI_TO : well == "cc" ? MAPI_CC : well == "bcc" ? MAPI_BCC : 0;
                if (colon == std::string::npos || !type) return MAPI_E_INVALID_PARAMETER;
                // Everything after the first colon is the recipient text, so it may contain
                // further colons.
                a.recipients.emplace_back(type, part.substr(colon + 1));
            }
        } else if (verb == "set") {
            for (const auto& part : split(rest)) {
                // The first equals sign ends the tag, so the text itself may contain more of them.
                size_t eq = part.find('=');
                if (eq == std::string::npos) return MAPI_E_INVALID_PARAMETER;
                char* end = nullptr;
                unsigned long tag = std::strtoul(part.substr(0, eq).c_str(), &end, 16);
                if (*end || PROP_TYPE(tag) != PT_STRING8) return MAPI_E_INVALID_PARAMETER;
                a.strings.emplace_back((ULONG)tag, part.substr(eq + 1));
            }
        } else {
            // The number counts blank and comment lines too, so it matches what an editor shows.
            Log("UI script line " + std::to_string(lineNo) + " is not understood");
            return MAPI_E_INVALID_PARAMETER;
        }
        Push(kind, std::move(a));
    }
    return S_OK;
}

// The names are logged joined by semicolons, so a test can see what was offered. A pick beyond the
// list acts like the user cancelling, and chosen is then left alone.
HRESULT ScriptedUi::ChooseProfile(ULONG_PTR ui, const std::vector<std::string>& names, size_t defaultIndex,
                                  size_t* chosen) {
    std::string detail;
    for (const auto& n : names) detail += (detail.empty() ? "" : ";") + n;
    Answer a;
    if (!Next("profile", "", detail, &a)) return CurrentHeadless()->ChooseProfile(ui, names, defaultIndex, chosen);
    if (FAILED(a.hr)) return a.hr;
    if (a.pick >= names.size()) return MAPI_E_USER_CANCEL;
    *chosen = a.pick;
    return S_OK;
}

// Works like ChooseProfile, with the pick checked against the candidates.
HRESULT ScriptedUi::ChooseName(ULONG_PTR ui, const std::string& caption, const std::string& name,
                               const std::vector<RowPtr>& candidates, size_t* chosen) {
    Answer a;
    if (!Next("name", caption, name, &a)) return CurrentHeadless()->ChooseName(ui, caption, name, candidates, chosen);
    if (FAILED(a.hr)) return a.hr;
    if (a.pick >= candidates.size()) return MAPI_E_USER_CANCEL;
    *chosen = a.pick;
    return S_OK;
}

// Plays the address dialog by building a recipient list from the scripted answer. The caller's
// list is replaced only once the new one is complete, so an error leaves it as it was.
HRESULT ScriptedUi::AddressDialog(ULONG_PTR ui, LPADRPARM parms, IAddrBook* ab, LPADRLIST* lppAdrList) {
    std::string caption = parms && parms->lpszCaption ? parms->lpszCaption : "";
    bool browse = parms && (parms->ulFlags & DIALOG_SDI);
    Answer a;
    if (!Next("address", caption, browse ? "browse" : "modal", &a))
        return CurrentHeadless()->AddressDialog(ui, parms, ab, lppAdrList);
    // No window stays open for a modeless dialog, so the dismiss callback runs at once. The answer
    // has been used up by then, but its result and recipients are not looked at.
    if (browse) {
        if (parms->lpfnDismiss) parms->lpfnDismiss(ui, parms->lpvDismissContext);
        return S_OK;
    }
    if (FAILED(a.hr)) return a.hr;
    if (!lppAdrList) return S_OK;
    void* p = nullptr;
    HRESULT hr = MAPIAllocateBuffer((ULONG)CbNewADRLIST(a.recipients.size()), &p);
    if (FAILED(hr)) return hr;
    auto* list = (LPADRLIST)p;
    for (const auto& [type, text] : a.recipients) {
        LPSTR d = nullptr, t = nullptr, addr = nullptr;
        if (FAILED(hr = NtxParseOneOff(text.c_str(), &d, &t, &addr))) {
            FreePadrlist(list);
            return hr;
        }
        ULONG cb = 0;
        LPENTRYID eid = nullptr;
        hr = NtxMakeOneOffEntryID(d, t, addr, 0, &cb, &eid);
        if (SUCCEEDED(hr)) {
            SPropValue v[7] = {};
            v[0].ulPropTag = PR_DISPLAY_NAME;
            v[0].Value.lpszA = d;
            v[1].ulPropTag = PR_ADDRTYPE;
            v[1].Value.lpszA = t;
            v[2].ulPropTag = PR_EMAIL_ADDRESS;
            v[2].Value.lpszA = addr;
            v[3].ulPropTag = PR_ENTRYID;
            v[3].Value.bin = {cb, (LPBYTE)eid};
            v[4].ulPropTag = PR_RECIPIENT_TYPE;
            v[4].Value.ul = type;
            v[5].ulPropTag = PR_OBJECT_TYPE;
            v[5].Value.ul = MAPI_MAILUSER;
            v[6].ulPropTag = PR_DISPLAY_TYPE;
            v[6].Value.ul = DT_MAILUSER;
            ADRENTRY& e = list->aEntries[list->cEntries];
            // Duplicates the values into memory owned by the list entry, which is why the parsed
            // strings and the entry ID can be freed below.
            hr = ScDupPropset(7, v, MAPIAllocateBuffer, &e.rgPropVals);
            if (SUCCEEDED(hr)) {
                e.cValues = 7;
                // Counted only when the entry is filled, so FreePadrlist on an error path frees
                // finished entries only.
                ++list->cEntries;
            }
        }
        MAPIFreeBuffer(eid);
        MAPIFreeBuffer(d);
        MAPIFreeBuffer(t);
        MAPIFreeBuffer(addr);
        // Checked after the four buffers are freed, so success and failure share that cleanup.
        if (FAILED(hr)) {
            FreePadrlist(list);
            return hr;
        }
    }
    FreePadrlist(*lppAdrList);
    *lppAdrList = list;
    return S_OK;
}

// Writes the scripted strings to the entry one at a time; if one fails, the earlier ones remain
// set. It does not save the entry, and a read-only one is accepted without being written to.
HRESULT ScriptedUi::EditEntry(ULONG_PTR ui, const std::string& kind, IMAPIProp* entry, bool readOnly) {
    Answer a;
    if (!Next("entry", "", kind, &a)) return CurrentHeadless()->EditEntry(ui, kind, entry, readOnly);
    if (FAILED(a.hr)) return a.hr;
    if (readOnly || !entry) return S_OK;
    for (const auto& [tag, text] : a.strings) {
        SPropValue v = Str(tag, text);
        HRESULT hr = HrSetOneProp(entry, &v);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Only the outcome can be scripted. The display name is logged to identify the recipient and is
// empty if there is none.
HRESULT ScriptedUi::RecipientOptions(ULONG_PTR ui, const ADRENTRY* recip) {
    Answer a;
    std::string name;
    if (recip)
        if (LPSPropValue d = PpropFindProp(recip->rgPropVals, recip->cValues, PR_DISPLAY_NAME)) name = d->Value.lpszA;
    if (!Next("recip", "", name, &a)) return CurrentHeadless()->RecipientOptions(ui, recip);
    return a.hr;
}

// Applies the scripted strings to config in order and stops at the first one that is refused,
// leaving the earlier ones in place.
HRESULT ScriptedUi::ServiceProperties(ULONG_PTR ui, const std::string& serviceName, PropMap& config) {
    Answer a;
    if (!Next("service", "", serviceName, &a)) return CurrentHeadless()->ServiceProperties(ui, serviceName, config);
    if (FAILED(a.hr)) return a.hr;
    for (const auto& [tag, text] : a.strings) {
        HRESULT hr = config.SetString(tag, text);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace testing

// Returns null when the variable is unset or empty. The static initializer runs once even with
// several threads, so the script is read once and all callers share one queue.
IMapiUi* EnvironmentScriptUi() {
    static testing::ScriptedUi* ui = [] () -> testing::ScriptedUi* {
        const char* path = std::getenv("NTX_MAPI_UI_SCRIPT");
        if (!path || !*path) return nullptr;
        auto* s = new testing::ScriptedUi();  // lives to process end
        // Requests are logged beside the script, so ui.txt gets ui.txt.log. A script that fails to
        // load still yields a driver, with the answers read before the error; dialogs without an
        // answer go to the headless behaviour.
        if (FAILED(s->LoadScript(path, std::string(path) + ".log"))) Log("the UI script could not be read");
        return s;
    }();
    return ui;
}

}  // namespace ntx::mapi
