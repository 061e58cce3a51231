// The table sources of one open store or address-book file: re-read after
// this process's commits and, through the file's watch, after other
// processes' changes.
#pragma once

#include "object_db.h"
#include "provider.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ntx::mapi::store {

class TableSources {
public:
    using Fire = std::function<void(const std::vector<ChangeRow>& rows)>;

    // Starts watching db (once). The callback keeps `owner` (the object this
    // one belongs to) alive while it runs; `fire` hears other processes'
    // changes after the tables re-read.
    void Watch(const std::shared_ptr<Db>& db, std::weak_ptr<void> owner, Fire fire) {
        std::lock_guard<std::mutex> g(mu_);
        if (token_ || !db) return;
        db_ = db.get();
        token_ = db->Watch([this, owner, fire](const std::vector<ChangeRow>& rows, bool reload) {
            auto alive = owner.lock();
            if (!alive) return;
            if (reload) {
                ReloadAll();
                return;
            }
            Changed();
            fire(rows);
        });
    }
    // Ends the watch; the owner's destructor calls it.
    void Stop() {
        std::lock_guard<std::mutex> g(mu_);
        if (token_ && db_) db_->Unwatch(token_);
        token_ = 0;
    }
    void Add(const std::shared_ptr<RowSource>& s) {
        std::lock_guard<std::mutex> g(mu_);
        sources_.erase(std::remove_if(sources_.begin(), sources_.end(), [](auto& w) { return w.expired(); }),
                       sources_.end());
        sources_.push_back(s);
    }
    // After a commit: the tables re-read (no lock of ours held by the caller).
    void Changed() {
        for (auto& s : Live()) s->Changed();
    }
    void ReloadAll() {
        for (auto& s : Live()) s->Reload();
    }

private:
    std::vector<std::shared_ptr<RowSource>> Live() {
        std::vector<std::shared_ptr<RowSource>> live;
        std::lock_guard<std::mutex> g(mu_);
        for (auto& w : sources_)
            if (auto s = w.lock()) live.push_back(s);
        return live;
    }

    std::mutex mu_;
    std::vector<std::weak_ptr<RowSource>> sources_;
    Db* db_ = nullptr;
    uint64_t token_ = 0;
};

}  // namespace ntx::mapi::store
