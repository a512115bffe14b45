// The window while the database works: it stays painted, the progress box comes after a while,
// and its Cancel, reached as the operator reaches it, stops the work in flight.
#include "DBGrid.h"
#include "LongWork.h"
#include "Relay.h"
#include "TableViewFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace sorvanto;
using test::AnswerNextBox;
using test::Drives;
using test::SeenBox;
using test::TableView;

namespace {

// The keyword table grown to 200,004 rows, in one statement of the second attachment.
void SeedManyKeywords(Drives& drives) {
    drives.Other().Execute("execute block as declare i integer = 5; begin "
                           "while (i <= 200004) do begin "
                           "insert into KEY_WORDS values (:i, 'word ' || :i); i = i + 1; end end",
                           {});
}

// The progress box at once and up to date at every report, answered by `answer` each time it
// is brought up to date; the timing and the answer are put back afterwards.
class ProgressAnswer {
public:
    explicit ProgressAnswer(std::function<void(TProgressDialog&)> answer) {
        TLongWork::ShowAfterMs = 0;
        TLongWork::PaintEveryMs = 0;
        TLongWork::OnDialogUpdated = std::move(answer);
    }
    ~ProgressAnswer() {
        TLongWork::ShowAfterMs = showAfter_;
        TLongWork::PaintEveryMs = paintEvery_;
        TLongWork::OnDialogUpdated = nullptr;
    }

private:
    int showAfter_ = TLongWork::ShowAfterMs;
    int paintEvery_ = TLongWork::PaintEveryMs;
};

// What the box showed while it was up: its captions and counts, in order.
struct ProgressSeen {
    std::vector<QString> captions;
    std::vector<std::int64_t> counts;
    bool modal = false;
};

enum class CancelBy { Mouse, Escape };

// Presses the box's Cancel as the operator does: through the box's platform window, with the
// mouse on the button or with Escape.
void PressCancel(TProgressDialog& box, CancelBy how) {
    QWindow* window = box.windowHandle();
    ASSERT_NE(window, nullptr);
    if (how == CancelBy::Escape) {
        QTest::keyClick(window, Qt::Key_Escape);
        return;
    }
    QPushButton* button = box.CancelButton();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(&box, button->rect().center()));
}

// Notes the box and presses its Cancel once it has been brought up to date `updates` times;
// the first time it also posts a key to the window's path box, which must not take it.
std::function<void(TProgressDialog&)> CancelAfter(ProgressSeen& seen, std::size_t updates,
                                                  QWidget* elsewhere, CancelBy how) {
    return [&seen, updates, elsewhere, how](TProgressDialog& box) {
        if (seen.counts.empty()) {
            seen.modal = box.isVisible() && QApplication::activeModalWidget() == &box;
            QCoreApplication::postEvent(
                elsewhere, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
        }
        if (seen.captions.empty() || seen.captions.back() != box.Caption())
            seen.captions.push_back(box.Caption());
        seen.counts.push_back(box.Count());
        if (seen.counts.size() == updates)
            PressCancel(box, how);
    };
}

// The view's work slowed down a little at each report, so that the box sees it at work.
void Slow(TSimpleDataSet& view) {
    view.OnProgress = [](TProgressKind, std::int64_t, std::int64_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
}

bool CountsUp(const std::vector<std::int64_t>& counts) {
    return std::is_sorted(counts.begin(), counts.end()) && counts.back() > counts.front();
}

} // namespace

TEST_F(TableView, ALongOpenShowsItsProgressAndCancelLeavesTheViewClosed) {
    SeedManyKeywords(drives);
    ProgressSeen seen;
    QString error;
    {
        ProgressAnswer answer(CancelAfter(seen, 5, form.DatabaseNameEdit, CancelBy::Escape));
        Slow(keywords);
        error = Open(form.ShowKeywordButton);
        keywords.OnProgress = nullptr;
    }
    EXPECT_EQ(seen.captions, (std::vector<QString>{"接続中", "読み込み中"}));
    EXPECT_TRUE(seen.modal);
    ASSERT_EQ(seen.counts.size(), 5u);
    EXPECT_TRUE(CountsUp(seen.counts));
    EXPECT_EQ(error, "SimpleDataSet1: 読み込みを取り消しました.");
    EXPECT_FALSE(keywords.Active());
    EXPECT_EQ(form.DatabaseNameEdit->text(), "c:\\firebird\\document.fdb") << "no input taken";
    EXPECT_EQ(form.ViewStatus1->Pending(), "");
    EXPECT_EQ(form.findChildren<TProgressDialog*>().size(), 0);

    // Left alone, the same open reads every row.
    EXPECT_EQ(Open(form.ShowKeywordButton), "");
    EXPECT_EQ(keywords.RecordCount(), 200004);
}

// While a view opens, its grid shows the rows read so far, greyed and out of the box's way; the
// view itself opens only when every row is read.
TEST_F(TableView, AnOpeningShowsTheRowsReadSoFarBesideTheBox) {
    SeedManyKeywords(drives);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TDBGrid& grid = *form.DBGrid1;
    int rowsSeen = 0;
    bool boxClear = false;
    {
        ProgressAnswer answer([&](TProgressDialog& box) {
            if (!grid.ShowsReading())
                return;
            rowsSeen = std::max(rowsSeen, grid.PaintedDataRows());
            EXPECT_FALSE(keywords.Active());
            boxClear =
                !box.frameGeometry().intersects(QRect(grid.mapToGlobal(QPoint(0, 0)), grid.size()));
        });
        Slow(keywords);
        EXPECT_EQ(Open(form.ShowKeywordButton), "");
        keywords.OnProgress = nullptr;
    }
    EXPECT_GE(rowsSeen, grid.VisibleDataRowCount()) << "a screenful of the rows read so far";
    EXPECT_TRUE(boxClear);
    EXPECT_TRUE(keywords.Active());
    EXPECT_EQ(keywords.RecordCount(), 200004);
    QTest::qWait(50);
    EXPECT_FALSE(grid.ShowsReading());
    EXPECT_EQ(grid.CellText(1, 1), "1");
}

TEST_F(TableView, ALongApplyShowsItsProgressAndCancelRollsBackKeepingEveryChangePending) {
    SeedManyKeywords(drives);
    ASSERT_EQ(Open(form.ShowKeywordButton), "");
    // One change refused by an earlier apply, then many more: modified, deleted, inserted.
    drives.Other().Execute("update KEY_WORDS set KEY_WORD = 'theirs' where KEYWORD_NO = 1", {});
    Type(keywords, 1, "KEY_WORD", "refused");
    Click(form.DBNavigator1, nbNext);
    ASSERT_EQ(keywords.RefusedCount(), 1);
    for (int recNo = 2; recNo <= 300; ++recNo) {
        Type(keywords, recNo, "KEY_WORD", "mine " + std::to_string(recNo));
        keywords.Post();
    }
    keywords.SetRecNo(1000);
    keywords.Delete();
    keywords.Append();
    keywords.FieldByName("KEYWORD_NO").SetValue(std::int64_t(300000));
    keywords.Post();
    const int pending = keywords.ChangeCount();
    const QString status = form.ViewStatus1->Pending();
    ASSERT_EQ(status, "未送信 302件（うち拒否 1件）");

    ProgressSeen seen;
    SeenBox error;
    {
        ProgressAnswer answer(CancelAfter(seen, 20, form.DatabaseNameEdit, CancelBy::Mouse));
        AnswerNextBox(error, test::PressEnter);
        Slow(keywords);
        Click(form.DBNavigator1, nbFirst);
        keywords.OnProgress = nullptr;
    }
    EXPECT_EQ(seen.captions, std::vector<QString>{"更新中"});
    ASSERT_EQ(seen.counts.size(), 20u);
    EXPECT_TRUE(CountsUp(seen.counts));
    ASSERT_TRUE(error->seen);
    EXPECT_EQ(error->text,
              "SimpleDataSet1: 更新を取り消しました。変更はすべて未送信のまま残っています.");
    EXPECT_EQ(keywords.ChangeCount(), pending);
    EXPECT_EQ(keywords.RefusedCount(), 1);
    EXPECT_EQ(form.ViewStatus1->Pending(), status);
    EXPECT_EQ(form.DatabaseNameEdit->text(), "c:\\firebird\\document.fdb");
    // The database holds none of it, though changes had been sent before the Cancel.
    EXPECT_EQ(drives.Stored("KEY_WORDS", 2, "KEY_WORD"), "word 2");
    EXPECT_EQ(drives.Stored("KEY_WORDS", 15, "KEY_WORD"), "word 15");
    EXPECT_EQ(drives.Stored("KEY_WORDS", 1000, "KEY_WORD"), "word 1000");
    EXPECT_EQ(drives.Stored("KEY_WORDS", 300000, "KEY_WORD"), "<no row>");
    keywords.SetRecNo(15);
    EXPECT_EQ(Shown(keywords, "KEY_WORD"), "mine 15");

    // The next click sends them all; the refused one is refused again.
    Click(form.DBNavigator1, nbLast);
    EXPECT_EQ(drives.Stored("KEY_WORDS", 300, "KEY_WORD"), "mine 300");
    EXPECT_EQ(drives.Stored("KEY_WORDS", 1000, "KEY_WORD"), "<no row>");
    EXPECT_EQ(drives.Stored("KEY_WORDS", 300000, "KEY_WORD"), "<null>");
    EXPECT_EQ(form.ViewStatus1->Pending(), "未送信 1件（うち拒否 1件）");
    // The position stands first, the unsent count on the line below it.
    EXPECT_EQ(form.ViewStatus1->text(),
              form.ViewStatus1->Position() + "\n" + form.ViewStatus1->Pending());
}

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

// Another program holds the row being sent: the window keeps painting (but does not close), the
// box says why it waits, and its Cancel ends the wait at once with the change still pending; sent
// again once the row is free, it arrives exactly once.
TEST_F(TableView, AHeldRowKeepsTheWindowPaintedAndCancelEndsTheWaitKeepingTheChange) {
    drives.Other().ExecuteDirect("create table LOG (KEYWORD_NO integer, KEY_WORD varchar(100))");
    drives.Other().ExecuteDirect(
        "create trigger KEY_WORDS_LOG for KEY_WORDS after update as "
        "begin insert into LOG values (new.KEYWORD_NO, new.KEY_WORD); end");
    ASSERT_EQ(Open(form.ShowKeywordButton), "");
    auto holder = test::MakeConnection(drives.Database(), "Holder");
    holder->SetConnected(true);
    holder->BeginTransaction();
    holder->Execute("update KEY_WORDS set KEY_WORD = 'held' where KEYWORD_NO = 2", {});
    Type(keywords, 2, "KEY_WORD", "mine");
    keywords.Post();

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Something asks the other grid to repaint all the time, as an expose or a resize would.
    QWidget& other = *form.DBGrid2->viewport();
    PaintCounter counter(other);
    QTimer asker;
    QObject::connect(&asker, &QTimer::timeout, [&other] { other.update(); });
    asker.start(20);
    int paintsBeforeWait = -1;
    ProgressSeen seen;
    SeenBox error;
    {
        ProgressAnswer answer([&](TProgressDialog& box) {
            if (seen.captions.empty() || seen.captions.back() != box.Caption())
                seen.captions.push_back(box.Caption());
            if (paintsBeforeWait < 0)
                paintsBeforeWait = counter.paints;
            if (box.Caption() == "他の利用者がこの行を使用中のため待っています" &&
                !box.Cancelled()) {
                EXPECT_GT(counter.paints, paintsBeforeWait + 10) << "the window froze";
                // A close waits for the work, as the window's input does.
                EXPECT_FALSE(form.close());
                EXPECT_TRUE(form.isVisible());
                PressCancel(box, CancelBy::Mouse);
            }
        });
        AnswerNextBox(error, test::PressEnter);
        Click(form.DBNavigator1, nbNext);
    }
    EXPECT_EQ(seen.captions,
              (std::vector<QString>{"更新中", "他の利用者がこの行を使用中のため待っています"}));
    ASSERT_TRUE(error->seen);
    EXPECT_EQ(error->text,
              "SimpleDataSet1: 更新を取り消しました。変更はすべて未送信のまま残っています.");
    EXPECT_EQ(keywords.ChangeCount(), 1);
    EXPECT_EQ(keywords.RefusedCount(), 0) << "stopped, not refused after the lock's time-out";
    EXPECT_EQ(drives.Stored("KEY_WORDS", 2, "KEY_WORD"), "word 2");

    holder->EndInnermostTransaction(false);
    Click(form.DBNavigator1, nbNext);
    EXPECT_EQ(keywords.ChangeCount(), 0);
    EXPECT_EQ(drives.Stored("KEY_WORDS", 2, "KEY_WORD"), "mine");
    std::unique_ptr<TSQLResultSet> rows;
    drives.Other().Execute("select count(*) from LOG where KEYWORD_NO = 2", {}, &rows);
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->Reader().GetInt64(0), 1);
}

// A view opened on a server whose port takes the connection and never answers: the box says it
// is connecting, Escape ends the wait, and the view stays closed.
TEST_F(TableView, AnOpenOnAServerThatNeverAnswersEndsWithEscape) {
    test::SilentPort port;
    form.DatabaseNameEdit->setText(
        QString::fromStdString("127.0.0.1/" + std::to_string(port.Port()) + ":/nowhere.fdb"));
    ProgressSeen seen;
    QString error;
    {
        ProgressAnswer answer([&](TProgressDialog& box) {
            seen.captions.push_back(box.Caption());
            if (!box.Cancelled())
                PressCancel(box, CancelBy::Escape);
        });
        error = Open(form.ShowKeywordButton);
    }
    ASSERT_FALSE(seen.captions.empty());
    EXPECT_EQ(seen.captions.front(), "接続中");
    EXPECT_EQ(error, "SimpleDataSet1: 読み込みを取り消しました.");
    EXPECT_FALSE(keywords.Active());
    port.Close();
    EXPECT_TRUE(WaitForAbandonedCalls(std::chrono::seconds(20)));
}
