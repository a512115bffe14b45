// Work that may wait on the database runs beside the thread that asks for it, on its
// connection's worker, while the asking thread keeps waiting and may stop it; an attach that the
// server never answers is left behind at the stop.
#include "Beside.h"
#include "Errors.h"
#include "Relay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace sorvanto;
using namespace std::chrono_literals;

namespace {

TEST(Beside, TheWorkRunsOnAThreadOfItsOwnAndHandsBackItsResultOrFailure) {
    TWorker thread;
    const std::thread::id asker = std::this_thread::get_id();
    std::thread::id worker, nested, handedBack;
    const int result = thread.Call(TWorkKind::wkReading, [&] {
        worker = std::this_thread::get_id();
        // A work inside a work runs where it is; a call for the window runs on the asker.
        thread.Run(TWorkKind::wkApplying, [&] { nested = std::this_thread::get_id(); });
        RunOnWaitingThread([&] { handedBack = std::this_thread::get_id(); });
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, asker);
    EXPECT_EQ(nested, worker);
    EXPECT_EQ(handedBack, asker);
    EXPECT_THROW(thread.Run(TWorkKind::wkReading, [] { throw EDatabaseError("failed"); }),
                 EDatabaseError);
    // A call handed to the asker that fails fails the work.
    EXPECT_THROW(thread.Run(TWorkKind::wkReading,
                            [] { RunOnWaitingThread([] { throw EDatabaseError("no login"); }); }),
                 EDatabaseError);
}

TEST(Beside, OneWorkerRunsTheWorksOfEveryAskerOnOneThreadOneAtATime) {
    TWorker worker;
    std::mutex lock;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> done{0};
    auto ask = [&] {
        for (int i = 0; i < 200; ++i)
            worker.Run(TWorkKind::wkApplying, [&] {
                if (running.fetch_add(1) != 0)
                    ++overlaps;
                {
                    std::lock_guard guard(lock);
                    threads.insert(std::this_thread::get_id());
                }
                ++done;
                running.fetch_sub(1);
            });
    };
    std::thread first(ask), second(ask);
    ask();
    first.join();
    second.join();
    EXPECT_EQ(done.load(), 600);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(threads.size(), 1u); // the same thread for all of them, long-lived
}

TEST(Beside, AnAttachToAPortThatNeverAnswersEndsAtTheStop) {
    test::SilentPort port;
    auto connection =
        test::MakeConnection("127.0.0.1/" + std::to_string(port.Port()) + ":/nowhere.fdb");
    connection->Params().Add("Password=anything");
    std::string message;
    {
        test::StopAfter waiter(300ms);
        try {
            connection->SetConnected(true);
            ADD_FAILURE() << "attached to a port that never answers";
        } catch (const TDriverError& error) {
            message = error.Message();
        }
        ASSERT_TRUE(waiter.stoppedAt);
        EXPECT_EQ(waiter.kindAtStop, TWorkKind::wkConnecting);
        EXPECT_LT(waiter.StopTook(), 1000ms);
    }
    EXPECT_NE(message.find("cancelled"), std::string::npos) << message;
    EXPECT_FALSE(connection->Connected());
    // The attach goes on by itself until the port lets it go.
    EXPECT_EQ(AbandonedCallsRunning(), 1);
    port.Close();
    EXPECT_TRUE(WaitForAbandonedCalls(20s));
}

// A dataset is called by one thread, one call at a time. A call that comes while one of its
// calls waits for the database (from a window the waiter keeps alive) is a fault of the program:
// debug builds stop there.
TEST(BesideDeathTest, ADatasetCalledWhileOneOfItsCallsWaitsStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const std::string db = dir.File("again.fdb");
    test::CreateDatabase(db, {"create table T (ID integer not null primary key, NAME varchar(20))",
                              "insert into T values (1, 'one')"});
    auto ds = test::OpenTable(db, "T");
    ds->Edit();
    ds->FieldByName("NAME").SetValue(std::string("two"));
    ds->Post();
    // The apply goes on only once the waiter has been asked, and the waiter calls the dataset.
    std::atomic<bool> asked{false};
    ds->OnProgress = [&asked](TProgressKind, std::int64_t, std::int64_t) {
        while (!asked.load())
            std::this_thread::yield();
        return true;
    };
    struct CallsAgain : TBesideWaiter {
        CallsAgain(TSimpleDataSet& dataSet, std::atomic<bool>& asked)
            : dataSet(dataSet), asked(asked) {}
        void Begin(const TBesideWork&) override {}
        bool Wait(const TBesideWork&) override {
            asked = true;
            dataSet.DatabaseRecord();
            return true;
        }
        void End() noexcept override {}
        TSimpleDataSet& dataSet;
        std::atomic<bool>& asked;
    };
    EXPECT_DEATH(
        {
            CallsAgain waiter(*ds, asked);
            SetBesideWaiter(&waiter);
            ds->ApplyUpdates(-1);
        },
        "while one of its calls waits");
#endif
}

} // namespace
