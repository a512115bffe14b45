// Japanese typed through an input method, replayed as fcitx5 with mozc sends it (see
// RecordedInputMethod.h): a composition begun on a closed cell goes in whole, every action that
// reads the cell's text takes a composition under way with it, Escape cancels one, and what the
// input method sends while the database works beside the window is kept for afterwards.
#include "DBGrid.h"
#include "LongWork.h"
#include "RecordedInputMethod.h"
#include "TableViewFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace sorvanto;
using test::Press;
using test::TableView;
using test::TRecordedInputMethod;

namespace {

class Composing : public TableView {
protected:
    // The window active, the keyboard on a grid's cell `column` of record `recNo`.
    void FocusCell(TDBGrid& grid, TSimpleDataSet& view, int recNo, int column) {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        grid.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid.hasFocus(); }));
        view.SetRecNo(recNo);
        grid.SetSelectedIndex(column);
    }
    QLineEdit* Editor(TDBGrid& grid) const { return grid.InplaceEditor(); }
    bool EditorTakesTheKeyboard(TDBGrid& grid) {
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == Editor(grid); });
    }
};

// The IME on, a word typed and converted on a closed cell four times in a row, then a two-clause
// title in the other grid: each cell gets exactly the converted word, nothing of it committed
// early, the grid keeping the keyboard until the composition ends; the database gets them all.
// Turning the IME on opens nothing.
TEST_F(Composing, AWordComposedOnAClosedCellReplacesItsTextWhole) {
    FocusCell(*form.DBGrid1, keywords, 1, 2); // KEY_WORD
    TRecordedInputMethod ime;
    ime.Empty();
    EXPECT_FALSE(form.DBGrid1->EditorMode());
    EXPECT_EQ(keywords.State(), TDataSetState::dsBrowse);
    for (int recNo = 1; recNo <= 4; ++recNo) {
        SCOPED_TRACE(recNo);
        ime.Type(test::Toukyou());
        EXPECT_TRUE(form.DBGrid1->EditorMode());
        EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
        EXPECT_EQ(keywords.State(), TDataSetState::dsEdit); // Post and Cancel are enabled
        ime.Enter();
        EXPECT_EQ(ime.splits, 0);
        EXPECT_EQ(Editor(*form.DBGrid1)->text(), "東京");
        EXPECT_TRUE(EditorTakesTheKeyboard(*form.DBGrid1));
        Press(form, Qt::Key_Return);
        EXPECT_EQ(Shown(keywords, "KEY_WORD"), "東京");
        if (recNo < 4)
            Press(form, Qt::Key_Down);
    }
    Press(form, Qt::Key_S, Qt::ControlModifier);
    for (int key = 1; key <= 4; ++key)
        EXPECT_EQ(drives.Stored("KEY_WORDS", key, "KEY_WORD"), "東京") << key;

    Open(form.MemoButton);
    FocusCell(*form.DBGrid2, memos, 2, 1); // TITLE
    ime.Type(test::KaigiNoGijiroku());
    ime.Enter();
    EXPECT_EQ(ime.splits, 0);
    Press(form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(drives.Stored("MEMO", 2, "TITLE"), "会議の議事録を修正");
}

// A conversion still under way when the operator clicks Post, presses Ctrl+S or clicks another
// row: the composed word goes into the cell it was typed on and reaches the database.
TEST_F(Composing, AnActionDuringACompositionTakesTheComposedWordWithIt) {
    struct Way {
        const char* name;
        std::function<void()> act; // ends with the view's changes sent
    };
    const Way ways[] = {
        {"navigator Post", [this] { Click(form.DBNavigator1, nbPost); }},
        {"Ctrl+S", [this] { Press(form, Qt::Key_S, Qt::ControlModifier); }},
        {"a click on another row",
         [this] {
             TDBGrid& grid = *form.DBGrid1;
             const int below = grid.Row() + 1;
             QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                               grid.CellRect(grid.Col(), below).center());
             Click(form.DBNavigator1, nbNext);
         }},
    };
    int recNo = 1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        FocusCell(*form.DBGrid1, keywords, recNo, 2);
        TRecordedInputMethod ime;
        ime.Type(test::Kensaku());
        ASSERT_EQ(ime.Shown(), "検索");
        way.act();
        EXPECT_EQ(drives.Stored("KEY_WORDS", recNo, "KEY_WORD"), "検索");
        EXPECT_EQ(keywords.ChangeCount(), 0);
        ++recNo;
    }
}

// Escape on a composition cancels it and leaves the cell as it was; the next Escape closes the
// editor and ends the edit; nothing reaches the database.
TEST_F(Composing, EscapeCancelsTheCompositionFirstAndTheEditSecond) {
    FocusCell(*form.DBGrid1, keywords, 2, 2);
    TRecordedInputMethod ime;
    ime.Type({test::Toukyou().preedits, {}, {}});
    ime.Escape();
    QLineEdit* editor = Editor(*form.DBGrid1);
    EXPECT_EQ(editor->text(), "word 2");
    EXPECT_EQ(editor->selectedText(), "word 2");
    ASSERT_TRUE(EditorTakesTheKeyboard(*form.DBGrid1));
    Press(form, Qt::Key_Escape);
    EXPECT_FALSE(form.DBGrid1->EditorMode());
    EXPECT_EQ(keywords.State(), TDataSetState::dsBrowse);
    Press(form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(drives.Stored("KEY_WORDS", 2, "KEY_WORD"), "word 2");
    EXPECT_EQ(keywords.ChangeCount(), 0);
}

// While the database works beside the window, what the input method sends (a word committed, or
// the composition it commits when the progress box takes the focus) waits and then reaches the
// control it was sent to, in order.
TEST(LongWorkInput, WhatAnInputMethodSendsDuringTheWorkReachesItsControlAfterwards) {
    QWidget window;
    auto* edit = new QLineEdit(&window);
    window.show();
    TLongWork longWork(window);
    TBesideWork work(TWorkKind::wkApplying);
    longWork.Begin(work);
    for (const char* word : {"東京", "検索"}) {
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8(word));
        QApplication::sendEvent(edit, &commit);
    }
    EXPECT_EQ(edit->text(), "");
    longWork.End();
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->text() == "東京検索"; }));
}

} // namespace
