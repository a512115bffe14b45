#pragma once

// For the widget benchmarks that drive the program's window: the drives it finds its profile
// and database on, and a clock of its paints.

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <TestSupport.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace sorvanto::bench {

// A drives folder of its own for the program's window (SORVANTO_DRIVES leads there while it
// exists): the stored connection profile, and the stored database's path leading to `database`;
// and a state folder (XDG_STATE_HOME) for the journals of what the run leaves unsent. A folder
// of the run's own, removed with everything in it at the end.
class ProgramDrives {
public:
    explicit ProgramDrives(const std::string& database);
    ~ProgramDrives();
    ProgramDrives(const ProgramDrives&) = delete;
    ProgramDrives& operator=(const ProgramDrives&) = delete;

private:
    test::TempDir folder_;
    std::filesystem::path root_;
};

// Notes when a widget paints itself, in nanoseconds of its own clock.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget& widget) : widget_(widget) {
        clock_.start();
        widget.installEventFilter(this);
    }
    std::vector<qint64> times;
    qint64 Now() const { return clock_.nsecsElapsed(); }

    // A stretch without a paint: how long, and where it began on the clock.
    struct Gap {
        double ms = 0;
        qint64 from = 0;
    };
    // The longest stretch from start to end without a paint: the start, the paints between and
    // the end mark its pieces.
    Gap LongestGap(qint64 start, qint64 end) const {
        Gap gap{0, start};
        qint64 last = start;
        auto piece = [&](qint64 t) {
            if (static_cast<double>(t - last) / 1e6 > gap.ms)
                gap = {static_cast<double>(t - last) / 1e6, last};
            last = t;
        };
        for (qint64 t : times)
            if (t > start && t < end)
                piece(t);
        piece(end);
        return gap;
    }
    double LongestGapMs(qint64 start, qint64 end) const { return LongestGap(start, end).ms; }
    // Paints strictly between start and end.
    long PaintsBetween(qint64 start, qint64 end) const {
        return std::count_if(times.begin(), times.end(),
                             [&](qint64 t) { return t > start && t < end; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Paint)
            times.push_back(Now());
        return false;
    }

private:
    QWidget& widget_;
    QElapsedTimer clock_;
};

} // namespace sorvanto::bench
