// Out of an unsent change without retyping: Ctrl+Z and the row's context menu take back the
// current record's change, the indicator column's menu a deletion, and the menu shows what the
// database holds for the row. Nothing of it reaches the database.
#include "DBGrid.h"
#include "TableViewFixture.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace sorvanto;
using test::AnswerNextBox;
using test::SeenBox;
using test::TableView;

namespace {

// Right-clicks the grid's viewport at `at`, as the mouse does, and in the menu that opens
// chooses the entry starting with `entry` by keys (none: closes it). Returns the entries shown.
QStringList ChooseFromMenu(TDBGrid& grid, const QPoint& at, const QString& entry) {
    QStringList shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->windowHandle() || !menu->isVisible())
            return;
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            shown << action->text();
            if (!chosen && !entry.isEmpty() && action->text().startsWith(entry) &&
                action->isEnabled())
                chosen = action;
        }
        if (chosen) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
        } else {
            QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
        }
    });
    poll.start(10);
    QWindow* window = grid.window()->windowHandle();
    const QPoint inWindow = grid.viewport()->mapTo(grid.window(), at);
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, inWindow);
    return shown;
}

QPoint RowPoint(TDBGrid& grid, int row) {
    return grid.CellRect(3, row).center(); // KEY_WORD
}

} // namespace

TEST_F(TableView, CtrlZAndTheRowMenuTakeBackOneUnsentChangeEach) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    TDBGrid& grid = *form.DBGrid1;
    Type(keywords, 1, "KEY_WORD", "first");
    keywords.Post();
    Type(keywords, 2, "KEY_WORD", "second");
    keywords.Post();
    keywords.Append();
    keywords.FieldByName("KEYWORD_NO").SetValue(std::int64_t(9));
    keywords.Post();
    keywords.SetRecNo(3);
    keywords.Delete();
    ASSERT_EQ(keywords.ChangeCount(), 4);
    ASSERT_EQ(keywords.RecordCount(), 4);

    // Ctrl+Z on the second record: its old value, the other changes stay.
    grid.setFocus();
    keywords.SetRecNo(2);
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Shown(keywords, "KEY_WORD"), "word 2");
    EXPECT_EQ(keywords.ChangeCount(), 3);
    EXPECT_EQ(form.ViewStatus1->Pending(), "未送信 3件");

    // The menu on the inserted record (now the last, row 4): it goes.
    const QStringList entries =
        ChooseFromMenu(grid, RowPoint(grid, 4), QStringLiteral("この行の変更を取り消す"));
    EXPECT_EQ(entries, (QStringList{"この行の変更を取り消す", "データベースの値を表示"}));
    EXPECT_EQ(keywords.RecordCount(), 3);
    EXPECT_EQ(keywords.ChangeCount(), 2);

    // The indicator column offers the deletion back: record 3 returns where it stood.
    const QPoint indicator(grid.CellRect(0, 1).center());
    EXPECT_EQ(ChooseFromMenu(grid, indicator, QStringLiteral("削除を取り消す")),
              QStringList{"削除を取り消す: KEYWORD_NO = 3"});
    EXPECT_EQ(keywords.RecordCount(), 4);
    EXPECT_EQ(keywords.RecNo(), 3);
    EXPECT_EQ(Shown(keywords, "KEY_WORD"), "word 3");
    EXPECT_EQ(keywords.ChangeCount(), 1);
    // An unchanged record has nothing to take back.
    EXPECT_EQ(ChooseFromMenu(grid, RowPoint(grid, 4), QString()).size(), 2);
    keywords.SetRecNo(4);
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(keywords.ChangeCount(), 1);

    // None of it reached the database; what is left goes with the next click.
    for (int key : {1, 2, 3, 4})
        EXPECT_EQ(drives.Stored("KEY_WORDS", key, "KEY_WORD"), "word " + std::to_string(key));
    EXPECT_EQ(drives.Stored("KEY_WORDS", 9, "KEY_WORD"), "<no row>");
    Click(form.DBNavigator1, nbFirst);
    EXPECT_EQ(drives.Stored("KEY_WORDS", 1, "KEY_WORD"), "first");
    EXPECT_EQ(drives.Stored("KEY_WORDS", 3, "KEY_WORD"), "word 3");
    EXPECT_EQ(keywords.ChangeCount(), 0);
}

TEST_F(TableView, TheRowMenuShowsWhatTheDatabaseHoldsBesideTheViewsValue) {
    form.show();
    drives.Other().Execute("update KEY_WORDS set KEY_WORD = 'theirs' where KEYWORD_NO = 2", {});
    drives.Other().Execute("delete from KEY_WORDS where KEYWORD_NO = 4", {});
    TDBGrid& grid = *form.DBGrid1;
    SeenBox values;
    AnswerNextBox(values, test::PressEnter);
    ChooseFromMenu(grid, RowPoint(grid, 2), QStringLiteral("データベースの値を表示"));
    ASSERT_TRUE(values->seen);
    EXPECT_TRUE(values->text.contains("KEY_WORD: theirs  (word 2)")) << values->text.toStdString();
    EXPECT_TRUE(values->text.contains("KEYWORD_NO: 2\n")) << values->text.toStdString();
    EXPECT_EQ(keywords.RecNo(), 2) << "the row clicked became current";
    EXPECT_EQ(Shown(keywords, "KEY_WORD"), "word 2") << "the view keeps its value";

    SeenBox gone;
    AnswerNextBox(gone, test::PressEnter);
    ChooseFromMenu(grid, RowPoint(grid, 4), QStringLiteral("データベースの値を表示"));
    ASSERT_TRUE(gone->seen);
    EXPECT_TRUE(gone->text.startsWith("この行はデータベースにありません"))
        << gone->text.toStdString();
    EXPECT_EQ(keywords.ChangeCount(), 0);
}
