// The table engine: rows from a provider's RowSource, a view per table
// object (columns, restriction, sort, cursor, bookmarks) and the change
// notifications of advised views, computed by comparing instance keys.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "mapix.h"
#include "provider.h"

namespace ntx::mapi {

// ---------------------------------------------------------------------------
// Rows and sources.

std::shared_ptr<const Row> Row::Make(ULONG n, const SPropValue* values) {
    // Builds an immutable row and lifts its PR_INSTANCE_KEY out as the identity that Upsert,
    // bookmarks, the cursor and Diff compare by. The result is null when memory runs out, when the
    // copy fails, or when the key is missing or has no bytes, so a row that exists has a key of at
    // least one byte.
    auto row = std::shared_ptr<Row>(new (std::nothrow) Row());
    if (!row) return nullptr;
    if (FAILED(PropSet::Copy(n, values, row->props_))) return nullptr;
    const SPropValue* key = row->props_.Find(PR_INSTANCE_KEY);
    if (!key || !key->Value.bin.lpb || key->Value.bin.cb == 0) return nullptr;
    // The length is passed along because the key is binary: a generated key such as 01 00 00 00
    // holds zero bytes that a C string would stop at.
    row->key_.assign((const char*)key->Value.bin.lpb, key->Value.bin.cb);
    return row;
}

RowSource::~RowSource() = default;

// The source keeps weak references, so being attached does not keep a view alive. Entries of views
// that have gone are swept out here as well.
void RowSource::Attach(const std::shared_ptr<TableView>& view) {
    std::lock_guard<std::mutex> lock(viewsMu_);
    views_.erase(std::remove_if(views_.begin(), views_.end(), [](const auto& w) { return w.expired(); }), views_.end());
    views_.push_back(view);
}

// Removes the view by address. When ~TableView calls this, the weak reference has already expired
// and lock() yields null, so it is the !p test that drops the entry.
void RowSource::Detach(const TableView* view) {
    std::lock_guard<std::mutex> lock(viewsMu_);
    views_.erase(std::remove_if(views_.begin(), views_.end(),
                                [view](const auto& w) {
                                    auto p = w.lock();
                                    return !p || p.get() == view;
                                }),
                 views_.end());
}

// Inserts or replaces by instance key. A replaced row keeps its place in rows_ and a new one goes
// to the end, which is the order a view without sort keys shows.
HRESULT MemoryRowSource::Upsert(ULONG n, const SPropValue* values, bool notify, std::string* keyOut) {
    if (n && !values) return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropValue> vals(values, values + n);
    // Declared outside the block because the generated key property points at these bytes until
    // Row::Make has read them.
    BYTE keyBytes[4];
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!PpropFindProp(vals.data(), (ULONG)vals.size(), PR_INSTANCE_KEY)) {
            // A row without a key gets the next counter value as four bytes. The caller needs
            // keyOut to address such a row later, since passing the same values again would create
            // a second row.
            ULONG k = nextKey_++;
            std::memcpy(keyBytes, &k, 4);
            SPropValue kv{};
            kv.ulPropTag = PR_INSTANCE_KEY;
            kv.Value.bin.cb = 4;
            kv.Value.bin.lpb = keyBytes;
            vals.push_back(kv);
        }
    }
    RowPtr row = Row::Make((ULONG)vals.size(), vals.data());
    if (!row) return MAPI_E_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The search and the replacement share one lock, so two threads upserting the same key
        // cannot both append.
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](const RowPtr& r) { return r->Key() == row->Key(); });
        if (it != rows_.end()) *it = row;
        else rows_.push_back(row);
    }
    if (keyOut) *keyOut = row->Key();
    // Must run after mu_ is released: Changed leads an advised view to call Rows on this thread,
    // and Rows takes the same non-recursive mutex.
    if (notify) Changed();
    return S_OK;
}

// Returns whether a row had the key. Views are told just when something was erased, so removing an
// unknown key costs them no refresh.
bool MemoryRowSource::Remove(std::string_view key, bool notify) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = std::find_if(rows_.begin(), rows_.end(), [&](const RowPtr& r) { return r->Key() == key; });
        if (it != rows_.end()) {
            rows_.erase(it);
            removed = true;
        }
    }
    if (removed && notify) Changed();
    return removed;
}

// Notifies even when there was nothing to clear; an advised view then compares two equal row lists
// and sends no event.
void MemoryRowSource::Clear(bool notify) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        rows_.clear();
    }
    if (notify) Changed();
}

// Replaces the whole content in one step, so a view sees either the old rows or the new ones. Null
// entries are dropped first because the key searches dereference each row.
void MemoryRowSource::Assign(std::vector<RowPtr> rows, bool notify) {
    rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
    {
        std::lock_guard<std::mutex> lock(mu_);
        rows_ = std::move(rows);
    }
    if (notify) Changed();
}

size_t MemoryRowSource::Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rows_.size();
}

// Hands out a snapshot of shared pointers. Since rows are const and Upsert swaps the pointer
// instead of editing the row, the caller can go on reading after the lock is gone.
HRESULT MemoryRowSource::Rows(std::vector<RowPtr>& out) {
    std::lock_guard<std::mutex> lock(mu_);
    out = rows_;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Views.

namespace {

// Above this many row events Diff sends one TABLE_CHANGED instead: 100 changes are still listed
// one by one, 101 are not.
constexpr size_t kMaxDiffEvents = 100;

// Treats an error stored in place of a value as no value, unless the caller asked for the PT_ERROR
// tag itself. Sorting and BuildRow both go through here, so they agree on which rows lack a
// column.
const SPropValue* ColumnValue(const Row& row, ULONG tag) {
    const SPropValue* v = row.Find(tag);
    if (v && PROP_TYPE(v->ulPropTag) == PT_ERROR && PROP_TYPE(tag) != PT_ERROR) return nullptr;
    return v;
}

// Compares by tag, so the order of the properties does not matter. The pointer test settles rows
// the source did not touch, and the count test catches properties that only b has.
bool SameRow(const Row& a, const Row& b) {
    if (&a == &b) return true;
    if (a.Count() != b.Count()) return false;
    for (ULONG i = 0; i < a.Count(); ++i) {
        const SPropValue& x = a.Values()[i];
        const SPropValue* y = b.Find(x.ulPropTag);
        if (!y || ComparePropValues(x, *y) != 0) return false;
    }
    return true;
}

}  // namespace

// One table's state over a shared source. Source changes, Restrict and SortTable set dirty_, and
// the methods that depend on rows call RefreshLocked under mu_ before using rows_, cursor_ or
// all_. Notifications compare the rows before and after such a refresh and are fired once mu_ is
// released.
class TableView : public std::enable_shared_from_this<TableView> {
public:
    // columns_ reads the member options_, not the moved-from parameter, and so depends on options_
    // being declared before columns_.
    TableView(std::shared_ptr<RowSource> source, TableOptions options)
        : source_(std::move(source)), options_(std::move(options)), columns_(options_.defaultColumns) {}
    ~TableView() {
        if (source_) source_->Detach(this);
    }

    // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
    // object; CreateTable calls it right after make_shared.
    void Start() { source_->Attach(shared_from_this()); }

    // Called by the source, without provider locks held.
    void SourceChanged(bool reload) {
        // With no sink advised this just marks the view dirty and leaves the reading to the next
        // query. With a sink the rows are fetched now, because the events are the difference
        // between the old and the new list.
        std::vector<NOTIFICATION> events;
        // Owns the memory that the keys and row values in events point into, and is declared out
        // here so that it lasts until Fire has returned.
        std::vector<MapiPtr<void>> keep;
        {
            std::lock_guard<std::mutex> lock(mu_);
            dirty_ = true;
            if (advise_.Empty()) return;
            // Taken before RefreshLocked, which replaces rows_; without the copy there would be
            // nothing to compare with.
            std::vector<RowPtr> before = rows_;
            // On failure rows_ still holds the last good list and dirty_ stays set, so the next
            // change notification retries and can report both changes together.
            if (FAILED(RefreshLocked())) return;
            if (reload) {
                NOTIFICATION n{};
                n.ulEventType = fnevTableModified;
                n.info.tab.ulTableEvent = TABLE_RELOAD;
                events.push_back(n);
            } else {
                Diff(before, rows_, events, keep);
            }
        }
        // Fired without mu_, because a sink may call back into the table and its methods take that
        // mutex.
        if (!events.empty()) advise_.Fire((ULONG)events.size(), events.data());
    }

    // IMAPITable, under the view's lock.
    HRESULT SetColumns(LPSPropTagArray tags, ULONG flags) {
        // The batch and async flags are accepted, but the work is done before the call returns.
        if (flags & ~(TBL_BATCH | TBL_ASYNC)) return MAPI_E_UNKNOWN_FLAGS;
        if (!tags || tags->cValues == 0 || tags->cValues > kMaxPropArray) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        // dirty_ stays as it is: columns matter only when rows are built for output, while
        // restriction and sort read the full rows.
        columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        return S_OK;
    }

    // Without flags this gives the columns QueryRows would return. With TBL_ALL_COLUMNS the
    // current columns come first, then further tags found in the source's rows: columns A, B and a
    // row holding B, C give A, B, C.
    HRESULT QueryColumns(ULONG flags, LPSPropTagArray* out) {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (flags & ~TBL_ALL_COLUMNS) return MAPI_E_UNKNOWN_FLAGS;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        std::vector<ULONG> tags;
        if (flags & TBL_ALL_COLUMNS) {
            tags = columns_;
            std::unordered_set<ULONG> seen(tags.begin(), tags.end());
            // Goes through all_ rather than rows_, so a restriction does not hide columns that
            // exist in the source.
            for (const auto& r : all_)
                for (ULONG i = 0; i < r->Count(); ++i)
                    if (seen.insert(r->Values()[i].ulPropTag).second) tags.push_back(r->Values()[i].ulPropTag);
        } else {
            tags = EffectiveColumns();
        }
        void* p = nullptr;
        if (FAILED(hr = MAPIAllocateBuffer((ULONG)CbNewSPropTagArray(tags.size()), &p))) return hr;
        auto* arr = (LPSPropTagArray)p;
        arr->cValues = (ULONG)tags.size();
        std::copy(tags.begin(), tags.end(), arr->aulPropTag);
        *out = arr;
        return S_OK;
    }

    HRESULT GetRowCount(ULONG flags, ULONG* count) {
        if (!count) return MAPI_E_INVALID_PARAMETER;
        *count = 0;
        if (flags) return MAPI_E_UNKNOWN_FLAGS;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        *count = (ULONG)rows_.size();
        return S_OK;
    }

    // Moves the cursor and clamps it to 0 through the row count, where the count means after the
    // last row. The distance really moved goes to sought: with 10 rows and the cursor at 8, asking
    // for +5 stops at 10 and reports 2.
    HRESULT SeekRow(BOOKMARK origin, LONG rows, LONG* sought) {
        if (sought) *sought = 0;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        size_t start;
        if (FAILED(hr = Origin(origin, start))) return hr;
        // Computed in 64 bits so that a large offset cannot wrap before the clamping.
        long long target = (long long)start + rows;
        if (target < 0) target = 0;
        if (target > (long long)rows_.size()) target = (long long)rows_.size();
        cursor_ = (size_t)target;
        if (sought) *sought = (LONG)(target - (long long)start);
        return S_OK;
    }

    // Positions by fraction, rounding down: 1/3 of 10 rows is row 3, and num equal to den is the
    // end of the table.
    HRESULT SeekRowApprox(ULONG num, ULONG den) {
        if (den == 0 || num > den) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        // The product is formed in 64 bits, as the row count times num can exceed 32.
        cursor_ = (size_t)((unsigned long long)rows_.size() * num / den);
        return S_OK;
    }

    HRESULT QueryPosition(ULONG* row, ULONG* num, ULONG* den) {
        if (!row || !num || !den) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        *row = (ULONG)cursor_;
        *num = (ULONG)cursor_;
        *den = rows_.empty() ? 1 : (ULONG)rows_.size();
        return S_OK;
    }

    // Matches against all properties of a row, not just the set columns. A forward search includes
    // the origin row, so finding the next match means starting one row later. When nothing matches
    // the cursor stays where it was.
    HRESULT FindRow(LPSRestriction res, BOOKMARK origin, ULONG flags) {
        if (flags & ~DIR_BACKWARD) return MAPI_E_UNKNOWN_FLAGS;
        HRESULT hr = ValidateRestriction(res);
        if (FAILED(hr)) return hr;
        std::lock_guard<std::mutex> lock(mu_);
        if (FAILED(hr = RefreshLocked())) return hr;
        size_t start;
        if (FAILED(hr = Origin(origin, start))) return hr;
        if (flags & DIR_BACKWARD) {
            // Starts with the row before the origin; the test happens before the decrement, so
            // start 3 visits 2, 1, 0 and start 0 visits nothing, without the unsigned index
            // wrapping.
            for (size_t i = start; i-- > 0;)
                if (RowMatches(*res, rows_[i]->Count(), rows_[i]->Values())) {
                    cursor_ = i;
                    return S_OK;
                }
        } else {
            for (size_t i = start; i < rows_.size(); ++i)
                if (RowMatches(*res, rows_[i]->Count(), rows_[i]->Values())) {
                    cursor_ = i;
                    return S_OK;
                }
        }
        return MAPI_E_NOT_FOUND;
    }

    // A null restriction removes the current one. The new one is validated and duplicated before
    // any state changes, so those failures leave the view as it was.
    HRESULT Restrict(LPSRestriction res, ULONG flags) {
        if (flags & ~(TBL_BATCH | TBL_ASYNC)) return MAPI_E_UNKNOWN_FLAGS;
        LPSRestriction copy = nullptr;
        if (res) {
            HRESULT hr = ValidateRestriction(res);
            if (FAILED(hr)) return hr;
            if (FAILED(hr = ScDupRestriction(res, &copy))) return hr;
        }
        std::lock_guard<std::mutex> lock(mu_);
        restriction_.reset(copy);
        dirty_ = true;
        cursor_ = 0;
        // Tells RefreshLocked not to look up the row the cursor was on, so the view really starts
        // again at row 0.
        keepCursor_ = false;
        // If the source fails here the new restriction stays in force and dirty_ stays set, so the
        // next query tries again.
        return RefreshLocked();
    }

    // Remembers the row's key along with its position, so the bookmark follows the row through
    // sorting and changes. At the end of the table there is no row, and the key stays empty.
    HRESULT CreateBookmark(BOOKMARK* bk) {
        if (!bk) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        // Bounds what a caller that never frees bookmarks can pile up.
        if (bookmarks_.size() >= 1024) return MAPI_E_UNABLE_TO_COMPLETE;
        BOOKMARK id = nextBookmark_++;
        bookmarks_[id] = Mark{cursor_ < rows_.size() ? rows_[cursor_]->Key() : std::string(), cursor_};
        *bk = id;
        return S_OK;
    }

    // The predefined bookmarks (beginning, current, end) have no entry in the map, and freeing
    // them succeeds without effect.
    HRESULT FreeBookmark(BOOKMARK bk) {
        std::lock_guard<std::mutex> lock(mu_);
        if (bk <= BOOKMARK_END) return S_OK;
        return bookmarks_.erase(bk) ? S_OK : MAPI_E_INVALID_BOOKMARK;
    }

    // The order is checked completely before sort_ is replaced, so a refused call keeps the old
    // order. Categories are refused, which is why the expand and collapse methods of TableObject
    // have nothing to work on.
    HRESULT SortTable(LPSSortOrderSet sort, ULONG flags) {
        if (flags & ~(TBL_BATCH | TBL_ASYNC)) return MAPI_E_UNKNOWN_FLAGS;
        if (!options_.sortSupported) return MAPI_E_NO_SUPPORT;
        HRESULT hr = InjectedFault("SortTable");
        if (FAILED(hr)) return hr;
        if (!sort || FBadSortOrderSet(sort)) return MAPI_E_INVALID_PARAMETER;
        if (sort->cCategories) return MAPI_E_TOO_COMPLEX;
        std::lock_guard<std::mutex> lock(mu_);
        sort_.assign(sort->aSort, sort->aSort + sort->cSorts);
        dirty_ = true;
        cursor_ = 0;
        keepCursor_ = false;
        return RefreshLocked();
    }

    // Reports the order set through SortTable; it is empty while the view follows
    // options_.defaultSort. No refresh is needed because the rows play no part.
    HRESULT QuerySortOrder(LPSSortOrderSet* out) {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::lock_guard<std::mutex> lock(mu_);
        void* p = nullptr;
        HRESULT hr = MAPIAllocateBuffer((ULONG)CbNewSSortOrderSet(sort_.size()), &p);
        if (FAILED(hr)) return hr;
        auto* s = (LPSSortOrderSet)p;
        s->cSorts = (ULONG)sort_.size();
        std::copy(sort_.begin(), sort_.end(), s->aSort);
        *out = s;
        return S_OK;
    }

    // A positive count reads forward from the cursor, a negative one reads the rows before it,
    // still in table order. With the cursor at 5, count -3 returns rows 2, 3, 4 and leaves the
    // cursor at 2. Reading at the end succeeds with an empty set.
    HRESULT QueryRows(LONG count, ULONG flags, LPSRowSet* out) {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (flags & ~TBL_NOADVANCE) return MAPI_E_UNKNOWN_FLAGS;
        if (count == 0) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();
        if (FAILED(hr)) return hr;
        size_t from, to;
        if (count > 0) {
            from = cursor_;
            to = std::min(rows_.size(), cursor_ + (size_t)count);
        } else {
            // Widened before the sign is flipped, since the smallest LONG has no positive
            // counterpart.
            size_t back = std::min(cursor_, (size_t)(-(long long)count));
            from = cursor_ - back;
            to = cursor_;
        }
        void* p = nullptr;
        if (FAILED(hr = MAPIAllocateBuffer((ULONG)CbNewSRowSet(to - from), &p))) return hr;
        auto* set = (LPSRowSet)p;
        std::vector<ULONG> cols = EffectiveColumns();
        for (size_t i = from; i < to; ++i) {
            SRow& r = set->aRow[set->cRows];
            if (FAILED(hr = BuildRow(*rows_[i], cols, nullptr, r))) {
                FreeProws(set);
                return hr;
            }
            // Counted only after BuildRow succeeded, so the FreeProws on failure sees complete
            // rows only.
            ++set->cRows;
        }
        // Done last, so a call that fails while building rows can be repeated from the same
        // position.
        if (!(flags & TBL_NOADVANCE)) cursor_ = count > 0 ? to : from;
        *out = set;
        return S_OK;
    }

    HRESULT Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG* conn) {
        if (!sink || !conn) return MAPI_E_INVALID_PARAMETER;
        // Table changes are the one kind of event a view produces, so a mask without that bit
        // would never be served.
        if (!(mask & fnevTableModified)) return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mu_);
        HRESULT hr = RefreshLocked();  // the state later changes are compared with
        if (FAILED(hr)) return hr;
        return advise_.Advise(mask, sink, conn);
    }

    HRESULT Unadvise(ULONG conn) { return advise_.Unadvise(conn); }
    void UnadviseAll() { advise_.UnadviseAll(); }

private:
    // A bookmark. The key finds the row again; the index is the fallback when the key is empty or
    // its row has left the view.
    struct Mark {
        std::string key;
        size_t index;
    };

    // Without set columns, the first source row's properties serve as the columns. It is taken
    // from all_, so a restriction that matches nothing or another sort order leaves the columns
    // the same. An empty source gives no columns.
    std::vector<ULONG> EffectiveColumns() const {
        if (!columns_.empty()) return columns_;
        std::vector<ULONG> tags;
        if (!all_.empty())
            for (ULONG i = 0; i < all_.front()->Count(); ++i) tags.push_back(all_.front()->Values()[i].ulPropTag);
        return tags;
    }

    // Turns a bookmark into an index from 0 through the row count. Needs a refreshed view, since
    // it reads rows_ and cursor_.
    HRESULT Origin(BOOKMARK origin, size_t& start) {
        if (origin == BOOKMARK_BEGINNING) start = 0;
        else if (origin == BOOKMARK_CURRENT) start = cursor_;
        else if (origin == BOOKMARK_END) start = rows_.size();
        else {
            auto it = bookmarks_.find(origin);
            if (it == bookmarks_.end()) return MAPI_E_INVALID_BOOKMARK;
            // The fallback position, clamped because the view may have shrunk: index 4 with 3 rows
            // left becomes 3, the end.
            start = std::min(it->second.index, rows_.size());
            if (!it->second.key.empty()) {
                for (size_t i = 0; i < rows_.size(); ++i)
                    if (rows_[i]->Key() == it->second.key) {
                        start = i;
                        break;
                    }
            }
        }
        return S_OK;
    }

    // The row's values for the columns, as a new root buffer (parent NULL) or
    // chained to parent.
    static HRESULT BuildRow(const Row& row, const std::vector<ULONG>& cols, void* parent, SRow& out) {
        // Cleared first, so that a failed call leaves an empty row with no pointer to free.
        out.ulAdrEntryPad = 0;
        out.cValues = 0;
        out.lpProps = nullptr;
        void* p = nullptr;
        // Room for one value even with no columns, so that lpProps still points at a buffer.
        size_t cb = sizeof(SPropValue) * (cols.empty() ? 1 : cols.size());
        HRESULT hr = parent ? MAPIAllocateMore((ULONG)cb, parent, &p) : MAPIAllocateBuffer((ULONG)cb, &p);
        if (FAILED(hr)) return hr;
        void* owner = parent ? parent : p;
        auto* vals = (LPSPropValue)p;
        for (size_t c = 0; c < cols.size(); ++c) {
            const SPropValue* v = ColumnValue(row, cols[c]);
            if (!v) {
                // A missing value takes its slot as an error, which keeps lpProps[c] matched to
                // cols[c]. Callers therefore check the tag before reading a value.
                vals[c] = ErrorValue(cols[c], MAPI_E_NOT_FOUND);
            } else if (FAILED(hr = CopyPropValue(vals[c], *v, owner))) {
                // Only a buffer allocated here is freed; memory chained to a parent goes when the
                // parent does.
                if (!parent) MAPIFreeBuffer(p);
                return hr;
            }
        }
        out.cValues = (ULONG)cols.size();
        out.lpProps = vals;
        return S_OK;
    }

    // The first key that differs decides; equal on all keys is 0 and leaves the order to the
    // stable sort.
    int CompareRows(const Row& a, const Row& b, const std::vector<SSortOrder>& keys) const {
        for (const SSortOrder& k : keys) {
            const SPropValue* x = ColumnValue(a, k.ulPropTag);
            const SPropValue* y = ColumnValue(b, k.ulPropTag);
            int c;
            // With x missing and y present this is 1 - 0 = 1, and with both missing 1 - 1 = 0. A
            // descending key flips the result too, which puts rows lacking it first.
            if (!x || !y) c = (x ? 0 : 1) - (y ? 0 : 1);  // rows lacking the key after the others
            else c = ComparePropValues(*x, *y, true);
            if (k.ulOrder == TABLE_SORT_DESCEND) c = -c;
            if (c) return c;
        }
        return 0;
    }

    // Rebuilds all_ and rows_ from the source when dirty, with mu_ held by the caller. The source
    // takes its own lock inside Rows, so the lock order is view, then source. New lists are built
    // in locals and put in place together, so a failing source leaves the view untouched.
    HRESULT RefreshLocked() {
        if (!dirty_) return S_OK;
        std::string cursorKey;
        bool atEnd = cursor_ >= rows_.size();
        // Read from the old list, as it is the only link between the cursor and a row once rows_
        // is replaced.
        if (keepCursor_ && !atEnd) cursorKey = rows_[cursor_]->Key();
        std::vector<RowPtr> all;
        HRESULT hr = source_->Rows(all);
        if (FAILED(hr)) return hr;
        all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
        std::vector<RowPtr> view;
        view.reserve(all.size());
        for (const auto& r : all)
            if (!restriction_ || RowMatches(*restriction_, r->Count(), r->Values())) view.push_back(r);
        // An order set by the caller replaces the default keys entirely; the two are not combined.
        const std::vector<SSortOrder>& keys = sort_.empty() ? options_.defaultSort : sort_;
        // Stable, so rows with equal keys keep the source's order and do not look moved to Diff
        // after a refresh.
        if (!keys.empty())
            std::stable_sort(view.begin(), view.end(),
                             [&](const RowPtr& a, const RowPtr& b) { return CompareRows(*a, *b, keys) < 0; });
        size_t oldCursor = cursor_;
        bool kept = keepCursor_;
        all_ = std::move(all);
        rows_ = std::move(view);
        dirty_ = false;
        keepCursor_ = true;
        if (kept) {
            if (atEnd) {
                // A cursor after the last row stays after the last row, so a reader that had
                // finished is not handed an old row again.
                cursor_ = rows_.size();
            } else {
                // Holds if the cursor's row has gone: with the cursor on C in A B C D and C
                // removed, index 2 now means D, the row that followed. If the row is still there,
                // the loop below finds its new place.
                cursor_ = std::min(oldCursor, rows_.size());
                for (size_t i = 0; i < rows_.size(); ++i)
                    if (rows_[i]->Key() == cursorKey) {
                        cursor_ = i;
                        break;
                    }
            }
        } else {
            cursor_ = std::min(cursor_, rows_.size());
        }
        return S_OK;
    }

    // Turns two row lists into events: deletions first, then additions and modifications in the
    // order of the new view. Both lists must have passed the restriction, so a row that stops
    // matching is reported as deleted.
    void Diff(const std::vector<RowPtr>& before, const std::vector<RowPtr>& after, std::vector<NOTIFICATION>& events,
              std::vector<MapiPtr<void>>& keep) {
        std::unordered_map<std::string, size_t> oldIndex, newIndex;
        for (size_t i = 0; i < before.size(); ++i) oldIndex.emplace(before[i]->Key(), i);
        for (size_t i = 0; i < after.size(); ++i) newIndex.emplace(after[i]->Key(), i);
        // The previous common row of each common row, in both orders: a row
        // whose predecessor changed has moved.
        std::unordered_map<std::string, std::string> oldPrior, newPrior;
        {
            // Only rows in both lists take part, so removing B from A B C makes no move of C.
            // Turning A B C into C A B changes the predecessors of C and A but not of B, and so
            // reports C and A as modified.
            std::string prev;
            for (const auto& r : before)
                if (newIndex.count(r->Key())) {
                    oldPrior[r->Key()] = prev;
                    prev = r->Key();
                }
            prev.clear();
            for (const auto& r : after)
                if (oldIndex.count(r->Key())) {
                    newPrior[r->Key()] = prev;
                    prev = r->Key();
                }
        }
        struct Event {
            ULONG kind;
            size_t index;  // into before (deleted) or after (others)
        };
        std::vector<Event> list;
        for (size_t i = 0; i < before.size(); ++i)
            if (!newIndex.count(before[i]->Key())) list.push_back({TABLE_ROW_DELETED, i});
        for (size_t i = 0; i < after.size(); ++i) {
            auto it = oldIndex.find(after[i]->Key());
            if (it == oldIndex.end()) list.push_back({TABLE_ROW_ADDED, i});
            else if (!SameRow(*before[it->second], *after[i]) || oldPrior[after[i]->Key()] != newPrior[after[i]->Key()])
                list.push_back({TABLE_ROW_MODIFIED, i});
        }
        if (list.empty()) return;
        if (list.size() > kMaxDiffEvents) {
            NOTIFICATION n{};
            n.ulEventType = fnevTableModified;
            n.info.tab.ulTableEvent = TABLE_CHANGED;
            events.push_back(n);
            return;
        }
        void* root = nullptr;
        // A small root block that is only there to be chained to; freeing it through keep releases
        // the keys and row values of all the events.
        if (FAILED(MAPIAllocateBuffer(8, &root))) return;
        keep.emplace_back(root);
        std::vector<ULONG> cols = EffectiveColumns();
        auto keyValue = [&](const std::string& key, SPropValue& v) {
            v = SPropValue{};
            v.ulPropTag = PR_INSTANCE_KEY;
            DupBinary(key.data(), (ULONG)key.size(), root, &v.Value.bin);
        };
        for (const Event& e : list) {
            NOTIFICATION n{};
            n.ulEventType = fnevTableModified;
            n.info.tab.ulTableEvent = e.kind;
            if (e.kind == TABLE_ROW_DELETED) {
                keyValue(before[e.index]->Key(), n.info.tab.propIndex);
                // PR_NULL stands for no predecessor, and the row part stays empty because a
                // deleted row is identified by its key alone.
                n.info.tab.propPrior.ulPropTag = PR_NULL;
            } else {
                const Row& row = *after[e.index];
                keyValue(row.Key(), n.info.tab.propIndex);
                // The predecessor is the row directly before in the new view, whether or not that
                // row has an event of its own.
                if (e.index == 0) n.info.tab.propPrior.ulPropTag = PR_NULL;
                else keyValue(after[e.index - 1]->Key(), n.info.tab.propPrior);
                // A row that cannot be built loses its own event; the rest are still sent.
                if (FAILED(BuildRow(row, cols, root, n.info.tab.row))) continue;
            }
            events.push_back(n);
        }
    }

    // Guards the rows, columns, restriction, sort order, cursor and bookmarks below.
    std::mutex mu_;
    std::shared_ptr<RowSource> source_;
    TableOptions options_;
    std::vector<ULONG> columns_;
    // The view's own copy; null lets all rows through.
    MapiPtr<SRestriction> restriction_;
    std::vector<SSortOrder> sort_;
    std::vector<RowPtr> all_;   // the source's rows
    std::vector<RowPtr> rows_;  // after restriction and sort
    // Starts true, so creating a table does not read the source; the first query does.
    bool dirty_ = true;
    // False until the first refresh and again after Restrict or SortTable. The cursor of an
    // unloaded view counts as being at the end, so without this flag the first refresh would move
    // it behind the rows just loaded.
    bool keepCursor_ = false;
    size_t cursor_ = 0;
    std::map<BOOKMARK, Mark> bookmarks_;
    // Starts above the predefined bookmarks 0, 1 and 2, which Origin and FreeBookmark tell apart
    // by value.
    BOOKMARK nextBookmark_ = 3;
    AdviseList advise_;
};

// Collects strong references under viewsMu_ and calls the views after releasing it. A view that
// loses its last owner meanwhile is destroyed here, and its destructor calls Detach, which needs
// that mutex.
void RowSource::Changed() {
    std::vector<std::shared_ptr<TableView>> views;
    {
        std::lock_guard<std::mutex> lock(viewsMu_);
        for (auto& w : views_)
            if (auto v = w.lock()) views.push_back(std::move(v));
    }
    for (auto& v : views) v->SourceChanged(false);
}

// Same walk as Changed, but advised views send a single TABLE_RELOAD instead of comparing rows.
void RowSource::Reload() {
    std::vector<std::shared_ptr<TableView>> views;
    {
        std::lock_guard<std::mutex> lock(viewsMu_);
        for (auto& w : views_)
            if (auto v = w.lock()) views.push_back(std::move(v));
    }
    for (auto& v : views) v->SourceChanged(true);
}

namespace {

// The COM object handed to callers. It holds the owning reference to the view, while the source
// knows the view just weakly, so releasing the table ends the view's part in notifications.
class TableObject : public ObjectBase<IMAPITable> {
public:
    TableObject(std::shared_ptr<TableView> view, std::shared_ptr<void> keep)
        : ObjectBase<IMAPITable>({&IID_IMAPITable}), view_(std::move(view)), keep_(std::move(keep)) {}

    HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override {
        return lastError_.Get(hResult, ulFlags, lppMAPIError);
    }
    HRESULT Advise(ULONG mask, LPMAPIADVISESINK sink, ULONG* conn) override { return view_->Advise(mask, sink, conn); }
    HRESULT Unadvise(ULONG conn) override { return view_->Unadvise(conn); }
    // Sorting and restricting finish inside their calls, so there is no pending state to report;
    // Abort and WaitForCompletion rest on the same fact.
    HRESULT GetStatus(ULONG* status, ULONG* type) override {
        if (!status || !type) return MAPI_E_INVALID_PARAMETER;
        *status = TBLSTAT_COMPLETE;
        *type = TBLTYPE_DYNAMIC;
        return S_OK;
    }
    HRESULT SetColumns(LPSPropTagArray tags, ULONG flags) override { return view_->SetColumns(tags, flags); }
    HRESULT QueryColumns(ULONG flags, LPSPropTagArray* tags) override { return view_->QueryColumns(flags, tags); }
    HRESULT GetRowCount(ULONG flags, ULONG* count) override { return view_->GetRowCount(flags, count); }
    HRESULT SeekRow(BOOKMARK origin, LONG rows, LONG* sought) override { return view_->SeekRow(origin, rows, sought); }
    HRESULT SeekRowApprox(ULONG num, ULONG den) override { return view_->SeekRowApprox(num, den); }
    HRESULT QueryPosition(ULONG* row, ULONG* num, ULONG* den) override { return view_->QueryPosition(row, num, den); }
    HRESULT FindRow(LPSRestriction res, BOOKMARK origin, ULONG flags) override {
        return view_->FindRow(res, origin, flags);
    }
    HRESULT Restrict(LPSRestriction res, ULONG flags) override { return view_->Restrict(res, flags); }
    HRESULT CreateBookmark(BOOKMARK* bk) override { return view_->CreateBookmark(bk); }
    HRESULT FreeBookmark(BOOKMARK bk) override { return view_->FreeBookmark(bk); }
    HRESULT SortTable(LPSSortOrderSet sort, ULONG flags) override { return view_->SortTable(sort, flags); }
    HRESULT QuerySortOrder(LPSSortOrderSet* sort) override { return view_->QuerySortOrder(sort); }
    HRESULT QueryRows(LONG count, ULONG flags, LPSRowSet* rows) override { return view_->QueryRows(count, flags, rows); }
    HRESULT Abort() override { return S_OK; }
    // Categories are not supported, but the outputs are still cleared so that a caller ignoring
    // the result does not read leftovers.
    HRESULT ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet* rows, ULONG* more) override {
        if (rows) *rows = nullptr;
        if (more) *more = 0;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT CollapseRow(ULONG, LPBYTE, ULONG, ULONG* count) override {
        if (count) *count = 0;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT WaitForCompletion(ULONG, ULONG, ULONG* status) override {
        if (status) *status = TBLSTAT_COMPLETE;
        return S_OK;
    }
    HRESULT GetCollapseState(ULONG, ULONG, LPBYTE, ULONG* cb, LPBYTE* state) override {
        if (cb) *cb = 0;
        if (state) *state = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK* bk) override {
        if (bk) *bk = BOOKMARK_BEGINNING;
        return MAPI_E_NO_SUPPORT;
    }

private:
    // A notification under way can hold the view a little longer than the table lives, so the
    // sinks are removed explicitly instead of waiting for the view's destructor.
    ~TableObject() override { view_->UnadviseAll(); }
    std::shared_ptr<TableView> view_;
    // Never read; it ties the life of whatever options.keepAlive owns to the table.
    std::shared_ptr<void> keep_;
};

}  // namespace

// Creates and attaches the view without loading rows, so an error from the source first shows up
// in a later query.
HRESULT CreateTable(std::shared_ptr<RowSource> source, const TableOptions& options, LPMAPITABLE* out) {
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (!source) return MAPI_E_INVALID_PARAMETER;
    std::shared_ptr<TableView> view;
    // Exceptions from the allocations must not leave through the MAPI interface, so they become an
    // error code.
    try {
        view = std::make_shared<TableView>(source, options);
        view->Start();
    } catch (...) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    auto* t = new (std::nothrow) TableObject(std::move(view), options.keepAlive);
    if (!t) return MAPI_E_NOT_ENOUGH_MEMORY;
    *out = t;
    return S_OK;
}

}  // namespace ntx::mapi

using namespace ntx::mapi;

// Applies the given settings and reads the table from the top. The settings stay on the table
// afterwards, and null ones keep what was set before.
HRESULT HrQueryAllRows(LPMAPITABLE lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                       LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows) {
    if (!lppRows) return MAPI_E_INVALID_PARAMETER;
    *lppRows = nullptr;
    if (!lpTable || crowsMax < 0) return MAPI_E_INVALID_PARAMETER;
    HRESULT hr;
    if (lpPropTags && FAILED(hr = lpTable->SetColumns(lpPropTags, TBL_BATCH))) return hr;
    if (lpRestriction && FAILED(hr = lpTable->Restrict(lpRestriction, TBL_BATCH))) return hr;
    if (lpSortOrderSet && FAILED(hr = lpTable->SortTable(lpSortOrderSet, TBL_BATCH))) return hr;
    // The table may have been read already, and without a restriction or sort nothing else has put
    // the cursor back.
    if (FAILED(hr = lpTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
    ULONG count = 0;
    if (FAILED(hr = lpTable->GetRowCount(0, &count))) return hr;
    // A crowsMax of 0 means no limit. Too many rows is an error, not a shortened result.
    if (crowsMax && count > (ULONG)crowsMax) return MAPI_E_TABLE_TOO_BIG;
    // QueryRows refuses a count of 0, so an empty table asks for one row and gets an empty set.
    // The upper bound keeps the cast to LONG from turning negative, which would read backward.
    LONG want = (LONG)std::min<ULONG>(count ? count : 1, 0x7FFFFFFF);
    return lpTable->QueryRows(want, 0, lppRows);
}
