#pragma once

// Work that may wait on the database (an attach, a table's read, an apply) runs beside the
// thread that asked for it, on the worker of its connection: one long-lived thread that runs the
// works it is given one at a time, in the order they were asked for. The asking thread waits for
// its work, but keeps its window alive meanwhile through the waiter the program installs; the
// waiter may ask the work to stop. Still one thing at a time: the asking thread does nothing else
// while it waits, and an attachment is used by one thread at a time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace sorvanto {

enum class TWorkKind {
    wkConnecting, // attaching to the database
    wkReading,    // reading a table's rows: done counts rows, total is unknown (0)
    wkApplying    // sending pending changes: done counts changes sent, total is their number
};

// A work in progress as the waiting thread sees it. Written by the work's thread.
class TBesideWork {
public:
    explicit TBesideWork(TWorkKind kind) noexcept : kind_(kind) {}

    TWorkKind Kind() const noexcept { return kind_.load(std::memory_order_relaxed); }
    std::int64_t Done() const noexcept { return done_.load(std::memory_order_relaxed); }
    std::int64_t Total() const noexcept { return total_.load(std::memory_order_relaxed); }
    // How long the statement now running has been waiting on the database; zero while none runs.
    std::chrono::milliseconds StatementWaiting() const noexcept;
    bool StopRequested() const noexcept { return stop_.load(std::memory_order_acquire); }

    // For the work: what it is doing and how far it has come.
    void SetKind(TWorkKind kind) noexcept { kind_.store(kind, std::memory_order_relaxed); }
    void SetCount(std::int64_t done, std::int64_t total) noexcept {
        done_.store(done, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
    }
    void StatementStarted() noexcept;
    void StatementEnded() noexcept { statementSince_.store(0, std::memory_order_relaxed); }
    void RequestStop() noexcept { stop_.store(true, std::memory_order_release); }
    // The waiting thread has made its interrupt call (after RequestStop).
    void MarkInterrupted() noexcept { interrupted_.store(true, std::memory_order_release); }
    bool Interrupted() const noexcept { return interrupted_.load(std::memory_order_acquire); }

private:
    std::atomic<TWorkKind> kind_;
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> statementSince_{0}; // steady clock, nanoseconds; 0: none
    std::atomic<bool> stop_{false};
    std::atomic<bool> interrupted_{false};
};

// What the asking thread does while a work runs beside it: the program keeps its window
// painted, shows a progress box after a while and offers a Cancel there.
class TBesideWaiter {
public:
    virtual ~TBesideWaiter() = default;
    virtual void Begin(const TBesideWork& work) = 0;
    // Called every few milliseconds until the work has ended. False asks it to stop.
    virtual bool Wait(const TBesideWork& work) = 0;
    virtual void End() noexcept = 0;
};

// The waiter of the thread that installs it (null: the thread just waits). Works asked for on
// other threads wait without one.
void SetBesideWaiter(TBesideWaiter* waiter) noexcept;

// The thread that runs the works of one connection, one at a time, started at the first work
// and kept until the worker goes. Works asked for from several threads wait in a queue.
class TWorker {
public:
    TWorker() = default;
    // Ends the thread; no work may be running or waiting then.
    ~TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Runs the work on the worker's thread and waits for it. interrupt is called on the waiting
    // thread when the waiter asks the work to stop: it should make the call in flight return at
    // once (the work finds the stop asked with BesideStopRequested and ends, failing). On a thread
    // that already runs or waits for a work, the work runs at once, on that thread.
    void Run(TWorkKind kind, const std::function<void()>& work,
             const std::function<void()>& interrupt = {});
    // The same for a work with a result, handed back to the caller.
    template <typename F>
    auto Call(TWorkKind kind, F&& work, const std::function<void()>& interrupt = {})
        -> decltype(work());

    struct Job;

private:
    // The thread's loop: takes the works from the queue until the worker goes.
    void Serve();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;
    bool ending_ = false;
    std::thread thread_;
};

template <typename F>
auto TWorker::Call(TWorkKind kind, F&& work, const std::function<void()>& interrupt)
    -> decltype(work()) {
    using R = decltype(work());
    if constexpr (std::is_void_v<R>) {
        Run(kind, std::function<void()>(std::forward<F>(work)), interrupt);
    } else {
        std::optional<R> result;
        Run(
            kind, [&] { result.emplace(work()); }, interrupt);
        return std::move(*result);
    }
}

// For the work, on its thread (elsewhere they do nothing): what it is doing, how far it has come,
// and whether it was asked to stop.
void BesideKind(TWorkKind kind) noexcept;
// False once a stop was asked.
bool BesideReport(std::int64_t done, std::int64_t total) noexcept;
bool BesideStopRequested() noexcept;
// Once a stop was asked: waits until the waiting thread's interrupt call has been made, so that
// the work can then forget it without the call arriving later.
void BesideAwaitInterrupt() noexcept;

// Marks a statement's call to the database while it runs: a long one is most likely waiting for
// a row that another transaction holds.
class TStatementCall {
public:
    TStatementCall() noexcept;
    ~TStatementCall();
    TStatementCall(const TStatementCall&) = delete;
    TStatementCall& operator=(const TStatementCall&) = delete;

private:
    TBesideWork* work_;
};

// Runs call on the thread that waits for the current work (a busy pointer, a login dialog belong
// to the window's thread), and waits for it; with no work running, at once.
void RunOnWaitingThread(const std::function<void()>& call);

// An attach to a server that never answers cannot be interrupted: it lasts until the client's
// connection timeout. Such a call runs on a thread of its own that may be left behind, the one
// work that does not run on its connection's worker. Waited for like any work of the worker, it
// ends the wait at once when a stop is asked; left behind, its result is disposed of on its own
// thread once it comes.
template <typename R> class TAbandonable {
public:
    // Runs call, waited for as a work of the worker; throws onStop() when a stop was asked before
    // it ended.
    static R Run(TWorker& worker, TWorkKind kind, std::function<R()> call,
                 const std::function<void()>& onStop);
};

namespace beside_detail {
// What an abandonable call hands back: its caller's once the call ended in time, else the call
// thread's, which disposes of it.
struct AbandonableState {
    virtual ~AbandonableState() = default;
    std::function<void()> run;  // fills the result; runs on the call's own thread
    std::exception_ptr failure; // what it raised instead
};
// Starts state->run on a thread of its own and waits for it or for a stop, as a work of the
// worker; true when it ended.
bool RunAbandonableState(TWorker& worker, TWorkKind kind,
                         const std::shared_ptr<AbandonableState>& state);
} // namespace beside_detail

template <typename R>
R TAbandonable<R>::Run(TWorker& worker, TWorkKind kind, std::function<R()> call,
                       const std::function<void()>& onStop) {
    struct State : beside_detail::AbandonableState {
        std::optional<R> result;
    };
    auto state = std::make_shared<State>();
    State* raw = state.get();
    state->run = [raw, call = std::move(call)] {
        try {
            raw->result.emplace(call());
        } catch (...) {
            raw->failure = std::current_exception();
        }
    };
    if (!beside_detail::RunAbandonableState(worker, kind, state))
        onStop();
    if (state->failure)
        std::rethrow_exception(state->failure);
    return std::move(*state->result);
}

// How many calls left behind are still running (a program waits a little for them at its end).
int AbandonedCallsRunning() noexcept;
// Waits up to timeout for them to end; true when none runs.
bool WaitForAbandonedCalls(std::chrono::milliseconds timeout);

} // namespace sorvanto
