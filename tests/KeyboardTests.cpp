// The keyboard alone does the whole job: Ctrl+S in a grid sends its view's changes, a closed grid
// lets Tab move on, and a grid shows when it holds the keys.
#include "DBGrid.h"
#include "TableViewFixture.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace sorvanto;
using test::Drives;
using test::Press;
using test::TableView;

namespace {

void TypeKeys(QWidget& form, const QString& text) {
    for (QChar c : text)
        QTest::keyClick(form.windowHandle(), c.toLatin1());
}

void Activate(QWidget& form) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

// The colour of the grid's frame, at the middle of its left edge.
QColor FrameColour(TDBGrid& grid) {
    const QImage image = grid.grab().toImage();
    return image.pixelColor(0, image.height() / 2);
}

} // namespace

TEST_F(TableView, CtrlSSendsTheViewsChangesFromItsEditorAndWhilePostIsDisabled) {
    Activate(form);
    form.DBGrid1->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.DBGrid1->hasFocus(); }));
    keywords.First();
    form.DBGrid1->SetSelectedIndex(2); // KEY_WORD
    TypeKeys(form, "typed");
    ASSERT_TRUE(form.DBGrid1->EditorMode());
    Press(form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(drives.Stored("KEY_WORDS", 1, "KEY_WORD"), "typed");
    EXPECT_EQ(keywords.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(keywords.ChangeCount(), 0);

    // Posted by moving away: nothing to post, Post is disabled, and Ctrl+S still sends it.
    Press(form, Qt::Key_Down);
    TypeKeys(form, "moved");
    Press(form, Qt::Key_Return);
    Press(form, Qt::Key_Up);
    ASSERT_EQ(keywords.ChangeCount(), 1);
    ASSERT_FALSE(form.DBNavigator1->Button(nbPost)->isEnabled());
    EXPECT_EQ(drives.Stored("KEY_WORDS", 2, "KEY_WORD"), "word 2");
    Press(form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(drives.Stored("KEY_WORDS", 2, "KEY_WORD"), "moved");
    EXPECT_EQ(keywords.ChangeCount(), 0);
    EXPECT_EQ(form.ViewStatus1->Pending(), "");
}

TEST(TableViews, AClosedGridLetsTabMoveOnAndEachGridShowsWhenItHoldsTheKeys) {
    Drives drives;
    test::BoxGuard guard;
    TMainForm form;
    Activate(form);
    ASSERT_EQ(QApplication::focusWidget(), form.DBGrid1) << "the keyboard starts on DBGrid1";
    const QColor highlight = form.palette().color(QPalette::Highlight);
    EXPECT_EQ(FrameColour(*form.DBGrid1), highlight);
    EXPECT_NE(FrameColour(*form.DBGrid2), highlight);

    Press(form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid2);
    EXPECT_NE(FrameColour(*form.DBGrid1), highlight);
    EXPECT_EQ(FrameColour(*form.DBGrid2), highlight);
    Press(form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Button1);
    Press(form, Qt::Key_Backtab);
    Press(form, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
    // Ctrl+S in a closed view's grid sends nothing and shows nothing.
    Press(form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
}
