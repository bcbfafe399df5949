#pragma once
// One load per key at a time: threads that miss a key while it is being loaded wait for that
// load's value instead of starting their own. For caches whose loads are costly (a decoded photo,
// a child process's verdict) and whose map the owner keeps under its own mutex.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace base {

template <class Key, class Value, class Hash = std::hash<Key>>
class LoadOnce {
public:
    // The value under `key`: what `lookup()` finds (called with `mutex` held; returns a
    // std::optional<Value>), or else what `load()` makes (no lock held), which is then handed to
    // `store(value)` with `mutex` held unless forget_all() dropped the load meanwhile. Threads
    // that miss the key while it loads get that load's value. A load that throws releases its
    // waiters with `on_throw` and rethrows.
    template <class Lookup, class Load, class Store>
    Value get(std::mutex& mutex, const Key& key, Lookup lookup, Load load, Store store, Value on_throw = Value()) {
        std::shared_ptr<Pending> pending;
        bool leads = false;
        {
            std::lock_guard<std::mutex> l(mutex);
            if (auto found = lookup()) return std::move(*found);
            std::shared_ptr<Pending>& slot = loading_[key];
            if (!slot) {
                slot = std::make_shared<Pending>();
                leads = true;
            }
            pending = slot;
        }
        if (!leads) {
            std::unique_lock<std::mutex> l(pending->mutex);
            pending->ready.wait(l, [&] { return pending->done; });
            return pending->value;
        }
        Value value;
        try {
            value = load();
        } catch (...) {
            finish(mutex, key, pending, on_throw, [](const Value&) {});
            throw;
        }
        finish(mutex, key, pending, value, std::move(store));
        return value;
    }

    // With the owner's mutex held: loads under way finish for their callers but are not stored.
    void forget_all() { loading_.clear(); }

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        Value value{};
    };

    template <class Store>
    void finish(std::mutex& mutex, const Key& key, const std::shared_ptr<Pending>& pending, const Value& value,
                Store store) {
        {
            std::lock_guard<std::mutex> l(mutex);
            auto it = loading_.find(key);
            if (it != loading_.end() && it->second == pending) {
                loading_.erase(it);
                store(value);
            }
        }
        {
            std::lock_guard<std::mutex> l(pending->mutex);
            pending->done = true;
            pending->value = value;
        }
        pending->ready.notify_all();
    }

    std::unordered_map<Key, std::shared_ptr<Pending>, Hash> loading_;  // keys being loaded
};

}  // namespace base
