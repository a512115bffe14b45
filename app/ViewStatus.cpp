#include "ViewStatus.h"

#include <QFontMetrics>

namespace sorvanto {

TViewStatus::TViewStatus(QWidget* parent, const char* name) : QLabel(parent) {
    setObjectName(QString::fromLatin1(name));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
}

void TViewStatus::SetPosition(const QString& text) {
    position_ = text;
    Show();
}

void TViewStatus::SetPending(const QString& text) {
    pending_ = text;
    Show();
}

void TViewStatus::SetRefusal(const QString& reason, const QString& details) {
    refusal_ = reason;
    details_ = details;
    Show();
}

void TViewStatus::SetNotice(const QString& text) {
    if (text == notice_)
        return;
    notice_ = text;
    Show();
}

void TViewStatus::Show() {
    if (refusal_.isEmpty() && notice_.isEmpty()) {
        QString line = position_;
        if (!line.isEmpty() && !pending_.isEmpty())
            line += QLatin1Char('\n');
        setText(line + pending_);
        setToolTip(QString());
        return;
    }
    const QFontMetrics metrics(font());
    QString first = position_;
    if (!pending_.isEmpty())
        first += (first.isEmpty() ? QString() : QStringLiteral("  ")) + pending_;
    const QString second = refusal_.isEmpty() ? notice_ : QStringLiteral("拒否: ") + refusal_;
    setText(metrics.elidedText(first, Qt::ElideRight, width()) + QLatin1Char('\n') +
            metrics.elidedText(second, Qt::ElideRight, width()));
    setToolTip(refusal_.isEmpty() ? notice_ : details_);
}

} // namespace sorvanto
