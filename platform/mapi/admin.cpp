// Profile and service administration: the service catalogue, the checks of
// configured paths, IProfAdmin, IMsgServiceAdmin and profile sections.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "admin_internal.h"
#include "mapix.h"
#include "profiledb.h"
#include "propobject.h"
#include "provider.h"
#include "windows.h"

namespace ntx::mapi {

// ---------------------------------------------------------------------------
// Catalogue.

const std::vector<CatalogueEntry>& ServiceCatalogue() {
    // Built on the first call and never changed afterwards, so references and pointers into it
    // stay valid. After the two names and the kinds, an entry lists its configuration tags, then
    // how many of the leading tags are required, then which tags hold file paths. The order of the
    // tags therefore matters: with a count of 1, "MSPST MS" requires only PR_PST_PATH, the first
    // in its list.
    static const std::vector<CatalogueEntry> kCatalogue = {
        {"MSPST MS", "Personal Folders", kProvidesStore,
         {PR_PST_PATH, PR_PST_REMEMBER_PW, PR_PST_ENCRYPTION, PR_PST_SUPPORT_MASK_OVERRIDE, PR_PST_OPEN_READONLY}, 1,
         {PR_PST_PATH}},
        {"MSPST AB", "Personal Address Book", kProvidesAddressBook, {PR_PAB_PATH, PR_PAB_DET_DIR_VIEW_BY}, 1,
         {PR_PAB_PATH}},
        {"Norvel Telvix", "Norvel Telvix Mail Service", kProvidesTransport | kProvidesIdentity,
         {PR_NORVEL_MAILBOX, PR_NORVEL_SECOND_VALUE}, 1, {}},
    };
    return kCatalogue;
}

// The comparison is exact and case-sensitive, so "mspst ms" finds nothing. The result is null for
// an unknown name; otherwise it points into the static catalogue and must not be freed.
const CatalogueEntry* FindCatalogueEntry(std::string_view serviceName) {
    for (const auto& e : ServiceCatalogue())
        if (serviceName == e.serviceName) return &e;
    return nullptr;
}

namespace {

// A name that may become a file or key name: no "/", "\", "..", control
// characters; 1 to max bytes.
bool SafeName(std::string_view s, size_t max) {
    // The search refuses ".." anywhere, so "a..b" fails too. A lone "." needs its own test because
    // the search does not match it.
    if (s.empty() || s.size() > max || s == "." || s.find("..") != std::string_view::npos) return false;
    // Where char is signed, bytes from 0x80 up would be negative, fall below 0x20 and make every
    // non-ASCII name fail; unsigned char prevents that.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    return true;
}

}  // namespace

// Tests the text of the path first, then the file system, and stops at the first broken rule,
// whose text goes to why unless that is null. This is more than a test: if the file does not exist
// yet, success leaves a new empty file at the path.
HRESULT CheckServicePath(const std::string& path, std::string* why) {
    auto fail = [&](const char* rule) {
        if (why) *why = rule;
        return MAPI_E_INVALID_PARAMETER;
    };
    if (path.size() > 4096) return fail("the path is longer than 4096 bytes");
    if (path.empty() || path[0] != '/') return fail("the path is not absolute");
    // Splits at the last slash: "/data/x/a.pst" gives the folder "/data/x" and the name "a.pst".
    // For "/a.pst" the slash is at 0 and the folder would come out empty, so "/" is used.
    // "/data/x/" leaves an empty name, which SafeName refuses.
    size_t slash = path.rfind('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (!SafeName(name, 255)) return fail("the file name is not a safe name");
    // SafeName has seen only the last part; this covers the folders before it.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return fail("the path holds control characters");
    // Walks the parts between slashes: "/a/../b" gives "a" at 1, then ".." at 3, where it fails.
    // Only a whole part counts, so a folder called "a..b" passes although a file of that name does
    // not. The last part sets pos to size + 1, which ends the loop.
    for (size_t pos = 1; pos <= path.size();) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + pos, end - pos);
        if (part == "." || part == "..") return fail("the path holds a . or .. part");
        pos = end + 1;
    }
    struct stat st;
    // stat follows links, so the folder may be reached through a symbolic link; the stricter lstat
    // test below applies to the file alone.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("the folder does not exist");
    // Creating an entry in a folder takes both write and search permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return fail("the folder is not writable");
    // lstat reports a link itself instead of its target, which the S_ISLNK test depends on. An
    // existing regular file of the effective user is accepted without being opened.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return fail("the file is a symbolic link");
        if (!S_ISREG(st.st_mode)) return fail("the path is not a regular file");
        if (st.st_uid != ::geteuid()) return fail("the file belongs to another user");
        return S_OK;
    }
    // errno still belongs to the lstat above, so no other call may come between them. Only ENOENT
    // says that the name is free; after another error, such as EACCES, nothing is known about the
    // file.
    if (errno != ENOENT) return fail("the file cannot be examined");
    // O_EXCL makes this fail if anything, even a symbolic link, has appeared at the path since
    // lstat. Creating the file also proves that the path can be used, and 0600 keeps it to its
    // owner.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("the file cannot be created");
    ::close(fd);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Tables of the profile database.

namespace {

// Has the signature OpenQueryTable expects, so a table can call it again for fresh rows. If a row
// cannot be made, out still holds the rows built before it, so the result must be checked before
// out is used.
HRESULT ProfileRows(std::vector<RowPtr>& out) {
    out.clear();
    std::vector<ProfileRecord> profiles;
    HRESULT hr = DbListProfiles(profiles);
    if (FAILED(hr)) return hr;
    for (const auto& p : profiles) {
        // The values borrow the name and id from profiles, which stays unchanged until the loop is
        // done. The const_cast is needed only because SPropValue holds non-const pointers.
        SPropValue v[3] = {};
        v[0].ulPropTag = PR_DISPLAY_NAME;
        v[0].Value.lpszA = const_cast<char*>(p.name.c_str());
        v[1].ulPropTag = PR_DEFAULT_PROFILE;
        v[1].Value.b = p.isDefault ? 1 : 0;
        v[2].ulPropTag = PR_INSTANCE_KEY;
        // The key is the raw bytes of the record's id, not the profile's name.
        v[2].Value.bin.cb = sizeof p.id;
        v[2].Value.bin.lpb = (LPBYTE)&p.id;
        RowPtr row = Row::Make(3, v);
        if (!row) return MAPI_E_NOT_ENOUGH_MEMORY;
        out.push_back(std::move(row));
    }
    return S_OK;
}

// Makes one row per service for both the service table and the provider table; providers adds
// three columns for the latter. Each service counts as a single provider, so PR_SERVICE_UID,
// PR_PROVIDER_UID and PR_INSTANCE_KEY carry the same 16 bytes.
HRESULT ServiceRows(int64_t profile, bool providers, std::vector<RowPtr>& out) {
    out.clear();
    std::vector<ServiceRecord> services;
    HRESULT hr = DbListServices(profile, services);
    if (FAILED(hr)) return hr;
    for (const auto& s : services) {
        // May be null for a stored name that the catalogue lacks. Such a service still gets a row,
        // with 0 for its flags and type, so it stays visible and its uid can be passed to
        // DeleteMsgService.
        const CatalogueEntry* e = FindCatalogueEntry(s.name);
        std::vector<SPropValue> v;
        SPropValue p{};
        p.ulPropTag = PR_DISPLAY_NAME;
        p.Value.lpszA = const_cast<char*>(s.display.c_str());
        v.push_back(p);
        // p is reused for each column; clearing it first keeps bytes of the previous value out of
        // the Value union.
        p = {};
        p.ulPropTag = PR_SERVICE_NAME;
        p.Value.lpszA = const_cast<char*>(s.name.c_str());
        v.push_back(p);
        p = {};
        p.ulPropTag = PR_RESOURCE_FLAGS;
        p.Value.ul = (e && (e->kinds & kProvidesStore)) ? SERVICE_DEFAULT_STORE : 0;
        v.push_back(p);
        p = {};
        p.ulPropTag = PR_SERVICE_DLL_NAME;
        p.Value.lpszA = const_cast<char*>("builtin");
        v.push_back(p);
        p = {};
        p.ulPropTag = PR_SERVICE_ENTRY_NAME;
        p.Value.lpszA = const_cast<char*>(s.name.c_str());
        v.push_back(p);
        p = {};
        p.ulPropTag = PR_SERVICE_UID;
        p.Value.bin.cb = 16;
        p.Value.bin.lpb = const_cast<BYTE*>(s.uid.ab);
        v.push_back(p);
        p = {};
        p.ulPropTag = PR_SERVICE_SUPPORT_FILES;
        // No support files: the count is 0 and the reset above has left the array pointer null.
        p.Value.MVszA.cValues = 0;
        v.push_back(p);
        if (providers) {
            p = {};
            p.ulPropTag = PR_PROVIDER_DISPLAY;
            p.Value.lpszA = const_cast<char*>(s.display.c_str());
            v.push_back(p);
            p = {};
            p.ulPropTag = PR_RESOURCE_TYPE;
            // The first match wins: store, then address book, and anything else in the catalogue
            // counts as a transport. An entry with kProvidesTransport | kProvidesIdentity has
            // neither of the first two bits and so gets MAPI_TRANSPORT_PROVIDER.
            p.Value.ul = !e ? 0
                       : (e->kinds & kProvidesStore)        ? MAPI_STORE_PROVIDER
                       : (e->kinds & kProvidesAddressBook) ? MAPI_AB_PROVIDER
                                                            : MAPI_TRANSPORT_PROVIDER;
            v.push_back(p);
            p = {};
            p.ulPropTag = PR_PROVIDER_UID;
            p.Value.bin.cb = 16;
            p.Value.bin.lpb = const_cast<BYTE*>(s.uid.ab);
            v.push_back(p);
        }
        p = {};
        p.ulPropTag = PR_INSTANCE_KEY;
        p.Value.bin.cb = 16;
        p.Value.bin.lpb = const_cast<BYTE*>(s.uid.ab);
        v.push_back(p);
        RowPtr row = Row::Make((ULONG)v.size(), v.data());
        if (!row) return MAPI_E_NOT_ENOUGH_MEMORY;
        out.push_back(std::move(row));
    }
    return S_OK;
}

// Adapts a plain function to the row source of a table. Whatever the function captures must stay
// valid for as long as the table may ask for rows.
class QuerySource : public RowSource {
public:
    explicit QuerySource(std::function<HRESULT(std::vector<RowPtr>&)> fn) : fn_(std::move(fn)) {}
    HRESULT Rows(std::vector<RowPtr>& out) override { return fn_(out); }

private:
    std::function<HRESULT(std::vector<RowPtr>&)> fn_;
};

}  // namespace

HRESULT OpenQueryTable(std::function<HRESULT(std::vector<RowPtr>&)> rows, std::vector<ULONG> columns,
                       LPMAPITABLE* out) {
    TableOptions opt;
    // These are only the defaults; a row may carry more. ServiceRows fills PR_DISPLAY_NAME for the
    // provider table too, though that table's default list leaves it out.
    opt.defaultColumns = std::move(columns);
    return CreateTable(std::make_shared<QuerySource>(std::move(rows)), opt, out);
}

// ---------------------------------------------------------------------------
// Profile sections.

namespace {

// One profile section, found by the profile's id together with the section's uid for both reading
// and writing. Load has to succeed before the object is handed out: OnChanged writes the whole of
// props_, so an object that was never loaded would write a map without the stored values.
class ProfSect : public PropObject<IProfSect> {
public:
    ProfSect(int64_t profile, const MAPIUID& uid, bool writable)
        : PropObject<IProfSect>({&IID_IMAPIProp, &IID_IProfSect}, writable), profile_(profile), uid_(uid) {}

    HRESULT Load() { return DbReadSection(profile_, uid_, props_); }

protected:
    // The profile's name is looked up by id on each call instead of being kept in the section. If
    // the lookup fails, the property is left out and no error is raised.
    void Computed(PropMap& out) override {
        ProfileRecord p;
        if (SUCCEEDED(DbProfileById(profile_, &p))) out.SetString(PR_PROFILE_NAME, p.name);
    }
    // Compares the id part only, so the same property asked for with another type, such as
    // PT_UNSPECIFIED, is recognised too.
    bool IsComputedTag(ULONG tag) override { return PROP_ID(tag) == PROP_ID(PR_PROFILE_NAME); }
    HRESULT OnChanged() override {
        // ConfigureMsgService passes its service record and configured flag to the same function;
        // a plain edit of a section has neither and passes null and false.
        HRESULT hr = DbWriteSection(profile_, uid_, props_, nullptr, false);
        if (FAILED(hr)) lastError_.Set(hr, "the profile section could not be written");
        return hr;
    }

private:
    int64_t profile_;
    MAPIUID uid_;
};

}  // namespace

HRESULT OpenSection(int64_t profile, LPMAPIUID uid, LPCIID iid, ULONG flags, LPPROFSECT* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // Tested before the mask below, which would report the same bit as MAPI_E_UNKNOWN_FLAGS. The
    // other entry points keep this order too.
    if (flags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (flags & ~(MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS)) return MAPI_E_UNKNOWN_FLAGS;
    // The caller gets an IProfSect pointer whichever of these it names, as the other two are base
    // interfaces of it. A null iid is accepted as well.
    if (iid && !IsEqualIID(*iid, IID_IProfSect) && !IsEqualIID(*iid, IID_IMAPIProp) && !IsEqualIID(*iid, IID_IUnknown))
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    // A null uid selects the section whose uid is all zero bytes.
    MAPIUID section{};
    if (uid) section = *uid;
    // MAPI_BEST_ACCESS opens the section for writing just as MAPI_MODIFY does.
    auto* s = new (std::nothrow) ProfSect(profile, section, (flags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0);
    if (!s) return MAPI_E_NOT_ENOUGH_MEMORY;
    HRESULT hr = s->Load();
    if (FAILED(hr)) {
        // The object is reference counted, so it is given up with Release, not delete; *out is
        // still null at this point.
        s->Release();
        return hr;
    }
    *out = s;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Service administration.

namespace {

// Administers the services of one profile, which it knows only by id. It caches no services: its
// methods go to the database each time. Fail and Result leave a text for GetLastError, while plain
// argument errors return their code without touching lastError_.
class ServiceAdmin : public ObjectBase<IMsgServiceAdmin> {
public:
    explicit ServiceAdmin(int64_t profile) : ObjectBase<IMsgServiceAdmin>({&IID_IMsgServiceAdmin}), profile_(profile) {}

    HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
        return lastError_.Get(hResult, ulFlags, lppMAPIError);
    }

    HRESULT GetMsgServiceTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        if (!lppTable) return MAPI_E_INVALID_PARAMETER;
        *lppTable = nullptr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
        // The lambda takes a copy of the id, not this, so the table can outlive the admin object.
        int64_t profile = profile_;
        return OpenQueryTable([profile](std::vector<RowPtr>& out) { return ServiceRows(profile, false, out); },
                              {PR_DISPLAY_NAME, PR_SERVICE_NAME, PR_RESOURCE_FLAGS, PR_SERVICE_DLL_NAME,
                               PR_SERVICE_ENTRY_NAME, PR_SERVICE_UID, PR_SERVICE_SUPPORT_FILES, PR_INSTANCE_KEY},
                              lppTable);
    }

    HRESULT CreateMsgService(LPSTR lpszService, LPSTR lpszDisplayName, ULONG_PTR, ULONG ulFlags) override {
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (ulFlags & ~(SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED | MSG_SERVICE_UI_READ_ONLY | SERVICE_NO_PRIMARY_IDENTITY))
            return MAPI_E_UNKNOWN_FLAGS;
        if (!lpszService) return MAPI_E_INVALID_PARAMETER;
        const CatalogueEntry* e = FindCatalogueEntry(lpszService);
        // At most 64 bytes of the caller's name go into the message, however long the name is.
        if (!e) return Fail(MAPI_E_NOT_FOUND, std::string("no message service is called \"") +
                                                  std::string(lpszService).substr(0, 64) + "\"");
        // A null or empty display name falls back to the one in the catalogue.
        std::string display = lpszDisplayName && *lpszDisplayName ? lpszDisplayName : e->displayName;
        if (!SafeDisplay(display)) return Fail(MAPI_E_INVALID_PARAMETER, "the display name is not valid");
        // No properties are set here; the caller does that afterwards through ConfigureMsgService,
        // using the service's uid.
        return Result(DbCreateService(profile_, *e, display, nullptr), "the service could not be added");
    }

    HRESULT DeleteMsgService(LPMAPIUID lpUID) override {
        if (!lpUID) return MAPI_E_INVALID_PARAMETER;
        return Result(DbDeleteService(profile_, *lpUID), "the service could not be removed");
    }

    HRESULT CopyMsgService(LPMAPIUID, LPSTR, LPCIID, LPCIID, LPVOID, ULONG_PTR, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT RenameMsgService(LPMAPIUID, ULONG, LPSTR) override { return MAPI_E_NO_SUPPORT; }

    // Merges the given values into the stored section, optionally lets the user edit them, checks
    // the merged result and only then writes it. A failure at any step before the write leaves the
    // stored section as it was.
    HRESULT ConfigureMsgService(LPMAPIUID lpUID, ULONG_PTR ulUIParam, ULONG ulFlags, ULONG cValues,
                                LPSPropValue lpProps) override {
        if (!lpUID) return MAPI_E_INVALID_PARAMETER;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (ulFlags & ~(SERVICE_UI_ALWAYS | SERVICE_UI_ALLOWED | MSG_SERVICE_UI_READ_ONLY)) return MAPI_E_UNKNOWN_FLAGS;
        if ((cValues && !lpProps) || cValues > kMaxPropArray) return MAPI_E_INVALID_PARAMETER;
        ServiceRecord svc;
        HRESULT hr = DbFindService(profile_, *lpUID, &svc);
        if (FAILED(hr)) return Fail(hr, "the service is not in the profile");
        const CatalogueEntry* e = FindCatalogueEntry(svc.name);
        if (!e) return Fail(MAPI_E_CORRUPT_DATA, "the service is not in the catalogue");
        PropMap config;
        // Starting from the stored values lets a caller pass only what changes: if a path is
        // stored already and only PR_PST_REMEMBER_PW is given, the required path is still found
        // below.
        if (FAILED(hr = DbReadSection(profile_, svc.uid, config))) return Fail(hr, "the service's section cannot be read");
        for (ULONG i = 0; i < cValues; ++i) {
            const SPropValue& v = lpProps[i];
            // PR_NULL marks an array slot to be ignored.
            if (v.ulPropTag == PR_NULL) continue;
            // Running out of memory is passed on as it is; other failures are reported as a bad
            // parameter.
            if (FAILED(hr = config.Set(v)))
                return Fail(hr == MAPI_E_NOT_ENOUGH_MEMORY ? hr : MAPI_E_INVALID_PARAMETER,
                            "a configuration value is not valid");
        }
        // Both flags are needed for the dialog; SERVICE_UI_ALWAYS alone shows none.
        bool ui = (ulFlags & SERVICE_UI_ALWAYS) && (ulFlags & SERVICE_UI_ALLOWED);
        if (ui) {
            hr = CurrentMapiUi()->ServiceProperties(ulUIParam, svc.name, config);
            if (FAILED(hr)) return Fail(hr, "the service's properties were not confirmed");
        }
        // Comes after the dialog so that values typed by the user are checked like those of the
        // caller. CheckConfig has already recorded its own error text, hence the plain return.
        if (FAILED(hr = CheckConfig(*e, config))) return hr;
        bool configured = true;
        // The required tags are the first requiredCount entries of configTags, so this must not
        // run over the whole list.
        for (size_t i = 0; i < e->requiredCount; ++i)
            if (!config.Get(e->configTags[i])) configured = false;
        if (!configured && !(ulFlags & SERVICE_UI_ALLOWED) && !ui)
            return Fail(MAPI_E_UNCONFIGURED, "a required property of the service is missing");
        if (!configured) return Fail(MAPI_E_UNCONFIGURED, "a required property of the service is missing");
        return Result(DbWriteSection(profile_, svc.uid, config, &svc, configured), "the configuration could not be written");
    }

    HRESULT OpenProfileSection(LPMAPIUID lpUID, LPCIID lpInterface, ULONG ulFlags, LPPROFSECT* lppProfSect) override {
        return OpenSection(profile_, lpUID, lpInterface, ulFlags, lppProfSect);
    }

    HRESULT MsgServiceTransaction(ULONG, LPMAPIUID, LPMAPIUID, LPCIID, LPVOID) override { return MAPI_E_NO_SUPPORT; }

    HRESULT GetProviderTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        if (!lppTable) return MAPI_E_INVALID_PARAMETER;
        *lppTable = nullptr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        int64_t profile = profile_;
        return OpenQueryTable([profile](std::vector<RowPtr>& out) { return ServiceRows(profile, true, out); },
                              {PR_PROVIDER_DISPLAY, PR_SERVICE_NAME, PR_RESOURCE_TYPE, PR_PROVIDER_UID, PR_SERVICE_UID,
                               PR_INSTANCE_KEY},
                              lppTable);
    }

private:
    // Counts bytes, not characters, and allows slashes, which SafeName refuses. Bytes from 0x80 up
    // pass, so a UTF-8 name is accepted.
    static bool SafeDisplay(const std::string& s) {
        if (s.empty() || s.size() > 256) return false;
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7F) return false;
        return true;
    }

    // Checks only the values that are present; a missing one is left to the test of required tags
    // in ConfigureMsgService. Through CheckServicePath it may create the configured file, and that
    // file stays even if a later step fails.
    HRESULT CheckConfig(const CatalogueEntry& e, const PropMap& config) {
        for (ULONG tag : e.pathTags) {
            const SPropValue* v = config.Get(tag);
            if (!v) continue;
            std::string why;
            if (FAILED(CheckServicePath(v->Value.lpszA, &why))) {
                // The log gets the rule and up to 256 bytes of the path; the error text returned
                // to the caller holds the rule alone.
                Log("ConfigureMsgService: " + why + ": " + std::string(v->Value.lpszA).substr(0, 256));
                return Fail(MAPI_E_INVALID_PARAMETER, why);
            }
        }
        if (const SPropValue* enc = config.Get(PR_PST_ENCRYPTION))
            if (enc->Value.ul != PSTF_NO_ENCRYPTION) return Fail(MAPI_E_INVALID_PARAMETER, "only unencrypted stores are supported");
        // The mailbox name is held to the rules for a file name: "a/b" is refused.
        if (const SPropValue* box = config.Get(PR_NORVEL_MAILBOX))
            if (!SafeName(box->Value.lpszA, 255)) return Fail(MAPI_E_INVALID_PARAMETER, "the mailbox name is not a safe name");
        return S_OK;
    }

    // Returns the code it was given, so a caller can record and return an error in one statement.
    HRESULT Fail(HRESULT hr, const std::string& text) {
        lastError_.Set(hr, text);
        return hr;
    }
    // Success codes pass through without clearing an earlier error text.
    HRESULT Result(HRESULT hr, const std::string& text) {
        if (FAILED(hr)) lastError_.Set(hr, text);
        return hr;
    }

    int64_t profile_;
};

// Administers the list of profiles and hands out a ServiceAdmin for one of them. Methods that use
// the database call ProfileDbReady first and return its failure as it is, without an error text.
class ProfAdmin : public ObjectBase<IProfAdmin> {
public:
    ProfAdmin() : ObjectBase<IProfAdmin>({&IID_IProfAdmin}) {}

    HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
        return lastError_.Get(hResult, ulFlags, lppMAPIError);
    }

    HRESULT GetProfileTable(ULONG ulFlags, LPMAPITABLE* lppTable) override {
        if (!lppTable) return MAPI_E_INVALID_PARAMETER;
        *lppTable = nullptr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
        HRESULT hr = ProfileDbReady();
        if (FAILED(hr)) return hr;
        // Readiness is checked once, when the table is opened; later reads go straight to
        // ProfileRows.
        return OpenQueryTable(ProfileRows, {PR_DISPLAY_NAME, PR_DEFAULT_PROFILE, PR_INSTANCE_KEY}, lppTable);
    }

    HRESULT CreateProfile(LPSTR lpszProfileName, LPSTR, ULONG_PTR, ULONG ulFlags) override {
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (ulFlags & ~(MAPI_DEFAULT_SERVICES | MAPI_DIALOG)) return MAPI_E_UNKNOWN_FLAGS;
        if (!lpszProfileName || !ValidProfileName(lpszProfileName))
            return Fail(MAPI_E_INVALID_PARAMETER, "a profile name has 1 to 64 characters and no control characters");
        HRESULT hr = ProfileDbReady();
        if (FAILED(hr)) return hr;
        hr = DbCreateProfile(lpszProfileName);
        // From DbCreateProfile this code is taken to mean a duplicate name, so it gets a text of
        // its own.
        if (hr == MAPI_E_NO_ACCESS) return Fail(hr, "a profile of that name exists");
        if (FAILED(hr)) return Fail(hr, "the profile could not be created");
        return S_OK;
    }

    HRESULT DeleteProfile(LPSTR lpszProfileName, ULONG ulFlags) override {
        if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
        if (!lpszProfileName) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = ProfileDbReady();
        if (FAILED(hr)) return hr;
        hr = DbDeleteProfile(lpszProfileName);
        if (FAILED(hr)) return Fail(hr, hr == MAPI_E_NOT_FOUND ? "no profile of that name" : "the profile could not be deleted");
        return S_OK;
    }

    HRESULT ChangeProfilePassword(LPSTR, LPSTR, LPSTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT CopyProfile(LPSTR, LPSTR, LPSTR, ULONG_PTR, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT RenameProfile(LPSTR, LPSTR, LPSTR, ULONG_PTR, ULONG) override { return MAPI_E_NO_SUPPORT; }

    HRESULT SetDefaultProfile(LPSTR lpszProfileName, ULONG ulFlags) override {
        if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
        if (!lpszProfileName) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = ProfileDbReady();
        if (FAILED(hr)) return hr;
        hr = DbSetDefaultProfile(lpszProfileName);
        if (FAILED(hr)) return Fail(hr, "the default profile could not be set");
        return S_OK;
    }

    HRESULT AdminServices(LPSTR lpszProfileName, LPSTR, ULONG_PTR, ULONG ulFlags,
                          LPSERVICEADMIN* lppServiceAdmin) override {
        if (!lppServiceAdmin) return MAPI_E_INVALID_PARAMETER;
        *lppServiceAdmin = nullptr;
        if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
        if (!lpszProfileName) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = ProfileDbReady();
        if (FAILED(hr)) return hr;
        ProfileRecord p;
        // The name is needed only for this lookup; from here on the service admin works by id.
        if (FAILED(hr = DbFindProfile(lpszProfileName, &p))) return Fail(hr, "no profile of that name");
        return MakeServiceAdmin(p.id, lppServiceAdmin);
    }

private:
    HRESULT Fail(HRESULT hr, const std::string& text) {
        lastError_.Set(hr, text);
        return hr;
    }
};

}  // namespace

// The caller must pass a valid out, which is left untouched on failure; AdminServices has set its
// pointer to null beforehand. The id is not checked here.
HRESULT MakeServiceAdmin(int64_t profile, LPSERVICEADMIN* out) {
    auto* a = new (std::nothrow) ServiceAdmin(profile);
    if (!a) return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = a;
    return S_OK;
}

}  // namespace ntx::mapi

using namespace ntx::mapi;

HRESULT MAPIAdminProfiles(ULONG ulFlags, LPPROFADMIN* lppProfAdmin) {
    if (!lppProfAdmin) return MAPI_E_INVALID_PARAMETER;
    *lppProfAdmin = nullptr;
    if (ulFlags & MAPI_UNICODE) return MAPI_E_BAD_CHARWIDTH;
    if (ulFlags) return MAPI_E_UNKNOWN_FLAGS;
    // Checked before the object is made, so an unusable database is reported here and not at the
    // first method call.
    HRESULT hr = ProfileDbReady();
    if (FAILED(hr)) return hr;
    auto* a = new (std::nothrow) ProfAdmin();
    if (!a) return MAPI_E_NOT_ENOUGH_MEMORY;
    *lppProfAdmin = a;
    return S_OK;
}

// Writes the catalogue as a [Services] section with lines such as "MSPST MS=Personal Folders". A
// null or empty path means MAPISVC.INF in the system directory.
HRESULT NtxWriteServiceCatalogueFile(LPCSTR lpszPath) {
    std::string path;
    if (lpszPath && *lpszPath) {
        path = lpszPath;
    } else {
        char dir[MAX_PATH] = {};
        UINT n = GetSystemDirectory(dir, sizeof dir);
        // A result of 0 is a failure; one not below the buffer size is the length needed, so dir
        // holds no usable path.
        if (n == 0 || n >= sizeof dir) return MAPI_E_CALL_FAILED;
        path = std::string(dir) + "\\MAPISVC.INF";
    }
    // Stops at the first entry that fails; entries written before it remain in the file.
    for (const auto& e : ServiceCatalogue())
        if (!WritePrivateProfileString("Services", e.serviceName, e.displayName, path.c_str())) {
            Log("the service catalogue could not be written to " + path);
            return MAPI_E_NO_ACCESS;
        }
    return S_OK;
}
