// The process's notification thread and the advise connections: sinks are
// called on that one thread, never under a lock of the layer.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "mapix.h"
#include "provider.h"

namespace ntx::mapi {

namespace {

// One advise connection, shared by its list and by queued items, so it can outlive its removal
// from the list. id, mask and entryId are set before the connection is published and only read
// afterwards, which is why Fire reads them without a lock. sink, active and inflight change under
// the Dispatcher's mu.
struct Conn {
    ULONG id = 0;
    ULONG mask = 0;
    Ref<IMAPIAdviseSink> sink;
    // Empty means that the connection takes events whatever entry id Fire is given.
    std::vector<BYTE> entryId;
    bool active = true;
    // Deliveries running now on the notification thread; Unadvise waits for 0.
    int inflight = 0;
};

// One queued delivery. With conn set, the sink is looked up only at delivery time, so an Unadvise
// that comes first still cancels the item; a posted item carries its own sink reference and cannot
// be cancelled.
struct Item {
    std::shared_ptr<Conn> conn;      // NULL for PostNotifications
    Ref<IMAPIAdviseSink> sink;       // for PostNotifications
    std::shared_ptr<NOTIFICATION> block;  // a root buffer
    ULONG n = 0;
};

struct Dispatcher {
    std::mutex mu;
    std::condition_variable cv;       // work queued
    std::condition_variable idle;     // queue drained / a delivery ended
    std::deque<Item> queue;
    // True while a sink is being called. The queue may already be empty then, so
    // FlushNotifications has to test both.
    bool busy = false;
    bool started = false;
    std::thread::id thread;
};

Dispatcher& D() {
    static auto* d = new Dispatcher();  // lives to process end with its detached thread
    return *d;
}

// Starts at 1 because Advise stores 0 as "no connection" before its later checks.
std::atomic<ULONG> g_nextConn{1};

// The copy is linked to parent and is freed with it. An empty or null id gives a null pointer and
// S_OK, so an absent id is not an error.
HRESULT CopyEid(ULONG cb, LPENTRYID src, LPENTRYID* dst, void* parent) {
    *dst = nullptr;
    if (!src || cb == 0) return S_OK;
    void* p = nullptr;
    HRESULT hr = MAPIAllocateMore(cb, parent, &p);
    if (FAILED(hr)) return hr;
    std::memcpy(p, src, cb);
    *dst = (LPENTRYID)p;
    return S_OK;
}

// *dst is set only once every element is copied. After a failure the partial array stays linked to
// parent and goes when parent is freed, so nothing is released here.
HRESULT CopyValues(ULONG n, LPSPropValue src, LPSPropValue* dst, void* parent) {
    *dst = nullptr;
    if (!src || n == 0) return S_OK;
    void* p = nullptr;
    HRESULT hr = MAPIAllocateMore((ULONG)(sizeof(SPropValue) * n), parent, &p);
    if (FAILED(hr)) return hr;
    auto* arr = (LPSPropValue)p;
    for (ULONG i = 0; i < n; ++i)
        if (FAILED(hr = CopyPropValue(arr[i], src[i], parent))) return hr;
    *dst = arr;
    return S_OK;
}

// Deep copy of a notification array into one root buffer.
HRESULT CopyNotifications(ULONG n, const NOTIFICATION* src, std::shared_ptr<NOTIFICATION>& out) {
    void* root = nullptr;
    // At least one element is requested, so n = 0 does not ask for an empty block.
    HRESULT hr = MAPIAllocateBuffer((ULONG)(sizeof(NOTIFICATION) * (n ? n : 1)), &root);
    if (FAILED(hr)) return hr;
    // From here the shared pointer owns the root: an early return needs no cleanup, since dropping
    // out frees the root with everything linked to it.
    out = std::shared_ptr<NOTIFICATION>((NOTIFICATION*)root, [](NOTIFICATION* p) { MAPIFreeBuffer(p); });
    auto* dst = (NOTIFICATION*)root;
    for (ULONG i = 0; i < n; ++i) {
        const NOTIFICATION& s = src[i];
        NOTIFICATION& d = dst[i];
        // The shallow copy brings over the scalars and counts, but its pointers still lead into
        // the caller's memory. Each case below must replace the pointers of its event type,
        // because the caller's data may be gone when the sink runs.
        d = s;
        switch (s.ulEventType) {
            case fnevTableModified: {
                const TABLE_NOTIFICATION& t = s.info.tab;
                if (FAILED(hr = CopyPropValue(d.info.tab.propIndex, t.propIndex, root)) ||
                    FAILED(hr = CopyPropValue(d.info.tab.propPrior, t.propPrior, root)) ||
                    FAILED(hr = CopyValues(t.row.cValues, t.row.lpProps, &d.info.tab.row.lpProps, root)))
                    return hr;
                break;
            }
            case fnevNewMail: {
                const NEWMAIL_NOTIFICATION& m = s.info.newmail;
                if (FAILED(hr = CopyEid(m.cbEntryID, m.lpEntryID, &d.info.newmail.lpEntryID, root)) ||
                    FAILED(hr = CopyEid(m.cbParentID, m.lpParentID, &d.info.newmail.lpParentID, root)))
                    return hr;
                if (m.lpszMessageClass &&
                    FAILED(hr = DupString(m.lpszMessageClass, root, &d.info.newmail.lpszMessageClass)))
                    return hr;
                break;
            }
            case fnevObjectCreated: case fnevObjectDeleted: case fnevObjectModified: case fnevObjectMoved:
            case fnevObjectCopied: case fnevSearchComplete: {
                const OBJECT_NOTIFICATION& o = s.info.obj;
                if (FAILED(hr = CopyEid(o.cbEntryID, o.lpEntryID, &d.info.obj.lpEntryID, root)) ||
                    FAILED(hr = CopyEid(o.cbParentID, o.lpParentID, &d.info.obj.lpParentID, root)) ||
                    FAILED(hr = CopyEid(o.cbOldID, o.lpOldID, &d.info.obj.lpOldID, root)) ||
                    FAILED(hr = CopyEid(o.cbOldParentID, o.lpOldParentID, &d.info.obj.lpOldParentID, root)))
                    return hr;
                // Cleared first, so that the copy does not keep the caller's pointer if the
                // allocation fails.
                d.info.obj.lpPropTagArray = nullptr;
                if (o.lpPropTagArray) {
                    void* p = nullptr;
                    ULONG cb = (ULONG)CbNewSPropTagArray(o.lpPropTagArray->cValues);
                    if (FAILED(hr = MAPIAllocateMore(cb, root, &p))) return hr;
                    std::memcpy(p, o.lpPropTagArray, cb);
                    d.info.obj.lpPropTagArray = (LPSPropTagArray)p;
                }
                break;
            }
            case fnevCriticalError:
                if (FAILED(hr = CopyEid(s.info.err.cbEntryID, s.info.err.lpEntryID, &d.info.err.lpEntryID, root)))
                    return hr;
                // The error details are not copied; the sink gets a null pointer instead of one
                // into the caller's memory.
                d.info.err.lpMAPIError = nullptr;
                break;
            case fnevStatusObjectModified:
                if (FAILED(hr = CopyEid(s.info.statobj.cbEntryID, s.info.statobj.lpEntryID, &d.info.statobj.lpEntryID,
                                        root)) ||
                    FAILED(hr = CopyValues(s.info.statobj.cValues, s.info.statobj.lpPropVals,
                                           &d.info.statobj.lpPropVals, root)))
                    return hr;
                break;
            case fnevExtended: {
                // The parameter block is opaque bytes, so it is copied flat; pointers inside it
                // would not be followed.
                d.info.ext.pbEventParameters = nullptr;
                if (s.info.ext.cb && s.info.ext.pbEventParameters) {
                    void* p = nullptr;
                    if (FAILED(hr = MAPIAllocateMore(s.info.ext.cb, root, &p))) return hr;
                    std::memcpy(p, s.info.ext.pbEventParameters, s.info.ext.cb);
                    d.info.ext.pbEventParameters = (LPBYTE)p;
                }
                break;
            }
            default:
                break;
        }
    }
    return S_OK;
}

// Body of the notification thread; it never returns. The lock is held except while a sink is
// called and its references are dropped, so items are delivered one at a time in queue order.
void Loop() {
    Dispatcher& d = D();
    std::unique_lock<std::mutex> lock(d.mu);
    for (;;) {
        d.cv.wait(lock, [&] { return !d.queue.empty(); });
        Item item = std::move(d.queue.front());
        d.queue.pop_front();
        Ref<IMAPIAdviseSink> sink;
        if (item.conn) {
            // An item whose connection was unadvised while it waited is dropped without a call.
            if (item.conn->active) {
                sink = item.conn->sink;
                // Raised under the same lock as the test of active, so Unadvise either prevents
                // this delivery or sees it and waits for it.
                ++item.conn->inflight;
            }
        } else {
            sink = std::move(item.sink);
        }
        if (sink) {
            d.busy = true;
            // Unlocked so that the sink may call back into Advise, Unadvise, Fire or
            // PostNotifications, which take this lock or lead to it.
            lock.unlock();
            sink->OnNotify(item.n, item.block.get());
            // The sink and the block are released before relocking, because a final Release can
            // run the sink's own code.
            sink.reset();
            item.block.reset();
            lock.lock();
            d.busy = false;
            if (item.conn) --item.conn->inflight;
        }
        item = Item();
        // Also signalled for a dropped item, since that may be the one that empties the queue a
        // flush is waiting on.
        d.idle.notify_all();
    }
}

// Queues the item and starts the thread on first use.
void Enqueue(Item item) {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.started) {
        d.started = true;
        // Loop blocks on mu until this function returns, so d.thread is set before the first sink
        // can ask OnNotificationThread.
        std::thread t(Loop);
        d.thread = t.get_id();
        t.detach();
    }
    d.queue.push_back(std::move(item));
    d.cv.notify_one();
}

}  // namespace

bool OnNotificationThread() {
    Dispatcher& d = D();
    std::lock_guard<std::mutex> lock(d.mu);
    return d.started && std::this_thread::get_id() == d.thread;
}

// Queues a copy for one sink outside any advise list. The caller may free notifs on return; a
// failed copy is logged and not reported to the caller.
void PostNotifications(IMAPIAdviseSink* sink, ULONG n, const NOTIFICATION* notifs) {
    if (!sink || !n || !notifs) return;
    Item item;
    if (FAILED(CopyNotifications(n, notifs, item.block))) {
        Log("notification dropped: out of memory");
        return;
    }
    // Keeps the sink alive until its delivery has ended.
    item.sink = Ref<IMAPIAdviseSink>::Share(sink);
    item.n = n;
    Enqueue(std::move(item));
}

void FlushNotifications() {
    // A sink that flushes would wait for its own delivery to end, so on this thread the call
    // returns at once.
    if (OnNotificationThread()) return;
    Dispatcher& d = D();
    std::unique_lock<std::mutex> lock(d.mu);
    d.idle.wait(lock, [&] { return d.queue.empty() && !d.busy; });
}

// ---------------------------------------------------------------------------
// AdviseList

struct AdviseList::Impl {
    std::mutex mu;
    std::vector<std::shared_ptr<Conn>> conns;
};

AdviseList::AdviseList() : impl_(std::make_shared<Impl>()) {}
AdviseList::~AdviseList() { UnadviseAll(); }

HRESULT AdviseList::Advise(ULONG eventMask, IMAPIAdviseSink* sink, ULONG* connection, const void* entryId,
                           ULONG cbEntryId) {
    if (!sink || !connection || eventMask == 0) return MAPI_E_INVALID_PARAMETER;
    *connection = 0;
    // A length without a pointer is refused, as is an id over the limit; a length of 0 means no
    // filter.
    if (cbEntryId > kMaxEntryIdBytes || (cbEntryId && !entryId)) return MAPI_E_INVALID_ENTRYID;
    auto c = std::make_shared<Conn>();
    c->id = g_nextConn++;
    c->mask = eventMask;
    c->sink = Ref<IMAPIAdviseSink>::Share(sink);
    if (cbEntryId) c->entryId.assign((const BYTE*)entryId, (const BYTE*)entryId + cbEntryId);
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->conns.push_back(c);
    *connection = c->id;
    return S_OK;
}

// Once this returns on another thread, the sink is not running for this connection and will not be
// called for it again. The list's lock is released before the wait, so a running sink can still
// use the same list.
HRESULT AdviseList::Unadvise(ULONG connection) {
    std::shared_ptr<Conn> c;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        for (auto it = impl_->conns.begin(); it != impl_->conns.end(); ++it) {
            if ((*it)->id == connection) {
                c = *it;
                impl_->conns.erase(it);
                break;
            }
        }
    }
    if (!c) return MAPI_E_NOT_FOUND;
    Dispatcher& d = D();
    Ref<IMAPIAdviseSink> sink;
    {
        std::unique_lock<std::mutex> lock(d.mu);
        c->active = false;
        // A sink that unadvises from its own callback must not wait for itself. Its delivery
        // finishes on the reference that Loop took.
        if (!(d.started && std::this_thread::get_id() == d.thread))
            d.idle.wait(lock, [&] { return c->inflight == 0; });
        sink = std::move(c->sink);
    }
    return S_OK;  // the sink's reference goes here, outside every lock
}

void AdviseList::UnadviseAll() {
    std::vector<ULONG> ids;
    {
        // Only the ids are collected under the lock, because Unadvise takes the same lock for each
        // of them.
        std::lock_guard<std::mutex> lock(impl_->mu);
        for (auto& c : impl_->conns) ids.push_back(c->id);
    }
    for (ULONG id : ids) Unadvise(id);
}

bool AdviseList::Empty() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->conns.empty();
}

// Queues at most one item per matching connection, holding only the events its mask selects. With
// a mask of fnevNewMail, an array of one new mail and one deletion gives that connection an item
// with n = 1.
void AdviseList::Fire(ULONG n, const NOTIFICATION* notifs, const void* entryId, ULONG cbEntryId) {
    if (!n || !notifs) return;
    std::vector<std::shared_ptr<Conn>> targets;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        // Works on a snapshot, so the copying runs without the list's lock. A connection removed
        // meanwhile may still get an item, which Loop drops because active is false.
        targets = impl_->conns;
    }
    for (auto& c : targets) {
        if (!c->entryId.empty()) {
            // A filtered connection needs the same length and the same bytes; an event fired
            // without an entry id does not reach it.
            if (!entryId || cbEntryId != c->entryId.size() || std::memcmp(entryId, c->entryId.data(), cbEntryId) != 0)
                continue;
        }
        std::vector<NOTIFICATION> mine;
        // These are shallow copies; CopyNotifications makes the deep ones before the caller's
        // array can go away.
        for (ULONG i = 0; i < n; ++i)
            if (notifs[i].ulEventType & c->mask) mine.push_back(notifs[i]);
        if (mine.empty()) continue;
        Item item;
        if (FAILED(CopyNotifications((ULONG)mine.size(), mine.data(), item.block))) {
            Log("notification dropped: out of memory");
            // A failed copy costs only this connection its events; the others are still served.
            continue;
        }
        item.conn = c;
        item.n = (ULONG)mine.size();
        Enqueue(std::move(item));
    }
}

}  // namespace ntx::mapi
