/*
 * Implements the store's lock guard and its operations. Every access goes through Guard, which
 * takes the mutex and notes whether the store was already poisoned. When an exception unwinds
 * through a guard, its destructor poisons the store.
 */
#include "engine/results_store.h"

#include <exception>
#include <string>
#include <utility>

namespace orvane {

ResultsStore::Guard::Guard(ResultsStore& store)
    : store_(store),
      lock_(store.mutex_),
      exceptions_at_entry_(std::uncaught_exceptions()),
      was_poisoned_(store.poisoned_) {}

ResultsStore::Guard::~Guard() {
    // The count is compared with the count at entry. A guard that is made and left normally while
    // another exception unwinds therefore does not poison.
    if (std::uncaught_exceptions() > exceptions_at_entry_) store_.poisoned_ = true;
}

Result<ResultsStore::Value> ResultsStore::read() {
    auto guard = lock();
    if (guard.poisoned()) return make_error(std::string(kStateLockFailedMessage));
    return guard.value();
}

bool ResultsStore::replace(std::vector<CheckResult> results) {
    Value previous;
    {
        auto guard = lock();
        if (guard.poisoned()) return false;
        previous = std::exchange(guard.value(), Value(std::move(results)));
    }
    // The previous list is dropped here, after the lock was released.
    return true;
}

bool ResultsStore::poisoned() {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
}

}  // namespace orvane
