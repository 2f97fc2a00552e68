#pragma once
// A one-shot wake-up for coroutines suspended on the main thread, which any thread may
// fire: the sound server's thread when a drain ends, a time-out, a late notification.
// The waiters are exchanged under a lock and resumed on the main thread's event loop, so a
// second `resume`, or one that comes before anybody waits, is harmless. Copies share the
// one state, which lets a callback on another thread hold it by value.

#include <QtGlobal>

#include <chrono>
#include <coroutine>
#include <memory>
#include <mutex>
#include <vector>

namespace orvanne {

class Completion {
public:
    Completion();

    // Wakes the waiters, and lets anyone who comes later through at once. Thread-safe.
    void resume() const;

    // Fires `resume` after `delay` unless something else has fired it first: the bound on
    // a wait for a server that might never answer.
    void resumeAfter(std::chrono::milliseconds delay) const;

    [[nodiscard]] bool resumed() const;

    bool await_ready() const noexcept { return resumed(); }
    bool await_suspend(std::coroutine_handle<> waiter) const;
    void await_resume() const noexcept { }

private:
    struct State {
        std::mutex lock;
        std::vector<std::coroutine_handle<>> waiters;
        bool fired = false;
    };
    std::shared_ptr<State> m_state;
};

} // namespace orvanne
