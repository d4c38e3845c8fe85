#pragma once
// A bounded multi-producer channel. send() blocks while the channel is full, so no
// message is ever dropped unless a later one supersedes it (a rule the channel may be
// given: see Supersedes); recv() blocks until a message arrives or the channel is
// closed and drained. Any thread may call any member.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace nokrem::util {

inline constexpr std::size_t DEFAULT_CHANNEL_CAPACITY = 100;

template <typename T>
class Channel {
public:
    // Whether `next`, sent while `queued` is the newest message still waiting, makes
    // `queued` needless. `next` then takes its place instead of a new slot, so a
    // sender faster than the receiver never queues two such messages in a row.
    using Supersedes = bool (*)(const T& queued, const T& next);

    explicit Channel(std::size_t capacity = DEFAULT_CHANNEL_CAPACITY, Supersedes supersedes = nullptr)
        : capacity_(capacity ? capacity : 1), supersedes_(supersedes) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Replaces the newest waiting message if the value supersedes it, else waits for
    // a free slot. Returns false when the receiving side has closed the channel (the
    // message is then discarded, as nobody will ever read it).
    bool send(T value) {
        std::unique_lock lock(mutex_);
        if (supersedes_ && !closed_ && !queue_.empty() && supersedes_(queue_.back(), value)) {
            queue_.back() = std::move(value);
            return true;
        }
        not_full_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
        if (closed_) return false;
        queue_.push_back(std::move(value));
        not_empty_.notify_one();
        return true;
    }

    // Waits for the next message; nullopt once the channel is closed and empty.
    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        wait_for_message(lock);
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        not_full_.notify_one();
        return value;
    }

    // Waits like recv(), then takes every queued message at once, oldest first; empty
    // once the channel is closed and drained.
    std::deque<T> recv_all() {
        std::unique_lock lock(mutex_);
        wait_for_message(lock);
        std::deque<T> taken;
        taken.swap(queue_);
        not_full_.notify_all();
        return taken;
    }

    // Ends the stream: senders fail from now on, the receiver drains what is queued.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        not_empty_.notify_all();
        not_full_.notify_all();
        idle_.notify_all();
    }

    // Waits until the receiver has taken every message sent so far and has come back
    // for more, so whatever it did with them is done; at once when closed. For a
    // sender that must see the effects of its messages before it goes on.
    void wait_until_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return closed_ || (queue_.empty() && receiver_waiting_); });
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    void wait_for_message(std::unique_lock<std::mutex>& lock) {
        receiver_waiting_ = true;
        if (queue_.empty()) idle_.notify_all();
        not_empty_.wait(lock, [&] { return !queue_.empty() || closed_; });
        receiver_waiting_ = false;
    }

    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::condition_variable idle_;
    std::deque<T> queue_;
    std::size_t capacity_;
    Supersedes supersedes_;
    bool closed_ = false;
    bool receiver_waiting_ = false;
};

}  // namespace nokrem::util
