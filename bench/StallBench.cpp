#include "StallBench.h"

#include "BenchSupport.h"
#include "KeywordTable.h"
#include "WindowSupport.h"

#include <Application.h>
#include <Beside.h>
#include <LongWork.h>
#include <MainUnit.h>
#include <Relay.h>
#include <ScopeExit.h>

#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sorvanto::bench {

namespace {

constexpr std::int64_t kDefaultChanges = 100000;
constexpr int kAskEveryMs = 5;
constexpr int kIdleMs = 1000;
// How long the held row and the silent server are waited for before the operator gives up.
constexpr int kHeldRowCancelMs = 3000;
constexpr int kSilentServerCancelMs = 2000;
// How long the rows may take to reach the screen once the open has returned.
constexpr int kFirstRowsAfterOpenMs = 10000;

// Ends the process when a step outlives its limit: a benchmark that hangs helps nobody, and a
// step that waits on the program's own waiting cannot be given up from the window's thread.
class Watchdog {
public:
    Watchdog() : thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // From now on `step` has `seconds` to end, until the next Arm.
    void Arm(const char* step, int seconds) {
        {
            std::lock_guard lock(mutex_);
            step_ = step;
            seconds_ = seconds;
            deadline_ = Clock::now() + std::chrono::seconds(seconds);
            armed_ = true;
        }
        wake_.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;
    void Watch() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!armed_) {
                wake_.wait(lock);
                continue;
            }
            wake_.wait_until(lock, deadline_);
            if (armed_ && !quit_ && Clock::now() >= deadline_) {
                std::fprintf(stderr, "sorvanto-bench stall: %s did not end within %d s\n", step_,
                             seconds_);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const char* step_ = "";
    int seconds_ = 0;
    Clock::time_point deadline_;
    bool armed_ = false;
    bool quit_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

// The program's application object, telling besides when one widget has painted.
class WatchingApplication : public TApplication {
public:
    using TApplication::TApplication;

    // After each paint of `widget` (none: nothing more), `call` runs.
    void AfterPaintOf(QObject* widget, std::function<void()> call) {
        watched_ = widget;
        afterPaint_ = std::move(call);
    }

    bool notify(QObject* receiver, QEvent* event) override {
        const bool paint = receiver == watched_ && event->type() == QEvent::Paint;
        const bool result = TApplication::notify(receiver, event);
        if (paint && afterPaint_)
            afterPaint_();
        return result;
    }

private:
    QObject* watched_ = nullptr;
    std::function<void()> afterPaint_;
};

// Answers every box the program shows with Enter, as the operator would, as soon as it is shown:
// the logon's box and the error box a cancelled operation leaves. Never the progress box.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(const PaintClock& clock) : clock_(clock) {
        qApp->installEventFilter(this);
    }
    ~BoxAnswerer() override { qApp->removeEventFilter(this); }

    // When the last box was shown, on the paint clock, and what it said.
    qint64 lastShown = -1;
    QString lastText;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QDialog*>(watched);
        if (!box || !box->isWindow() || box->objectName() == QLatin1String("ProgressDialog"))
            return false;
        lastShown = clock_.Now();
        lastText = TextOf(*box);
        std::fprintf(stderr, "answering the box \"%s\"\n", qPrintable(lastText));
        QTimer::singleShot(0, this, [box = QPointer<QDialog>(box)] {
            if (!box || !box->isVisible())
                return;
            QTest::keyClick(box, Qt::Key_Return);
            if (box && box->isVisible())
                box->reject();
        });
        return false;
    }

private:
    static QString TextOf(const QDialog& box) {
        if (const auto* message = qobject_cast<const QMessageBox*>(&box))
            return message->text();
        QStringList texts;
        for (const QLabel* label : box.findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts.join(QStringLiteral(" / "));
    }

    const PaintClock& clock_;
};

enum class CancelBy { Mouse, Escape };

// Presses the progress box's Cancel as the operator does, `afterMs` from now (from inside the
// window's wait for the work): through the box's platform window, with the mouse on the button
// or with Escape. Notes when it pressed and what the box said then.
class CancelPress : public QObject {
public:
    CancelPress(CancelBy how, int afterMs, const PaintClock& clock) : how_(how), clock_(clock) {
        QTimer::singleShot(afterMs, Qt::PreciseTimer, this, [this] { Press(); });
    }
    qint64 pressed = -1;
    QString caption;

private:
    void Press() {
        auto* box = dynamic_cast<TProgressDialog*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->windowHandle()) {
            // Not up yet (or no longer): look again a little later, for a few seconds at most.
            if (++tries_ < 100)
                QTimer::singleShot(50, this, [this] { Press(); });
            return;
        }
        caption = box->Caption();
        QWindow* window = box->windowHandle();
        pressed = clock_.Now();
        if (how_ == CancelBy::Escape) {
            QTest::keyClick(window, Qt::Key_Escape);
            return;
        }
        QPushButton* button = box->CancelButton();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(box, button->rect().center()));
    }

    CancelBy how_;
    const PaintClock& clock_;
    int tries_ = 0;
};

// Runs the event loop for `ms`.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds, for `ms` at most; whether it holds.
bool RunUntil(const std::function<bool()>& done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

double Ms(qint64 from, qint64 to) {
    return static_cast<double>(to - from) / 1e6;
}

// What one operation showed of the window: its longest stretch without a paint.
double Stall(const char* what, const PaintClock& paints, qint64 start, qint64 end) {
    PaintClock::Gap gap = paints.LongestGap(start, end);
    std::fprintf(
        stderr, "%s: %.3f s, %ld paints of the window, longest gap %.1f ms from +%.0f ms\n", what,
        Ms(start, end) / 1000, paints.PaintsBetween(start, end), gap.ms, Ms(start, gap.from));
    return gap.ms;
}

void FlipKeyword(TField& keyword) {
    TValue value = keyword.Value();
    const auto* text = std::get_if<std::string>(&value);
    keyword.SetValue(Flipped(text ? *text : std::string()));
}

void Click(QWidget* button) {
    if (!button->isEnabled())
        throw std::runtime_error(button->objectName().toStdString() + " is not enabled");
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

int RunStallBench(const std::vector<std::string>& args) {
    TableOptions options;
    std::int64_t changes = kDefaultChanges;
    if (!ParseChangeOptions(args, options, changes))
        return 2;
    PrepareKeywordTable(options.database, options.rows);
    ProgramDrives drives(options.database);
    TLongWork::ShowAfterMs = 500; // as the program has it

    double idleMs = 0, openMs = 0, firstRowsMs = -1, applyMs = 0, lockMs = 0, cancelMs = -1;
    double attachMs = 0;
    int pendingAfterCancel = -1;
    std::vector<std::string> faults;
    {
        Watchdog watchdog;
        OffscreenArguments arguments;
        WatchingApplication application(arguments.argc, arguments.argv);
        TMainForm form;
        application.SetMainForm(&form);
        TScopeExit noMainForm([&application] { application.SetMainForm(nullptr); });
        form.show();
        QCoreApplication::processEvents();
        PaintClock paints(form);
        BoxAnswerer boxes(paints);
        // Something asks the window to repaint every few milliseconds throughout, as a window
        // dragged over it would.
        QTimer asking;
        QObject::connect(&asking, &QTimer::timeout, &form, [&form] { form.update(); });
        asking.start(kAskEveryMs);

        watchdog.Arm("the logon", 120);
        Click(form.LogonButton);
        if (!form.ShowKeywordButton->isEnabled())
            throw std::runtime_error("the logon failed: " + boxes.lastText.toStdString());

        watchdog.Arm("the idle second", 60);
        qint64 start = paints.Now();
        RunFor(kIdleMs);
        idleMs = Stall("idle", paints, start, paints.Now());

        // The open, and when its rows first reach the screen (the grid may paint them only once
        // the open has returned).
        TDBGrid& grid = *form.DBGrid1;
        qint64 firstRows = -1;
        application.AfterPaintOf(grid.viewport(), [&] {
            if (firstRows < 0 && grid.PaintedDataRows() > 0)
                firstRows = paints.Now();
        });
        TSimpleDataSet& view = *form.SimpleDataSet1;
        watchdog.Arm("the open", 1800);
        start = paints.Now();
        Click(form.ShowKeywordButton);
        qint64 end = paints.Now();
        openMs = Stall("open", paints, start, end);
        RunUntil([&] { return firstRows >= 0; }, kFirstRowsAfterOpenMs);
        application.AfterPaintOf(nullptr, {});
        if (firstRows >= 0) {
            firstRowsMs = Ms(start, firstRows);
            if (firstRows > end)
                Stall("open until its rows were painted", paints, start, firstRows);
        } else
            faults.push_back("the grid painted no row within " +
                             std::to_string(kFirstRowsAfterOpenMs) + " ms of the open's end");
        if (view.RecordCount() != options.rows)
            throw std::runtime_error("the view holds " + std::to_string(view.RecordCount()) +
                                     " rows");

        // Many changes, the last one left in the editing for the click to post.
        watchdog.Arm("the apply", 3600);
        TField& keyword = view.FieldByName("KEY_WORD");
        const std::int64_t stride = options.rows / changes;
        Stopwatch editing;
        for (std::int64_t i = 0; i < changes; ++i) {
            view.SetRecNo(static_cast<int>(1 + i * stride));
            view.Edit();
            FlipKeyword(keyword);
            if (i + 1 < changes)
                view.Post();
        }
        std::fprintf(stderr, "changed %lld rows in %.1f s (untimed)\n",
                     static_cast<long long>(changes), editing.Seconds());
        start = paints.Now();
        Click(form.DBNavigator1->Button(nbPost));
        end = paints.Now();
        applyMs = Stall("apply", paints, start, end);
        if (view.ChangeCount() != 0)
            faults.push_back("the apply left " + std::to_string(view.ChangeCount()) +
                             " changes pending");

        // One change to a row that a second attachment holds in its open transaction.
        watchdog.Arm("the apply on a held row", 180);
        view.SetRecNo(2);
        const TValue key = view.FieldByName("KEYWORD_NO").Value();
        TSQLConnection holder("Holder");
        holder.LoginPrompt = false;
        holder.SetDriverName("Firebird");
        holder.VendorLib = "fbclient.dll";
        holder.Params().Add("Database=" + options.database);
        holder.Params().Add("User_Name=SYSDBA");
        holder.SetConnected(true);
        holder.BeginTransaction();
        holder.Execute("update KEY_WORDS set KEY_WORD = KEY_WORD where KEYWORD_NO = ?", {key});
        view.Edit();
        FlipKeyword(keyword);
        {
            CancelPress cancel(CancelBy::Mouse, kHeldRowCancelMs, paints);
            start = paints.Now();
            Click(form.DBNavigator1->Button(nbPost));
            end = paints.Now();
            lockMs = Stall("apply on a held row", paints, start, end);
            if (cancel.pressed >= 0) {
                cancelMs = Ms(cancel.pressed, end);
                std::fprintf(stderr,
                             "Cancel pressed at +%.0f ms (the box said \"%s\"); the error box "
                             "came %.1f ms later\n",
                             Ms(start, cancel.pressed), qPrintable(cancel.caption),
                             boxes.lastShown > cancel.pressed ? Ms(cancel.pressed, boxes.lastShown)
                                                              : -1.0);
            } else {
                faults.push_back("the held row's apply ended before its Cancel was pressed");
            }
        }
        pendingAfterCancel = view.ChangeCount();
        // The row let go, the change goes through (the table is left as a flip leaves it).
        holder.EndInnermostTransaction(false);
        holder.SetConnected(false);
        view.ApplyUpdates(-1);
        if (view.ChangeCount() != 0)
            faults.push_back("the held row's change did not go once the row was free");

        // An open on a server that takes the connection and never answers.
        watchdog.Arm("the open on a silent server", 180);
        {
            test::SilentPort port;
            form.DatabaseNameEdit->setText(QString::fromStdString(
                "127.0.0.1/" + std::to_string(port.Port()) + ":/nowhere.fdb"));
            CancelPress escape(CancelBy::Escape, kSilentServerCancelMs, paints);
            start = paints.Now();
            Click(form.ShowKeywordButton);
            end = paints.Now();
            attachMs = Stall("open on a silent server", paints, start, end);
            if (escape.pressed < 0)
                faults.push_back("the silent server's open ended before Escape was pressed");
            else
                std::fprintf(stderr,
                             "Escape pressed at +%.0f ms; the open returned %.1f ms later\n",
                             Ms(start, escape.pressed), Ms(escape.pressed, end));
            if (view.Active())
                faults.push_back("the view opened on a server that never answers");
            port.Close();
            if (!WaitForAbandonedCalls(std::chrono::seconds(20)))
                faults.push_back("the attach left behind still ran 20 s after its port closed");
        }
        asking.stop();
        watchdog.Arm("closing the window", 120);
    }

    PrintResult("rows", options.rows);
    PrintResult("changes", changes);
    PrintResult("stall_ms_idle", idleMs);
    PrintResult("stall_ms_open", openMs);
    if (firstRowsMs >= 0)
        PrintResult("first_rows_ms", firstRowsMs);
    PrintResult("stall_ms_apply", applyMs);
    PrintResult("stall_ms_lock", lockMs);
    if (cancelMs >= 0)
        PrintResult("cancel_ms_lock", cancelMs);
    PrintResult("lock_pending_after_cancel", static_cast<std::int64_t>(pendingAfterCancel));
    PrintResult("stall_ms_attach", attachMs);
    if (pendingAfterCancel != 1)
        faults.push_back("the cancelled apply left " + std::to_string(pendingAfterCancel) +
                         " changes pending, not the one it had");
    for (const std::string& fault : faults)
        std::fprintf(stderr, "sorvanto-bench stall: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}

} // namespace sorvanto::bench
