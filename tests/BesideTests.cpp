// Work that may wait on the database runs beside the thread that asks for it, which keeps
// waiting and may stop it; an attach that the server never answers is left behind at the stop.
#include "Beside.h"
#include "Errors.h"
#include "Relay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sorvanto;
using namespace std::chrono_literals;

namespace {

TEST(Beside, TheWorkRunsOnAThreadOfItsOwnAndHandsBackItsResultOrFailure) {
    const std::thread::id asker = std::this_thread::get_id();
    std::thread::id worker, nested, handedBack;
    const int result = RunBeside(TWorkKind::wkReading, [&] {
        worker = std::this_thread::get_id();
        // A work inside a work runs where it is; a call for the window runs on the asker.
        RunBeside(TWorkKind::wkApplying, [&] { nested = std::this_thread::get_id(); });
        RunOnWaitingThread([&] { handedBack = std::this_thread::get_id(); });
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, asker);
    EXPECT_EQ(nested, worker);
    EXPECT_EQ(handedBack, asker);
    EXPECT_THROW(RunBeside(TWorkKind::wkReading, [] { throw EDatabaseError("failed"); }),
                 EDatabaseError);
    // A call handed to the asker that fails fails the work.
    EXPECT_THROW(RunBeside(TWorkKind::wkReading,
                           [] { RunOnWaitingThread([] { throw EDatabaseError("no login"); }); }),
                 EDatabaseError);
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

} // namespace
