#pragma once

#include <QLabel>
#include <QString>

namespace sorvanto {

// The line beside a view's navigator: where the current record stands, then what of the view is
// not in the database yet, on the line below. Each part is empty when it has nothing to say.
// When the current record's change was refused, the count moves up beside the position and the
// line below gives the reason, cut with "…" where it is longer than the line; its tooltip has
// the database's whole text.
class TViewStatus : public QLabel {
public:
    TViewStatus(QWidget* parent, const char* name);

    // "12 / 1,000,013": the current record and the record count; empty for a closed view.
    void SetPosition(const QString& text);
    // "未送信 3件" and, when the last apply refused some, "（うち拒否 1件）"; when its commit
    // answer was lost, how many await confirmation.
    void SetPending(const QString& text);
    // The reason in a line (empty: the current record's change was not refused) and the whole
    // text.
    void SetRefusal(const QString& reason, const QString& details);
    // What the view's journal has to tell (restored changes, a journal set aside, a failure to
    // keep it): on the line below, with the count moved up, while no refusal is shown; the
    // tooltip has it whole.
    void SetNotice(const QString& text);
    const QString& Notice() const noexcept { return notice_; }
    const QString& Refusal() const noexcept { return refusal_; }
    const QString& Position() const noexcept { return position_; }
    const QString& Pending() const noexcept { return pending_; }

private:
    void Show();
    QString position_;
    QString pending_;
    QString refusal_;
    QString details_;
    QString notice_;
};

} // namespace sorvanto
