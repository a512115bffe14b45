#include "PaintBench.h"

#include "BenchSupport.h"
#include "KeywordTable.h"
#include "WindowSupport.h"

#include <Application.h>
#include <MainUnit.h>

#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace sorvanto::bench {

int RunPaintBench(const std::vector<std::string>& args) {
    TableOptions options;
    if (!ParseTableOptions(args, options))
        return 2;
    PrepareKeywordTable(options.database, options.rows);

    // The window's drives: the profile and the stored database lead to the benchmark's table.
    ProgramDrives drives(options.database);

    double gapMs = 0;
    double openSeconds = 0;
    int rows = 0;
    {
        OffscreenArguments arguments;
        TApplication application(arguments.argc, arguments.argv);
        TMainForm form;
        form.show();
        form.DatabaseNameEdit->setText(QStringLiteral("c:\\firebird\\document.fdb"));
        QCoreApplication::processEvents();

        // Something asks the window to repaint every few milliseconds throughout.
        QTimer asking;
        QObject::connect(&asking, &QTimer::timeout, &form, [&form] { form.update(); });
        asking.start(5);
        PaintClock paints(form);
        qint64 start = paints.Now();
        form.ShowKeywordButtonClick(nullptr);
        qint64 end = paints.Now();
        asking.stop();

        gapMs = paints.LongestGapMs(start, end);
        openSeconds = static_cast<double>(end - start) / 1e9;
        rows = form.SimpleDataSet1->RecordCount();
        std::fprintf(stderr, "opened %d rows in %.3f s with %ld paints of the window\n", rows,
                     openSeconds, paints.PaintsBetween(start, end));
    }
    if (rows != options.rows)
        throw std::runtime_error("the view holds " + std::to_string(rows) + " rows");
    PrintResult("rows", static_cast<std::int64_t>(rows));
    PrintResult("open_seconds", openSeconds);
    PrintResult("open_paint_gap_ms", gapMs);
    return 0;
}

} // namespace sorvanto::bench
