// The data grid's side of input-method compositions: a composition that starts on a closed
// cell opens the editor, which shows it while the grid keeps the keyboard focus until it ends; a
// cancelled one leaves the editor as it was; and every action that reads or replaces the
// editor's text ends a composition under way first, its text going in as typed.

#include "DBGrid.h"

#include "DBGridPrivate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QTimer>

namespace sorvanto {

// ---- Input-method compositions ---------------------------------------------------------------

void TDBGrid::Private::StartComposition(bool committing) {
    composition = Composition{};
    composition.active = true;
    // An event that commits and composes at once leaves no state to go back to.
    composition.restorable = !committing;
    composition.text = editor->text();
    composition.selectionStart = editor->selectionStart();
    composition.selectionLength = static_cast<int>(editor->selectedText().size());
    composition.cursor = editor->cursorPosition();
    composition.modified = link.Modified;
    if (committing)
        return; // the commit is judged as typing
    // The composition replaces the selected text as a typed key does: the cell goes into edit.
    bool editable = false;
    Guarded([&] { editable = CanEditModify(); });
    composition.refused = !editable;
}

void TDBGrid::Private::RestoreBeforeComposition() {
    const Composition before = composition;
    composition = Composition{};
    if (!before.restorable || !editor)
        return;
    {
        const QScopedValueRollback feeding(feedingEditor, true);
        editor->setText(before.text);
    }
    if (before.selectionStart >= 0)
        editor->setSelection(before.selectionStart, before.selectionLength);
    else
        editor->setCursorPosition(before.cursor);
    link.Modified = before.modified;
}

bool TDBGrid::Private::EditorInputMethod(QInputMethodEvent* input) {
    if (passingInput)
        return false;
    if (feedingEditor) {
        // The grid is replacing the text: nothing composed goes into the text it replaces.
        composition = Composition{};
        return true;
    }
    const QString preedit = input->preeditString();
    const QString commit = input->commitString();
    const bool ends = preedit.isEmpty();
    if (!composition.active && !ends)
        StartComposition(!commit.isEmpty());
    if (composition.refused) {
        if (ends)
            composition = Composition{};
        return true;
    }
    auto pass = [&] {
        const QScopedValueRollback passing(passingInput, true);
        QApplication::sendEvent(editor, input);
    };
    if (!commit.isEmpty()) {
        // The commit is judged as typing; a failure on the way drops the text.
        bool accepted = false;
        Guarded([&] { accepted = AcceptTyping(commit); });
        if (!accepted) {
            // The committed text may not go in: the composition ends without it.
            QInputMethodEvent ended;
            const QScopedValueRollback passing(passingInput, true);
            QApplication::sendEvent(editor, &ended);
            RestoreBeforeComposition();
            return true;
        }
        if (ends)
            composition = Composition{};
        else
            composition.shown = preedit;
        return false;
    }
    if (!ends) {
        composition.shown = preedit;
        return false;
    }
    if (composition.active && input->replacementLength() == 0 && !committingInput) {
        // Cancelled (Escape): the editor as it was before.
        pass();
        RestoreBeforeComposition();
        return true;
    }
    if (!committingInput)
        composition = Composition{};
    return false;
}

void TDBGrid::Private::CommitComposition() {
    if (!composition.active || committingInput)
        return;
    const QScopedValueRollback committing(committingInput, true);
    QObject* focus = QGuiApplication::focusObject();
    if (editor && (focus == &q || focus == editor)) {
        QInputMethod* method = QGuiApplication::inputMethod();
        // The input methods that implement commit hand the composition over here; fcitx5 does
        // it when reset, and forgets it then. A refused one is only forgotten.
        if (!composition.refused)
            method->commit();
        if (composition.active)
            method->reset();
    }
    if (composition.active && !composition.refused && editor && !composition.shown.isEmpty()) {
        // The input method dropped it: what the operator saw goes in, as typed.
        QInputMethodEvent done;
        done.setCommitString(composition.shown);
        QApplication::sendEvent(editor, &done);
    }
    composition = Composition{};
}

void TDBGrid::Private::FocusEditorAfterComposition() {
    if (composition.active || !editor || !editorShown || !q.hasFocus())
        return;
    // After the event that ended it: the input method is done with it by then.
    QTimer::singleShot(0, &q, [this] {
        if (composition.active || holdFocus || !editor || !editorShown || !q.hasFocus())
            return;
        const QScopedValueRollback focusing(selfFocus, true);
        editor->setFocus(Qt::OtherFocusReason);
    });
}

// ---- The widget's side -------------------------------------------------------------------------

void TDBGrid::inputMethodEvent(QInputMethodEvent* event) {
    // The start of a composition opens the editor, which shows the composition while the grid
    // keeps the keyboard focus until it ends: moving the focus in the middle of it would make
    // the input method commit what it has and start the rest anew. An event without text (the
    // input method turned on) opens nothing.
    const bool empty = event->preeditString().isEmpty() && event->commitString().isEmpty() &&
                       event->replacementLength() == 0;
    if (!d->editorShown && (empty || !d->link.Active() || !d->CanEditShow())) {
        event->ignore();
        return;
    }
    {
        const QScopedValueRollback holding(d->holdFocus, true);
        if (!d->editorShown)
            d->Guarded([this] { d->ShowEditor(); });
        if (d->editor && d->editorShown)
            QApplication::sendEvent(d->editor, event);
    }
    d->FocusEditorAfterComposition();
}

QVariant TDBGrid::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (d->editor && d->editorShown) {
        // The editor's answer, its rectangles where they are on the grid.
        QVariant value = d->editor->inputMethodQuery(query);
        const QPoint offset = d->editor->mapTo(this, QPoint(0, 0));
        if (value.typeId() == QMetaType::QRect)
            return value.toRect().translated(offset);
        if (value.typeId() == QMetaType::QRectF)
            return value.toRectF().translated(offset);
        return value;
    }
    if (query == Qt::ImEnabled)
        return d->link.Active() && d->Has(TDBGridOption::dgEditing);
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TDBGrid::CommitComposition() {
    d->Guarded([this] { d->CommitComposition(); });
}

void CommitFocusedComposition() {
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (auto* grid = dynamic_cast<TDBGrid*>(widget)) {
            grid->CommitComposition();
            return;
        }
    }
}

} // namespace sorvanto
