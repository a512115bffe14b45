#include "Beside.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace sorvanto {

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(5);

std::int64_t SteadyNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One run of a work: the work's thread tells the waiting thread when it has ended, and hands it
// the calls that belong on the waiting thread.
struct Run {
    explicit Run(TWorkKind kind) : work(kind) {}
    TBesideWork work;
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    // A call for the waiting thread, with what became of it.
    struct HandedCall {
        const std::function<void()>* call;
        bool done = false;
        std::exception_ptr failure;
    };
    std::deque<HandedCall*> callsForWaiter;
    std::exception_ptr failure;
};

// On the work's thread: its run. On the waiting thread: the run it waits for.
thread_local Run* workRun = nullptr;
thread_local Run* waitedRun = nullptr;
thread_local TBesideWaiter* threadWaiter = nullptr;

// Runs the calls the work handed over; the lock is not held while they run.
void RunCallsForWaiter(Run& run, std::unique_lock<std::mutex>& held) {
    while (!run.callsForWaiter.empty()) {
        Run::HandedCall* handed = run.callsForWaiter.front();
        run.callsForWaiter.pop_front();
        held.unlock();
        try {
            (*handed->call)();
        } catch (...) {
            // The work's to raise, on its own thread.
            handed->failure = std::current_exception();
        }
        held.lock();
        handed->done = true; // the work goes on
        run.changed.notify_all();
    }
}

// Waits for the run to end, asking the waiter between short waits.
void WaitForRun(Run& run, TBesideWaiter* waiter, const std::function<void()>& interrupt) {
    bool stopped = false;
    std::unique_lock held(run.lock);
    for (;;) {
        run.changed.wait_for(held, kWaitStep,
                             [&] { return run.ended || !run.callsForWaiter.empty(); });
        RunCallsForWaiter(run, held);
        if (run.ended)
            return;
        if (!waiter)
            continue;
        held.unlock();
        const bool goOn = waiter->Wait(run.work);
        if (!goOn && !stopped) {
            stopped = true;
            run.work.RequestStop();
            if (interrupt)
                interrupt();
            run.work.MarkInterrupted();
        }
        held.lock();
    }
}

// The calls left behind that still run. Never destroyed: such a thread may still be on its way
// out while the program ends.
struct CallThreads {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
};
CallThreads& Calls() {
    static CallThreads* const calls = new CallThreads;
    return *calls;
}

} // namespace

std::chrono::milliseconds TBesideWork::StatementWaiting() const noexcept {
    const std::int64_t since = statementSince_.load(std::memory_order_relaxed);
    if (since == 0)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(SteadyNanoseconds() - since));
}

void TBesideWork::StatementStarted() noexcept {
    statementSince_.store(SteadyNanoseconds(), std::memory_order_relaxed);
}

void SetBesideWaiter(TBesideWaiter* waiter) noexcept {
    threadWaiter = waiter;
}

void RunBesideWork(TWorkKind kind, const std::function<void()>& work,
                   const std::function<void()>& interrupt) {
    if (workRun || waitedRun) {
        // Part of a work already running, or asked for while one is waited for: one thing at
        // a time, on this thread.
        if (!workRun) {
            work();
            return;
        }
        const TWorkKind outer = workRun->work.Kind();
        workRun->work.SetKind(kind);
        work();
        workRun->work.SetKind(outer);
        return;
    }
    Run run(kind);
    std::thread thread([&run, &work] {
        workRun = &run;
        try {
            work();
        } catch (...) {
            run.failure = std::current_exception();
        }
        workRun = nullptr;
        std::lock_guard guard(run.lock);
        run.ended = true;
        run.changed.notify_all();
    });
    TBesideWaiter* waiter = threadWaiter;
    waitedRun = &run;
    std::exception_ptr waiterFailure;
    try {
        if (waiter)
            waiter->Begin(run.work);
        WaitForRun(run, waiter, interrupt);
    } catch (...) {
        // The waiter failed: the work is stopped and waited for all the same.
        waiterFailure = std::current_exception();
        if (!run.work.StopRequested()) {
            run.work.RequestStop();
            if (interrupt)
                interrupt();
            run.work.MarkInterrupted();
        }
        WaitForRun(run, nullptr, {});
    }
    if (waiter)
        waiter->End();
    waitedRun = nullptr;
    thread.join();
    if (waiterFailure)
        std::rethrow_exception(waiterFailure);
    if (run.failure)
        std::rethrow_exception(run.failure);
}

void BesideKind(TWorkKind kind) noexcept {
    if (workRun)
        workRun->work.SetKind(kind);
}

bool BesideReport(std::int64_t done, std::int64_t total) noexcept {
    if (!workRun)
        return true;
    workRun->work.SetCount(done, total);
    return !workRun->work.StopRequested();
}

bool BesideStopRequested() noexcept {
    return workRun && workRun->work.StopRequested();
}

void BesideAwaitInterrupt() noexcept {
    if (!workRun || !workRun->work.StopRequested())
        return;
    while (!workRun->work.Interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TStatementCall::TStatementCall() noexcept : work_(workRun ? &workRun->work : nullptr) {
    if (work_)
        work_->StatementStarted();
}

TStatementCall::~TStatementCall() {
    if (work_)
        work_->StatementEnded();
}

void RunOnWaitingThread(const std::function<void()>& call) {
    Run* run = workRun;
    if (!run) {
        call();
        return;
    }
    Run::HandedCall handed{&call, false, nullptr};
    std::unique_lock held(run->lock);
    run->callsForWaiter.push_back(&handed);
    run->changed.notify_all();
    run->changed.wait(held, [&] { return handed.done; });
    held.unlock();
    if (handed.failure)
        std::rethrow_exception(handed.failure);
}

namespace beside_detail {

bool RunAbandonableState(TWorkKind kind, const std::shared_ptr<AbandonableState>& state) {
    // The state's own lock and signal: the call's thread may outlive every run. Whether the call
    // ended first or its caller left it behind is decided under this lock.
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([state = std::shared_ptr(state), shared]() mutable {
        state->run();
        {
            std::lock_guard guard(shared->lock);
            shared->done = true;
            // Taken in time: the state, and the failure it may carry, are the caller's alone.
            if (!shared->abandoned)
                state.reset();
            shared->changed.notify_all();
        }
        if (!state)
            return;
        // Left behind: the result its caller never took goes here, before anyone is told.
        state.reset();
        CallThreads& calls = Calls();
        std::lock_guard guard(calls.lock);
        --calls.running;
        calls.changed.notify_all();
    }).detach();
    bool ended = false;
    RunBesideWork(kind, [&] {
        std::unique_lock held(shared->lock);
        while (!shared->done && !BesideStopRequested())
            shared->changed.wait_for(held, kWaitStep);
        ended = shared->done;
        if (!ended) {
            shared->abandoned = true;
            std::lock_guard guard(Calls().lock);
            ++Calls().running;
        }
    });
    return ended;
}

} // namespace beside_detail

int AbandonedCallsRunning() noexcept {
    std::lock_guard guard(Calls().lock);
    return Calls().running;
}

bool WaitForAbandonedCalls(std::chrono::milliseconds timeout) {
    CallThreads& calls = Calls();
    std::unique_lock held(calls.lock);
    return calls.changed.wait_for(held, timeout, [&] { return calls.running == 0; });
}

} // namespace sorvanto
