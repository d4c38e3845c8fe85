#pragma once
// The store's one lock with its broken mark. An operation that unwinds out of the
// lock (a fault other than a database error) leaves the mark set for the life of the
// process; from then on every operation fails at once with DbError Lock.
// Used by the Database implementation; not part of the callers' interface.

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include <SQLiteCpp/Exception.h>

#include "store/database.h"

namespace nokrem::store::detail {

class StoreLock {
public:
    // Runs body() under the lock. Database errors thrown by body become DbError
    // Sqlite; anything else propagates and breaks the lock.
    template <typename Body>
    auto run(Body&& body) -> std::invoke_result_t<Body> {
        std::unique_lock lock(mutex_);
        if (broken_) return std::unexpected(DbError::lock());
        UnwindMark mark(broken_);
        try {
            return std::forward<Body>(body)();
        } catch (const SQLite::Exception& e) {
            return std::unexpected(DbError::sqlite(e.what()));
        }
    }

    bool is_broken() {
        std::lock_guard lock(mutex_);
        return broken_;
    }

private:
    struct UnwindMark {
        explicit UnwindMark(bool& flag) : flag(flag), unwinding_before(std::uncaught_exceptions()) {}
        ~UnwindMark() {
            if (std::uncaught_exceptions() > unwinding_before) flag = true;
        }
        bool& flag;
        int unwinding_before;
    };

    std::mutex mutex_;
    bool broken_ = false;
};

}  // namespace nokrem::store::detail
