#pragma once

#include "Beside.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace sorvanto {

// The box shown while a long operation runs: what it is doing, how far it has come, and a
// button that asks it to stop.
class TProgressDialog : public QDialog {
public:
    TProgressDialog(QWidget* parent, const QString& caption);

    void SetCaption(const QString& caption);
    QString Caption() const;
    // Rows read (total 0: unknown) or changes sent of total.
    void SetCount(std::int64_t done, std::int64_t total);
    bool Cancelled() const noexcept { return cancelled_; }
    QPushButton* CancelButton() const noexcept { return cancelButton_; }
    QString CountText() const;
    std::int64_t Count() const noexcept { return done_; }

protected:
    // Escape and the window's close button ask to stop as the button does.
    void reject() override;

private:
    QLabel* captionLabel_;
    QLabel* countLabel_;
    QProgressBar* bar_;
    QPushButton* cancelButton_;
    std::int64_t done_ = 0;
    bool cancelled_ = false;
};

// Keeps the window alive while the database works beside it (see TBesideWaiter): repaints it at
// short intervals, shows the progress box once the work has run a while, and answers false once
// the operator has pressed its Cancel (or Escape, or closed the box). Meanwhile the window takes
// no input, and its timers and close requests wait; only the box takes input. What an input
// method sends meanwhile reaches its control once the work is done.
class TLongWork : public QObject, public TBesideWaiter {
public:
    // Waits for the works of the window's thread from now until it goes.
    explicit TLongWork(QWidget& window);
    ~TLongWork() override;
    TLongWork(const TLongWork&) = delete;
    TLongWork& operator=(const TLongWork&) = delete;

    void Begin(const TBesideWork& work) override;
    bool Wait(const TBesideWork& work) override;
    void End() noexcept override;
    TProgressDialog* Dialog() const noexcept { return dialog_; }

    // What the box says the work is doing.
    static QString Caption(const TBesideWork& work);

    // After how long the box appears, and how often at most the window gets to repaint.
    static inline int ShowAfterMs = 500;
    static inline int PaintEveryMs = 10;
    // After how long a statement that has not returned is taken to wait for a row held elsewhere.
    static inline int HeldRowAfterMs = 1000;
    // Called each time the box has been shown or its caption or count has changed, before the
    // window repaints (tests answer the box here).
    static inline std::function<void(TProgressDialog&)> OnDialogUpdated;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The object is the box, a part of it, or the box's platform window.
    bool ForTheBox(const QObject* object) const;
    // Moves the box off a grid that shows the rows read so far; false when none does.
    bool PlaceBox();
    static bool Within(const QObject* object, const QObject* ancestor);

    QWidget& window_;
    QElapsedTimer clock_;
    qint64 lastPaint_ = 0;
    bool running_ = false;
    bool boxPlaced_ = false;
    QPointer<TProgressDialog> dialog_;
    // Input-method events that came while the work ran, for their receivers.
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> deferredInput_;
};

} // namespace sorvanto
