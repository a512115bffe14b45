#include "LongWork.h"

#include "DBGrid.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace sorvanto {

TProgressDialog::TProgressDialog(QWidget* parent, const QString& caption) : QDialog(parent) {
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(parent ? parent->window()->windowTitle() : QString());
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    captionLabel_ = new QLabel(caption, this);
    captionLabel_->setObjectName(QStringLiteral("CaptionLabel"));
    layout->addWidget(captionLabel_);
    countLabel_ = new QLabel(this);
    countLabel_->setObjectName(QStringLiteral("CountLabel"));
    layout->addWidget(countLabel_);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setRange(0, 0);
    bar_->setMinimumWidth(260);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancelButton_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
    SetCount(0, 0);
}

void TProgressDialog::SetCount(std::int64_t done, std::int64_t total) {
    done_ = done;
    QLocale locale;
    if (total > 0) {
        countLabel_->setText(QStringLiteral("%1 / %2 件")
                                 .arg(locale.toString(static_cast<qlonglong>(done)),
                                      locale.toString(static_cast<qlonglong>(total))));
        bar_->setRange(0, 1000);
        bar_->setValue(static_cast<int>(done * 1000 / total));
    } else {
        countLabel_->setText(
            QStringLiteral("%1 行").arg(locale.toString(static_cast<qlonglong>(done))));
    }
}

void TProgressDialog::SetCaption(const QString& caption) {
    if (captionLabel_->text() != caption)
        captionLabel_->setText(caption);
}

QString TProgressDialog::Caption() const {
    return captionLabel_->text();
}

QString TProgressDialog::CountText() const {
    return countLabel_->text();
}

void TProgressDialog::reject() {
    if (cancelled_)
        return;
    cancelled_ = true;
    cancelButton_->setEnabled(false);
    countLabel_->setText(countLabel_->text() + QStringLiteral("  (取り消し中)"));
}

TLongWork::TLongWork(QWidget& window) : window_(window) {
    SetBesideWaiter(this);
}

TLongWork::~TLongWork() {
    SetBesideWaiter(nullptr);
    End();
}

QString TLongWork::Caption(const TBesideWork& work) {
    switch (work.Kind()) {
    case TWorkKind::wkConnecting:
        return QStringLiteral("接続中");
    case TWorkKind::wkReading:
        return QStringLiteral("読み込み中");
    case TWorkKind::wkApplying:
        break;
    }
    if (work.StatementWaiting().count() >= HeldRowAfterMs)
        return QStringLiteral("他の利用者がこの行を使用中のため待っています");
    return QStringLiteral("更新中");
}

void TLongWork::Begin(const TBesideWork&) {
    clock_.start();
    // The first wait paints at once: what came before the work ran unpainted.
    lastPaint_ = -PaintEveryMs;
    running_ = true;
    boxPlaced_ = false;
    qApp->installEventFilter(this);
}

void TLongWork::End() noexcept {
    if (!running_)
        return;
    running_ = false;
    qApp->removeEventFilter(this);
    delete dialog_.data();
    // In the order the input method sent them, after whatever the work's caller does next.
    for (auto& [receiver, input] : deferredInput_)
        if (receiver)
            QCoreApplication::postEvent(receiver, input.release());
    deferredInput_.clear();
}

bool TLongWork::Wait(const TBesideWork& work) {
    if (dialog_ && dialog_->Cancelled())
        return false;
    const qint64 now = clock_.elapsed();
    if (now - lastPaint_ < PaintEveryMs)
        return true;
    lastPaint_ = now;
    bool updated = false;
    // A view being opened shows the rows read so far.
    for (TDBGrid* grid : window_.findChildren<TDBGrid*>())
        grid->FollowReading();
    if (!dialog_ && now >= ShowAfterMs) {
        dialog_ = new TProgressDialog(&window_, Caption(work));
        boxPlaced_ = PlaceBox();
        dialog_->show();
        updated = true;
    } else if (dialog_ && !boxPlaced_) {
        boxPlaced_ = PlaceBox();
    }
    if (dialog_) {
        const QString caption = Caption(work);
        const std::int64_t done = work.Done();
        updated = updated || caption != dialog_->Caption() || done != dialog_->Count();
        dialog_->SetCaption(caption);
        dialog_->SetCount(done, work.Total());
        if (updated && OnDialogUpdated)
            OnDialogUpdated(*dialog_);
    }
    // Paints, the box's input and whatever else is queued; the filter keeps the rest waiting.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !(dialog_ && dialog_->Cancelled());
}

bool TLongWork::PlaceBox() {
    // Beside the rows a view shows while it opens, not over them: below its grid, or above it
    // when the screen has no room below.
    for (TDBGrid* grid : window_.findChildren<TDBGrid*>()) {
        if (!grid->ShowsReading())
            continue;
        dialog_->adjustSize();
        const QRect rows(grid->mapToGlobal(QPoint(0, 0)), grid->size());
        const QRect frame = window_.frameGeometry();
        const QSize size = dialog_->frameSize().expandedTo(dialog_->sizeHint());
        QPoint at(frame.center().x() - size.width() / 2, rows.bottom() + 8);
        const QScreen* screen = window_.screen();
        if (screen && at.y() + size.height() > screen->availableGeometry().bottom())
            at.setY(rows.top() - size.height() - 8);
        dialog_->move(at);
        return true;
    }
    return false;
}

bool TLongWork::Within(const QObject* object, const QObject* ancestor) {
    for (; object; object = object->parent())
        if (object == ancestor)
            return true;
    return false;
}

bool TLongWork::ForTheBox(const QObject* object) const {
    if (!dialog_)
        return false;
    // Input reaches the box's platform window before the box: it is not among the box's
    // children, but it is the box all the same.
    if (object->isWindowType())
        return object == static_cast<const QObject*>(dialog_->windowHandle());
    return Within(object, dialog_);
}

bool TLongWork::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Input only for the box.
        return !ForTheBox(watched);
    case QEvent::InputMethod:
        // The input method has taken the keys already: what it sends meanwhile (a composition
        // typed while the work runs, or the one it commits when the box takes the focus) is the
        // operator's text, and reaches its control once the work is done.
        if (ForTheBox(watched))
            return false;
        deferredInput_.emplace_back(watched, event->clone());
        return true;
    case QEvent::Close:
    case QEvent::Timer:
        // The window's own timers (the navigator's repeat, the grid's column drag) would run its
        // handlers in the middle of the work; they fire again once it is done. So does a close.
        if ((Within(watched, &window_) ||
             watched == static_cast<QObject*>(window_.windowHandle())) &&
            !ForTheBox(watched)) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace sorvanto
