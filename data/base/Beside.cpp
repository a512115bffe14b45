#include "Beside.h"

#include "Errors.h"

#include <cassert>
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

} // namespace

// One run of a work: the worker's thread tells the waiting thread when it has ended, and hands it
// the calls that belong on the waiting thread.
struct TWorker::Job {
    Job(TWorkKind kind, const std::function<void()>& call) : work(kind), run(call) {}
    TBesideWork work;
    const std::function<void()>& run;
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

namespace {

using Job = TWorker::Job;

// On the worker's thread: the run of the work it runs. On the waiting thread: the run it waits
// for.
thread_local Job* workRun = nullptr;
thread_local Job* waitedRun = nullptr;
thread_local TBesideWaiter* threadWaiter = nullptr;

// Runs the calls the work handed over; the lock is not held while they run.
void RunCallsForWaiter(Job& run, std::unique_lock<std::mutex>& held) {
    while (!run.callsForWaiter.empty()) {
        Job::HandedCall* handed = run.callsForWaiter.front();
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

// Asks the work to stop: the flag it reads, then the interrupt of the call in flight.
void StopRun(Job& run, const std::function<void()>& interrupt) {
    run.work.RequestStop();
    if (interrupt)
        interrupt();
    run.work.MarkInterrupted();
}

// Waits for the run to end, asking the waiter between short waits.
void WaitForRun(Job& run, TBesideWaiter* waiter, const std::function<void()>& interrupt) {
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
            StopRun(run, interrupt);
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

TWorker::~TWorker() {
    assert(thread_.get_id() != std::this_thread::get_id() && "a worker ended by its own work");
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TWorker::Serve() {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock held(lock_);
            wake_.wait(held, [this] { return ending_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = queue_.front();
            queue_.pop_front();
        }
        workRun = job;
        try {
            job->run();
        } catch (...) {
            job->failure = std::current_exception();
        }
        workRun = nullptr;
        // The job lives on its waiting thread's stack: once told, it is gone.
        std::lock_guard guard(job->lock);
        job->ended = true;
        job->changed.notify_all();
    }
}

namespace {
// Part of a work already running, or asked for while one is waited for: one thing at a time, on
// this thread.
void RunInPlace(TWorkKind kind, const std::function<void()>& work) {
    if (!workRun) {
        work();
        return;
    }
    const TWorkKind outer = workRun->work.Kind();
    workRun->work.SetKind(kind);
    work();
    workRun->work.SetKind(outer);
}
} // namespace

void TWorker::Run(TWorkKind kind, const std::function<void()>& work,
                  const std::function<void()>& interrupt) {
    if (workRun || waitedRun)
        return RunInPlace(kind, work);
    Job job(kind, work);
    {
        std::lock_guard guard(lock_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { Serve(); });
        queue_.push_back(&job);
    }
    wake_.notify_one();
    TBesideWaiter* waiter = threadWaiter;
    waitedRun = &job;
    std::exception_ptr waiterFailure;
    try {
        if (waiter)
            waiter->Begin(job.work);
        WaitForRun(job, waiter, interrupt);
    } catch (...) {
        // The waiter failed: the work is stopped and waited for all the same.
        waiterFailure = std::current_exception();
        if (!job.work.StopRequested())
            StopRun(job, interrupt);
        WaitForRun(job, nullptr, {});
    }
    if (waiter)
        waiter->End();
    waitedRun = nullptr;
    if (waiterFailure)
        std::rethrow_exception(waiterFailure);
    if (job.failure)
        std::rethrow_exception(job.failure);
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
    Job* run = workRun;
    if (!run) {
        call();
        return;
    }
    Job::HandedCall handed{&call, false, nullptr};
    std::unique_lock held(run->lock);
    run->callsForWaiter.push_back(&handed);
    run->changed.notify_all();
    run->changed.wait(held, [&] { return handed.done; });
    held.unlock();
    if (handed.failure)
        std::rethrow_exception(handed.failure);
}

namespace beside_detail {

bool RunAbandonableState(TWorker& worker, TWorkKind kind,
                         const std::shared_ptr<AbandonableState>& state) {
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
        // Left behind: the result its caller never took goes here, before anyone is told, and
        // what it failed with is told on the standard error.
        if (state->failure) {
            try {
                std::rethrow_exception(state->failure);
            } catch (...) {
                LogCaughtFailure("a call left behind at a stop");
            }
        }
        state.reset();
        CallThreads& calls = Calls();
        std::lock_guard guard(calls.lock);
        --calls.running;
        calls.changed.notify_all();
    }).detach();
    bool ended = false;
    worker.Run(kind, [&] {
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
