#pragma once

// What fcitx5 with mozc sends a Qt program through its plugin (fcitx5-frontend-qt6 5.0.16, IME
// on, hiragana mode), recorded under Xvfb with an event filter on the application, replayed as
// the plugin sends it:
// - every event goes to the application's focus object of the moment;
// - each key of a composition sends the whole preedit anew, with one text format per segment and
//   the cursor; the conversion key (Space) replaces the preedit with the converted text, its
//   cursor at 0; Enter commits it, and an event without text (the cursor alone) follows;
// - Escape on an unconverted preedit cancels it with an event without text; so does turning the
//   IME on, at the focus;
// - when the focus object changes, the plugin first commits the preedit it holds to the object
//   that had the focus, and mozc starts anew: the first letters of a word typed on a grid that
//   moves the focus inside the first event end up committed raw ("ｔ" of "toukyou").
// QInputMethod::commit() does nothing in that plugin; its reset() commits the preedit at once.

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

#include <utility>
#include <vector>

namespace sorvanto::test {

// The preedits of each romaji key, as mozc shows them, and what the conversion key shows.
struct TRecordedWord {
    QStringList preedits;
    QString converted;                         // empty: committed as typed
    std::vector<std::pair<int, int>> segments; // of the converted text: start, length
};

inline TRecordedWord Toukyou() {
    return {{"ｔ", "と", "とう", "とうｋ", "とうｋｙ", "とうきょ", "とうきょう"}, "東京", {{0, 2}}};
}
inline TRecordedWord Kensaku() {
    return {{"ｋ", "け", "けｎ", "けんｓ", "けんさ", "けんさｋ", "けんさく"}, "検索", {{0, 2}}};
}
inline TRecordedWord Digits123() {
    return {{"１", "１２", "１２３"}, {}, {}};
}
// kaiginogijirokuwoshuusei: two clauses.
inline TRecordedWord KaigiNoGijiroku() {
    return {{"ｋ",
             "か",
             "かい",
             "かいｇ",
             "かいぎ",
             "かいぎｎ",
             "かいぎの",
             "かいぎのｇ",
             "かいぎのぎ",
             "かいぎのぎｊ",
             "かいぎのぎじ",
             "かいぎのぎじｒ",
             "かいぎのぎじろ",
             "かいぎのぎじろｋ",
             "かいぎのぎじろく",
             "かいぎのぎじろくｗ",
             "かいぎのぎじろくを",
             "かいぎのぎじろくをｓ",
             "かいぎのぎじろくをｓｈ",
             "かいぎのぎじろくをしゅ",
             "かいぎのぎじろくをしゅう",
             "かいぎのぎじろくをしゅうｓ",
             "かいぎのぎじろくをしゅうせ",
             "かいぎのぎじろくをしゅうせい"},
            "会議の議事録を修正",
            {{0, 7}, {7, 2}}};
}

class TRecordedInputMethod : public QObject {
public:
    TRecordedInputMethod() : last_(QGuiApplication::focusObject()) {
        connect(qApp, &QGuiApplication::focusObjectChanged, this, [this](QObject* now) {
            // The plugin commits what it holds to the object that had the focus; mozc forgets it.
            if (!preedit_.isEmpty()) {
                ++splits;
                QInputMethodEvent commit;
                commit.setCommitString(preedit_);
                preedit_.clear();
                if (last_)
                    QCoreApplication::sendEvent(last_, &commit);
            }
            last_ = now;
        });
    }

    // The romaji keys of a word, then the conversion key when it converts.
    void Type(const TRecordedWord& word) {
        for (const QString& preedit : word.preedits)
            Preedit(preedit, {{0, static_cast<int>(preedit.size())}},
                    static_cast<int>(preedit.size()));
        if (!word.converted.isEmpty())
            Preedit(word.converted, word.segments, 0);
    }
    // Enter on a composition.
    void Enter() {
        QInputMethodEvent commit;
        commit.setCommitString(preedit_);
        preedit_.clear();
        Send(commit);
        Empty();
    }
    // Escape on an unconverted composition.
    void Escape() {
        preedit_.clear();
        Empty();
    }
    // An event without text, the cursor alone: what the IME sends when it is turned on.
    void Empty() {
        QInputMethodEvent empty(QString(), {{QInputMethodEvent::Cursor, 0, 1, QVariant()}});
        Send(empty);
    }
    const QString& Shown() const { return preedit_; }

    int splits = 0; // compositions split by a focus change

private:
    void Preedit(const QString& text, const std::vector<std::pair<int, int>>& segments,
                 int cursor) {
        QList<QInputMethodEvent::Attribute> attributes;
        QTextCharFormat underlined;
        underlined.setUnderlineStyle(QTextCharFormat::DashUnderline);
        for (auto [start, length] : segments)
            attributes.append({QInputMethodEvent::TextFormat, start, length, underlined});
        attributes.append({QInputMethodEvent::Cursor, cursor, 1, QVariant()});
        preedit_ = text;
        QInputMethodEvent event(text, attributes);
        Send(event);
    }
    void Send(QInputMethodEvent& event) {
        if (QObject* focus = QGuiApplication::focusObject())
            QCoreApplication::sendEvent(focus, &event);
    }

    QString preedit_;
    QPointer<QObject> last_;
};

} // namespace sorvanto::test
