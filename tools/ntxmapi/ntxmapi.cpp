// ntxmapi: lists and changes the user's messaging profiles.
//
//   ntxmapi profiles                 the profiles, "*" before the default
//   ntxmapi create NAME [--pst PATH]... [--pab PATH] [--mailbox NAME]
//                       [--default-store N] [--default]
//                                    replaces profile NAME by a new one
//   ntxmapi delete NAME              removes a profile
//   ntxmapi default NAME             makes NAME the default profile
//   ntxmapi services NAME            the services of a profile
//   ntxmapi stores NAME              the message stores of a profile
//   ntxmapi catalogue [PATH]         writes the service catalogue file
//
// Exit codes: 0 done, 1 the messaging layer refused (its code is printed),
// 2 a usage mistake.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mapix.h"
#include "ntx_mapi_testing.h"
#include "provider.h"

using namespace ntx::mapi;

namespace {

// Turns one command line into calls on the MAPI profile and session interfaces and prints the
// tables they return as plain text. main settles the command, puts the work between MAPIInitialize
// and MAPIUninitialize and hands over to one function per command; only the catalogue is written
// without that pair. Each of those functions returns the process exit code, by way of Usage for a
// bad command line and Failed for a failing HRESULT. The three listing commands end in ListTable,
// which knows nothing about profiles and works from a table and a column list.
int Usage(const char* why) {
    std::fprintf(stderr, "ntxmapi: %s\n", why);
    std::fprintf(stderr,
                 "usage: ntxmapi profiles | create NAME [--pst PATH]... [--pab PATH] [--mailbox NAME] "
                 "[--default-store N] [--default] | delete NAME | default NAME | services NAME | stores NAME | "
                 "catalogue [PATH]\n");
    return 2;
}

// CodeName may give null for a code it has no name for; the hex value is printed in either case,
// so no code is lost.
int Failed(const char* what, HRESULT hr) {
    const char* name = CodeName(hr);
    std::fprintf(stderr, "ntxmapi: %s: %s (0x%08X)\n", what, name ? name : "error", (unsigned)hr);
    return 1;
}

// Prints one line per row, with tabs between the columns in the order of cols. With markDefault
// the first column must be the boolean one, because it becomes the two-character marker and not a
// field.
int ListTable(IMAPITable* t, const std::vector<ULONG>& cols, bool markDefault) {
    std::vector<ULONG> all = cols;
    SPropTagArray* tags = (SPropTagArray*)std::calloc(1, CbNewSPropTagArray(all.size()));
    tags->cValues = (ULONG)all.size();
    for (size_t i = 0; i < all.size(); ++i) tags->aulPropTag[i] = all[i];
    LPSRowSet rows = nullptr;
    HRESULT hr = HrQueryAllRows(t, tags, nullptr, nullptr, 0, &rows);
    // Freed before hr is tested, so the failing path releases the array too.
    std::free(tags);
    if (FAILED(hr)) return Failed("reading the table", hr);
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SRow& row = rows->aRow[r];
        std::string line;
        for (ULONG c = 0; c < row.cValues; ++c) {
            const SPropValue& v = row.lpProps[c];
            if (c == 0 && markDefault) {
                // The type is tested first: a column without a value comes back as PT_ERROR, and
                // its union then holds an error code instead of a boolean.
                line += (PROP_TYPE(v.ulPropTag) == PT_BOOLEAN && v.Value.b) ? "* " : "  ";
                continue;
            }
            // The marker ends in a blank, so no tab follows it and a default profile prints as "*
            // Office".
            if (!line.empty() && line.back() != ' ') line += '\t';
            switch (PROP_TYPE(v.ulPropTag)) {
                case PT_STRING8: line += v.Value.lpszA; break;
                case PT_BINARY:
                    for (ULONG k = 0; k < v.Value.bin.cb && k < 64; ++k) {
                        char hex[3];
                        std::snprintf(hex, sizeof hex, "%02x", v.Value.bin.lpb[k]);
                        line += hex;
                    }
                    break;
                case PT_BOOLEAN: line += v.Value.b ? "yes" : "no"; break;
                // A missing column (PT_ERROR) lands here as well, which keeps the later columns in
                // their places.
                default: line += "-"; break;
            }
        }
        std::printf("%s\n", line.c_str());
    }
    FreeProws(rows);
    return 0;
}

int Profiles() {
    Ref<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.put());
    if (FAILED(hr)) return Failed("opening the profiles", hr);
    Ref<IMAPITable> t;
    if (FAILED(hr = admin->GetProfileTable(0, t.put()))) return Failed("the profile table", hr);
    return ListTable(t.get(), {PR_DEFAULT_PROFILE, PR_DISPLAY_NAME}, true);
}

int Create(int argc, char** argv) {
    if (argc < 3) return Usage("create needs a profile name");
    testing::ProfileSpec spec;
    spec.name = argv[2];
    for (int i = 3; i < argc; ++i) {
        std::string opt = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't read it as an option.
        // At the end of the line it gives null, the && fails, no other branch matches, and "--pst"
        // without a path reaches the usage message below.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (opt == "--default") {
            spec.makeDefault = true;
        } else if (opt == "--pst" && (v = value())) {
            spec.storePaths.push_back(v);
        } else if (opt == "--pab" && (v = value())) {
            spec.pabPath = v;
        } else if (opt == "--mailbox" && (v = value())) {
            spec.mailbox = v;
        } else if (opt == "--default-store" && (v = value())) {
            char* end = nullptr;
            long n = std::strtol(v, &end, 10);
            // *end catches trailing characters such as "2x"; an empty argument parses as 0 and
            // fails the lower bound.
            if (*end || n < 1 || n > 64) return Usage("--default-store takes a store number from 1");
            // Users count from 1 and storePaths from 0: "--default-store 2" becomes 1, the second
            // --pst.
            spec.defaultStore = (int)n - 1;
        } else {
            return Usage(("unknown or incomplete option " + opt).c_str());
        }
    }
    // Tested after the loop because --pst may follow --default-store. Without any --pst, number 1
    // gives 0 >= 0 and is refused.
    if (spec.defaultStore >= (int)spec.storePaths.size()) return Usage("--default-store names no --pst");
    HRESULT hr = testing::MakeProfile(spec);
    return FAILED(hr) ? Failed("creating the profile", hr) : 0;
}

// Any verb but "delete" sets the default, so callers must pass one of the two; the verb also heads
// the error message.
int Simple(const char* verb, const char* name) {
    Ref<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.put());
    if (FAILED(hr)) return Failed("opening the profiles", hr);
    if (!std::strcmp(verb, "delete")) hr = admin->DeleteProfile(const_cast<LPSTR>(name), 0);
    else hr = admin->SetDefaultProfile(const_cast<LPSTR>(name), 0);
    return FAILED(hr) ? Failed(verb, hr) : 0;
}

int Services(const char* name) {
    Ref<IProfAdmin> admin;
    HRESULT hr = MAPIAdminProfiles(0, admin.put());
    if (FAILED(hr)) return Failed("opening the profiles", hr);
    Ref<IMsgServiceAdmin> svc;
    if (FAILED(hr = admin->AdminServices(const_cast<LPSTR>(name), nullptr, 0, 0, svc.put())))
        return Failed("the profile", hr);
    Ref<IMAPITable> t;
    if (FAILED(hr = svc->GetMsgServiceTable(0, t.put()))) return Failed("the service table", hr);
    return ListTable(t.get(), {PR_SERVICE_NAME, PR_DISPLAY_NAME, PR_SERVICE_UID}, false);
}

// The stores table belongs to a session, so this command has to log on to the profile where the
// others only administer it.
int Stores(const char* name) {
    Ref<IMAPISession> s;
    HRESULT hr = MAPILogonEx(0, const_cast<LPSTR>(name), nullptr, MAPI_EXTENDED | MAPI_NO_MAIL | MAPI_NEW_SESSION,
                             s.put());
    if (FAILED(hr)) return Failed("logon", hr);
    Ref<IMAPITable> t;
    if (FAILED(hr = s->GetMsgStoresTable(0, t.put()))) return Failed("the stores table", hr);
    // The result is kept so that the session is logged off even when the listing fails.
    int rc = ListTable(t.get(), {PR_DEFAULT_STORE, PR_DISPLAY_NAME}, true);
    s->Logoff(0, 0, 0);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("a command is needed");
    std::string cmd = argv[1];
    if (cmd == "catalogue") {
        if (argc > 3) return Usage("catalogue takes at most a path");
        HRESULT hr = NtxWriteServiceCatalogueFile(argc == 3 ? argv[2] : nullptr);
        return FAILED(hr) ? Failed("writing the catalogue", hr) : 0;
    }
    bool known = cmd == "profiles" || cmd == "create" || cmd == "delete" || cmd == "default" || cmd == "services" ||
                 cmd == "stores";
    if (!known) return Usage(("unknown command " + cmd).c_str());
    // The argument count is checked before MAPI starts; profiles and create check their own
    // arguments later.
    if (cmd != "profiles" && cmd != "create" && argc != 3) return Usage((cmd + " takes one profile name").c_str());
    HRESULT hr = MAPIInitialize(nullptr);
    if (FAILED(hr)) return Failed("initialising", hr);
    // Every command leaves its code here instead of returning, so MAPIUninitialize runs after
    // usage mistakes too. The interface holders are locals of the command functions and are gone
    // by then.
    int rc;
    if (cmd == "profiles") rc = argc == 2 ? Profiles() : Usage("profiles takes no arguments");
    else if (cmd == "create") rc = Create(argc, argv);
    else if (cmd == "delete" || cmd == "default") rc = Simple(cmd.c_str(), argv[2]);
    else if (cmd == "services") rc = Services(argv[2]);
    else rc = Stores(argv[2]);
    MAPIUninitialize();
    return rc;
}
