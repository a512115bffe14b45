// The data grid on real embedded tables, as real widgets on the offscreen platform.

#include "DBGrid.h"
#include "DataSource.h"
#include "Glyphs.h"
#include "GridFixture.h"
#include "MainUnit.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace sorvanto;
using namespace sorvanto::test;

namespace {

TEST_F(GridTest, LayoutFollowsTheDatasetOpenAndClosed) {
    Show("K100", {"KEYWORD_NO", "KEY_WORD", "TS", "MISSING"});
    const QFontMetrics metrics(grid->font());
    const int zero = metrics.horizontalAdvance(QLatin1Char('0'));
    const int titleWidth = metrics.horizontalAdvance(QStringLiteral("KEYWORD_NO")) + 4;
    EXPECT_EQ(grid->ColCount(), 5);
    EXPECT_EQ(grid->ColWidth(0), 11);
    EXPECT_EQ(grid->ColWidth(1), std::max(zero * 10 + 4, titleWidth)); // integer: 10 characters
    EXPECT_EQ(grid->ColWidth(2), zero * 100 + 4);                      // VARCHAR(100)
    EXPECT_EQ(grid->ColWidth(3), zero * 34 + 4);                       // timestamp
    EXPECT_EQ(grid->ColWidth(4), 64);                                  // no such field
    EXPECT_EQ(grid->Columns()[3].Title().Caption(), "MISSING");
    EXPECT_EQ(grid->Columns()[0].Alignment(), TAlignment::taRightJustify);
    EXPECT_EQ(grid->Columns()[1].Alignment(), TAlignment::taLeftJustify);
    EXPECT_TRUE(grid->TabStop(1));
    EXPECT_FALSE(grid->TabStop(4)); // a column without a field is never edited
    EXPECT_EQ(grid->CellText(4, 1), "");
    EXPECT_EQ(grid->IndicatorImage(1), DBGARROW);

    // An assigned width stays; the others follow the dataset.
    grid->Columns()[1].SetWidth(30);
    dataSet->Close();
    EXPECT_EQ(grid->RowCount(), 2); // titles over one blank row
    EXPECT_EQ(grid->ColWidth(1), 64);
    EXPECT_EQ(grid->ColWidth(2), 30);
    EXPECT_EQ(grid->ColWidth(3), 64);
    EXPECT_EQ(grid->Columns()[0].Title().Caption(), "KEYWORD_NO");
    EXPECT_EQ(grid->IndicatorImage(1), -1);
    EXPECT_FALSE(grid->TabStop(1));
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    EXPECT_EQ(grid->Columns().Count(), 4); // the stored columns never change
}

TEST_F(GridTest, WithoutStoredColumnsTheGridFollowsTheFields) {
    Show("K2", {});
    ASSERT_EQ(grid->Columns().State(), TDBGridColumnsState::csDefault);
    QStringList titles;
    for (int i = 0; i < grid->Columns().Count(); ++i)
        titles << grid->Columns()[i].Title().Caption();
    EXPECT_EQ(titles, QStringList({"KEYWORD_NO", "ID", "KEY_WORD", "USER_NAME", "TS"}));
    // Each painted data cell is reported with its field; both rows of the columns in view.
    int drawn = 0;
    QSet<QString> fields;
    grid->OnDrawDataCell = [&](TDBGrid&, QPainter&, const QRect&, TField* field, TGridDrawState) {
        ++drawn;
        fields << QString::fromStdString(field->FieldName());
    };
    grid->viewport()->repaint();
    EXPECT_TRUE(fields.contains("KEYWORD_NO") && fields.contains("ID"));
    EXPECT_EQ(drawn, 2 * fields.size());
    dataSet->Close();
    EXPECT_EQ(grid->Columns().Count(), 0);
}

TEST_F(GridTest, RowsAndBufferFollowTheRecordsThatFit) {
    struct Case {
        const char* table;
        int dataRows;
        int buffered;
        bool scrollBar;
    };
    for (const Case& c : {Case{"K0", 1, 0, false}, Case{"K1", 1, 1, false}, Case{"K2", 2, 2, true},
                          Case{"K100", 5, 5, true}}) {
        SCOPED_TRACE(c.table);
        Show(c.table, {"KEYWORD_NO", "ID"});
        ASSERT_EQ(grid->VisibleDataRowCount(), 5);
        EXPECT_EQ(grid->RowCount() - 1, c.dataRows);
        EXPECT_EQ(dataSet->WindowRecordCount(), c.buffered);
        QScrollBar* bar = grid->verticalScrollBar();
        EXPECT_EQ(bar->isVisible(), c.scrollBar);
        if (c.scrollBar) {
            // The range 1 .. records + visible rows - 1, as page and highest position.
            EXPECT_EQ(bar->minimum(), 1);
            EXPECT_EQ(bar->maximum() + bar->pageStep() - 1,
                      dataSet->RecordCount() + grid->VisibleDataRowCount() - 1);
            EXPECT_EQ(bar->value(), 1);
        }
        // An empty table shows the arrow on its one blank row.
        EXPECT_EQ(grid->IndicatorImage(1), DBGARROW);
        TearDown();
    }
}

TEST_F(GridTest, CellsShowTheDisplayTexts) {
    Show("SHOW", {"N", "TS", "NOTE", "NONE"});
    // Midnight shows the date alone; a null memo its kind, a memo with a value in capitals.
    EXPECT_EQ(grid->CellText(1, 1), "1");
    EXPECT_EQ(grid->CellText(2, 1), "2024/03/05");
    EXPECT_EQ(grid->CellText(3, 1), "(Memo)");
    EXPECT_EQ(grid->CellText(4, 1), "");
    EXPECT_EQ(grid->CellText(1, 2), "-2");
    EXPECT_EQ(grid->CellText(2, 2), "2024/03/05 0:00:01");
    EXPECT_EQ(grid->CellText(3, 2), "(MEMO)");
    EXPECT_EQ(grid->Columns()[3].Title().Caption(), "NONE");

    // The user's formats come from the locale, with four-digit years and seconds.
    TFormatSettings us = FormatSettingsFor(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.ShortDateFormat.contains("yyyy"));
    EXPECT_TRUE(us.LongTimeFormat.contains("ss"));
    EXPECT_FALSE(us.LongTimeFormat.contains('t'));
}

TEST_F(GridTest, IndicatorShowsTheDatasetState) {
    Show("K100", {"KEYWORD_NO", "ID"});
    dataSet->MoveBy(2);
    EXPECT_EQ(grid->Row(), 3);
    EXPECT_EQ(grid->IndicatorImage(3), DBGARROW);
    EXPECT_EQ(grid->IndicatorImage(1), -1);
    dataSet->Edit();
    EXPECT_EQ(grid->IndicatorImage(3), DBEDIT);
    dataSet->Cancel();
    dataSet->Insert();
    EXPECT_EQ(grid->IndicatorImage(3), DBINSERT);
    EXPECT_EQ(grid->CellText(1, 3), "");
    EXPECT_EQ(grid->CellText(1, 4), "3"); // the record it stands before
    dataSet->Cancel();
    EXPECT_EQ(grid->IndicatorImage(3), DBGARROW);

    // The images are the bit pictures, 6 by 11, black on transparent.
    const QImage& arrow = sorvanto::IndicatorImage(DBGARROW);
    EXPECT_EQ(arrow.size(), QSize(6, 11));
    EXPECT_EQ(arrow.pixelColor(0, 5), QColor(Qt::black));
    EXPECT_EQ(arrow.pixelColor(5, 0).alpha(), 0);
}

TEST_F(GridTest, ClickingTheCurrentCellOpensTheEditorAnotherCellOnlyMoves) {
    Show("K100", {"KEYWORD_NO", "ID", "KEY_WORD"});
    int entered = 0, exited = 0, cellClicks = 0;
    grid->OnColEnter = [&](TComponent*) { ++entered; };
    grid->OnColExit = [&](TComponent*) { ++exited; };
    grid->OnCellClick = [&](TColumn&) { ++cellClicks; };

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCentre(2, 3));
    EXPECT_EQ(dataSet->RecNo(), 3);
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_EQ(grid->SelectedIndex(), 1);
    EXPECT_EQ(grid->SelectedField(), dataSet->FindField("ID"));
    EXPECT_FALSE(grid->EditorMode());
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(cellClicks, 1);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCentre(2, 3));
    ASSERT_TRUE(grid->EditorMode());
    QLineEdit* editor = grid->InplaceEditor();
    EXPECT_EQ(editor->text(), "-3");
    EXPECT_EQ(editor->selectedText(), "-3");
    EXPECT_EQ(editor->geometry(), grid->CellRect(2, 3));
    EXPECT_EQ(dataSet->State(), TDataSetState::dsBrowse);

    // A click in the indicator column moves the row, keeping the column; the editor closes.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCentre(0, 1));
    EXPECT_EQ(dataSet->RecNo(), 1);
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_FALSE(grid->EditorMode());
}

TEST_F(GridTest, TitleClickIsReportedForItsColumn) {
    Show("K100", {"KEYWORD_NO", "ID"});
    QString clicked;
    grid->OnTitleClick = [&](TColumn& column) { clicked = column.FieldName(); };
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCentre(2, 0));
    EXPECT_EQ(clicked, "ID");
    EXPECT_EQ(dataSet->RecNo(), 1);
}

TEST_F(GridTest, ScrollBarMovesTheDatasetTheThumbOnlyOnRelease) {
    Show("K100", {"KEYWORD_NO", "ID"});
    QScrollBar* bar = grid->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(50);
    EXPECT_EQ(dataSet->RecNo(), 1);
    bar->setSliderDown(false);
    EXPECT_EQ(dataSet->RecNo(), 50);
    EXPECT_EQ(bar->value(), 50);

    struct Case {
        QAbstractSlider::SliderAction action;
        int from;
        int to;
    };
    // Line steps go to the record just beyond the visible rows; page steps by the visible rows.
    for (const Case& c : {Case{QAbstractSlider::SliderSingleStepAdd, 1, 6},
                          Case{QAbstractSlider::SliderSingleStepSub, 1, 1},
                          Case{QAbstractSlider::SliderPageStepAdd, 1, 6},
                          Case{QAbstractSlider::SliderPageStepSub, 100, 95},
                          Case{QAbstractSlider::SliderToMaximum, 1, 100},
                          Case{QAbstractSlider::SliderToMinimum, 100, 1}}) {
        SCOPED_TRACE(c.action);
        if (c.from == 1)
            dataSet->First();
        else
            dataSet->Last();
        bar->triggerAction(c.action);
        EXPECT_EQ(dataSet->RecNo(), c.to);
        EXPECT_EQ(bar->value(), c.to);
    }
}

TEST_F(GridTest, WheelMovesOneRecordPerNotch) {
    Show("K100", {"KEYWORD_NO"});
    auto wheel = [&](int delta) {
        QPoint at = CellCentre(1, 2);
        QWheelEvent event(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &event);
    };
    wheel(-240);
    EXPECT_EQ(dataSet->RecNo(), 3);
    wheel(120);
    EXPECT_EQ(dataSet->RecNo(), 2);
}

// Collects the regions the viewport paints.
class PaintRecorder : public QObject {
public:
    QRegion painted;
    std::int64_t Area() const {
        std::int64_t area = 0;
        for (const QRect& rect : painted)
            area += std::int64_t(rect.width()) * rect.height();
        return area;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST_F(GridTest, ScrollingOneRowPaintsOnlyTheUncoveredRowAndTheChangedCells) {
    Show("K100", {"KEYWORD_NO", "ID", "KEY_WORD"});
    dataSet->MoveBy(4); // the bottom row
    QApplication::processEvents();
    PaintRecorder recorder;
    grid->viewport()->installEventFilter(&recorder);
    dataSet->Next();
    QApplication::processEvents();
    grid->viewport()->removeEventFilter(&recorder);

    const int top = grid->RowHeight(0) + 1;
    const int pitch = grid->RowHeight(1) + 1;
    const QRect bottomRow(0, top + 4 * pitch, grid->viewport()->width(), pitch);
    const QRect dataArea(0, top, grid->viewport()->width(), 5 * pitch);
    EXPECT_TRUE(recorder.painted.contains(bottomRow));
    EXPECT_FALSE(recorder.painted.intersects(grid->CellRect(3, 1))); // moved, not painted
    EXPECT_LE(double(recorder.Area()) / (dataArea.width() * dataArea.height()), 0.35);

    // What the screen shows is what a full repaint shows.
    QImage shown = window->screen()->grabWindow(window->winId()).toImage();
    QImage fresh = window->grab().toImage();
    QRect area(grid->viewport()->mapTo(window.get(), QPoint(0, 0)), grid->viewport()->size());
    EXPECT_EQ(shown.copy(area).convertToFormat(QImage::Format_RGB32),
              fresh.copy(area).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(grid->CellText(1, 5), "6");
}

// Where two pictures differ: the number of differing pixels and their bounding box, or ""
// when they are the same.
std::string Difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return "sizes differ";
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    QRect box;
    int count = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
            if (left.pixel(x, y) != right.pixel(x, y)) {
                ++count;
                box |= QRect(x, y, 1, 1);
            }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels in " + std::to_string(box.width()) + "x" +
           std::to_string(box.height()) + "+" + std::to_string(box.x()) + "+" +
           std::to_string(box.y());
}

// Every step's repaints (rows scrolled by their pixels, the changed cells painted, columns
// scrolled sideways) leave on screen exactly what a full repaint of the viewport draws, at
// whatever device pixel ratio the process runs (QT_SCALE_FACTOR; the test below runs this one
// at fractional and double ratios).
TEST_F(GridTest, IncrementalRepaintsLeaveWhatAFullRepaintDraws) {
    Show("K100", {"KEYWORD_NO", "ID", "KEY_WORD", "USER_NAME", "TS"});
    // At an odd place in the window: at a fractional ratio the viewport does not start on a
    // whole device pixel.
    grid->move(5, 3);
    ASSERT_DOUBLE_EQ(grid->viewport()->devicePixelRatio(),
                     qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble());
    QScrollBar* sideways = grid->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 40);
    auto scrollSideways = [&](int pixels) { sideways->setValue(sideways->value() + pixels); };
    // What the window's backing store holds of the viewport, every pending paint done.
    auto shown = [&] {
        QApplication::processEvents();
        const QRect area(grid->viewport()->mapTo(window.get(), QPoint(0, 0)),
                         grid->viewport()->size());
        return window->screen()
            ->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height())
            .toImage();
    };
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"a row down", [&] { Key(Qt::Key_Down); }},
        {"to the bottom row", [&] { dataSet->MoveBy(3); }},
        {"a row past the bottom", [&] { Key(Qt::Key_Down); }},
        {"two rows past the bottom", [&] { dataSet->MoveBy(2); }},
        {"a cell right", [&] { Key(Qt::Key_Right); }},
        {"four rows past the top", [&] { dataSet->MoveBy(-8); }},
        {"7 pixels sideways", [&] { scrollSideways(7); }},
        {"3 pixels back", [&] { scrollSideways(-3); }},
        {"4 pixels sideways", [&] { scrollSideways(4); }},
        {"8 pixels back", [&] { scrollSideways(-8); }},
        {"a page down", [&] { Key(Qt::Key_PageDown); }},
        {"three rows down, one key at a time",
         [&] {
             for (int i = 0; i < 7; ++i)
                 Key(Qt::Key_Down);
         }},
        {"a row up past the top and sideways in one go",
         [&] {
             dataSet->MoveBy(-9);
             scrollSideways(4);
             Key(Qt::Key_Up);
         }},
        {"a title hovered, then two rows down",
         [&] {
             QTest::mouseMove(grid->viewport(), CellCentre(2, 0));
             Key(Qt::Key_Down);
             Key(Qt::Key_Down);
         }},
        {"a cell left, its column scrolled into view", [&] { Key(Qt::Key_Left); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        const QImage incremental = shown();
        grid->viewport()->repaint();
        EXPECT_EQ(Difference(incremental, shown()), "");
    }
}

// The test above at fractional and double device pixel ratios, each in a process of its own
// (the ratio is fixed when the application starts).
TEST(GridPixelRatios, IncrementalRepaintsLeaveWhatAFullRepaintDraws) {
    for (const char* scale : {"1.25", "1.5", "2"}) {
        SCOPED_TRACE(scale);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        env.remove(QStringLiteral("GTEST_OUTPUT"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral(
                        "--gtest_filter=GridTest.IncrementalRepaintsLeaveWhatAFullRepaintDraws")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
}

// A text that does not fit its cell is painted on one line and cut, ending in "…"; a
// right-aligned one (a number) keeps to the right edge. Each cell is painted exactly as a cell of
// its width that holds the cut text, in the text area 2 pixels in from either side.
TEST_F(GridTest, ATextThatDoesNotFitEndsInAnEllipsis) {
    Show("K100", {"KEYWORD_NO", "ID", "KEY_WORD", "USER_NAME"});
    constexpr int kWidth = 60;
    for (int i = 1; i <= 3; ++i)
        grid->Columns()[i].SetWidth(kWidth);
    const QFontMetrics metrics(grid->font());
    auto put = [&](int recNo, const char* field, const QString& text) {
        dataSet->SetRecNo(recNo);
        dataSet->Edit();
        SetFieldText(dataSet->FieldByName(field), text);
        dataSet->Post();
    };
    struct Case {
        const char* name;
        const char* field; // ID or KEY_WORD, painted beside USER_NAME holding the cut text
        TAlignment alignment;
        QString value;
        QString line; // the value on one line
        bool cut;
    };
    const QString word = QStringLiteral("見出し語は𠮷野家のように長く続く");
    const Case cases[] = {
        {"left", "KEY_WORD", TAlignment::taLeftJustify, word, word, true},
        {"right", "KEY_WORD", TAlignment::taRightJustify, word, word, true},
        {"number", "ID", TAlignment::taRightJustify, "-1234567890", "-1234567890", true},
        {"line breaks and a tab", "KEY_WORD", TAlignment::taLeftJustify,
         QStringLiteral("一行目\r\n二行目\n三\t四"), QStringLiteral("一行目 二行目 三 四"), true},
        {"fits", "KEY_WORD", TAlignment::taLeftJustify, QStringLiteral("短い"),
         QStringLiteral("短い"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int col = c.field == std::string("ID") ? 2 : 3;
        grid->Columns()[2].SetAlignment(c.alignment);
        grid->Columns()[3].SetAlignment(c.alignment);
        const QString shown = metrics.elidedText(c.line, Qt::ElideRight, kWidth - 4);
        ASSERT_EQ(shown != c.line, c.cut);
        if (c.cut) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        }
        put(2, c.field, c.value);
        put(3, "USER_NAME", shown);
        dataSet->First();
        EXPECT_EQ(grid->CellText(col, 2), c.value);
        const QImage painted = grid->viewport()->grab(grid->CellRect(col, 2)).toImage();
        const QImage expected = grid->viewport()->grab(grid->CellRect(4, 3)).toImage();
        EXPECT_TRUE(painted == expected);
    }
}

// Counts the tooltip events a widget gets.
class TipEvents : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ToolTip)
            ++count;
        return false;
    }
};

// A tooltip's text as the operator reads it: rich text as the text it shows.
QString Readable(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    return QTextDocumentFragment::fromHtml(tip)
        .toPlainText()
        .replace(QChar::LineSeparator, u'\n')
        .replace(QChar::Nbsp, u' ');
}

// Hovering a cell whose text is cut shows the whole value, as the text it is whatever it looks
// like; a cell that fits shows none. Over a row whose change the database refused, the reason
// comes first and a cut value follows on a line of its own.
TEST_F(GridTest, HoveringACutCellShowsTheWholeValueAfterAnyRefusal) {
    Show("TIPS", {"N", "WORD", "NOTE"});
    grid->Columns()[1].SetWidth(90);
    for (int recNo : {3, 4}) {
        dataSet->SetRecNo(recNo);
        dataSet->Edit();
        dataSet->FieldByName("NOTE").SetValue(std::string("x")); // refused by the check
        dataSet->Post();
    }
    ASSERT_EQ(dataSet->ApplyUpdates(-1), 2);
    dataSet->First();
    const QString reason = grid->RefusalText(3);
    ASSERT_FALSE(reason.isEmpty());
    auto word = [this](int row) { return grid->CellText(2, row); };
    struct Case {
        const char* name;
        int col;
        int row;
        QString tip;
    };
    const Case cases[] = {
        {"cut", 2, 1, word(1)},
        {"fits", 1, 1, ""},
        {"cut, looking like rich text", 2, 2, word(2)},
        {"refused and cut", 2, 3, reason + "\n" + word(3)},
        {"refused, fits", 3, 3, reason},
        {"refused, short", 2, 4, grid->RefusalText(4)},
    };
    ASSERT_EQ(word(1), QStringLiteral("見出し語は𠮷野家のように続く"));
    ASSERT_TRUE(word(2).startsWith("<b>"));

    TipEvents events;
    grid->viewport()->installEventFilter(&events);
    QWindow* handle = window->windowHandle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::text().isEmpty(); }));
        QTest::mouseMove(handle, QPoint(window->width() - 10, 10)); // off the grid
        const int before = events.count;
        QTest::mouseMove(handle, InWindow(CellCentre(c.col, c.row)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.count > before; }));
        const QString tip = QToolTip::text();
        if (!tip.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }));
        }
        EXPECT_EQ(Readable(tip), c.tip);
    }
    grid->viewport()->removeEventFilter(&events);
}

TEST(MainFormGrids, BothGridsStandAtTheirPlacesWithTheirColumns) {
    TempDir drives;
    ScopedEnv env("SORVANTO_DRIVES", drives.Path().c_str());
    std::filesystem::create_directories(drives.File("c/firebird"));
    CreateDatabase(drives.File("c/firebird/document.fdb"),
                   {"create table MEMO (INPUTNO INTEGER NOT NULL PRIMARY KEY)"});
    TMainForm form;
    auto place = [&](int left, int top, int width, int height) {
        auto s = [&](int v) { return static_cast<int>(std::lround(v * form.LayoutScale())); };
        return QRect(s(left), s(top), s(width), s(height));
    };
    ASSERT_NE(form.DBGrid1, nullptr);
    EXPECT_EQ(form.DBGrid1->geometry(), place(48, 58, 417, 110));
    EXPECT_EQ(form.DBGrid2->geometry(), place(48, 224, 417, 105));
    EXPECT_EQ(form.DBGrid1->DataSource(), form.DataSource1.get());
    EXPECT_EQ(form.DBGrid2->DataSource(), form.DataSource2.get());
    auto names = [](const TDBGrid& grid) {
        QStringList list;
        for (int i = 0; i < grid.Columns().Count(); ++i)
            list << grid.Columns()[i].FieldName();
        return list;
    };
    EXPECT_EQ(names(*form.DBGrid1),
              QStringList({"KEYWORD_NO", "ID", "KEY_WORD", "USER_NAME", "TS"}));
    EXPECT_EQ(names(*form.DBGrid2), QStringList({"INPUTNO", "TITLE", "USER_NAME", "TS"}));
    EXPECT_EQ(form.DBGrid1->RowCount(), 2);
    // 17 pixels at the layout's base size, scaled with the window.
    EXPECT_EQ(form.DBGrid1->RowHeight(0), std::lround(17 * form.LayoutScale()));
    EXPECT_EQ(form.DBGrid2->RowHeight(1), std::lround(17 * form.LayoutScale()));
    // Tab order: the grids first.
    QStringList order;
    for (QWidget* w = form.nextInFocusChain(); w != &form; w = w->nextInFocusChain())
        if (w->parentWidget() == &form && (w->focusPolicy() & Qt::TabFocus))
            order << w->objectName();
    EXPECT_EQ(order.mid(0, 3), QStringList({"DBGrid1", "DBGrid2", "Button1"}));
}

} // namespace
