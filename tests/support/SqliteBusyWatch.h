#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quorlan::test {

// While it lives, SQLite's default VFS is the system's own but for its sleeps, which it
// counts: SQLite's busy wait sleeps through the VFS, so the time slept by threads other
// than the one that made the watch is the time the store has waited on a lock. A test that
// holds a lock lets go once the store has waited out a whole busy wait, on that signal
// instead of a guess of how long the wait takes. Connections opened before it keep the
// VFS they had; one watch at a time.
class SqliteBusyWatch {
public:
    SqliteBusyWatch() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_), owner_(std::this_thread::get_id()) {
        vfs_.zName = "quorlan-test-busy-watch";
        vfs_.xSleep = &SqliteBusyWatch::sleep;
        current_ = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SqliteBusyWatch() {
        sqlite3_vfs_unregister(&vfs_);
        current_ = nullptr;
    }
    SqliteBusyWatch(const SqliteBusyWatch&) = delete;
    SqliteBusyWatch& operator=(const SqliteBusyWatch&) = delete;

    // Waits until the other threads have slept more than `total` on locks, at most `limit`.
    bool sleptMoreThan(std::chrono::milliseconds total, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sleptUs_ > total.count() * 1000; });
    }
    std::chrono::milliseconds slept() {
        std::lock_guard lock(mutex_);
        return std::chrono::milliseconds(sleptUs_ / 1000);
    }

private:
    static int sleep(sqlite3_vfs*, int us) {
        SqliteBusyWatch& self = *current_;
        const int slept = self.base_->xSleep(self.base_, us);
        if (std::this_thread::get_id() != self.owner_) {
            std::lock_guard lock(self.mutex_);
            self.sleptUs_ += us;
            self.changed_.notify_all();
        }
        return slept;
    }

    static inline SqliteBusyWatch* current_ = nullptr;
    sqlite3_vfs* base_;
    sqlite3_vfs vfs_;
    std::thread::id owner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t sleptUs_ = 0;
};

}  // namespace quorlan::test
