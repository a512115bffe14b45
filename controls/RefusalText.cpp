#include "RefusalText.h"

#include <QRegularExpression>
#include <QStringList>

namespace sorvanto {

namespace {

// `("NAME" = 3, "OTHER" = 'x')` of "Problematic key value is (...)" as `NAME = 3, OTHER = 'x'`.
QString ProblematicKey(const QString& text) {
    static const QRegularExpression key(QStringLiteral("Problematic key value is \\((.*)\\)"));
    const QRegularExpressionMatch match = key.match(text);
    if (!match.hasMatch())
        return {};
    QString pairs = match.captured(1);
    static const QRegularExpression quotedName(QStringLiteral("\"((?:[^\"]|\"\")*)\" ="));
    pairs.replace(quotedName, QStringLiteral("\\1 ="));
    return pairs.replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

QString FirstLine(const QString& text) {
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

QString RefusalReason(const QString& engineText) {
    const QString text = engineText.trimmed();
    auto has = [&text](const char* words) {
        return text.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (has("violation of PRIMARY or UNIQUE KEY constraint") ||
        has("attempt to store duplicate value")) {
        const QString key = ProblematicKey(text);
        return key.isEmpty() ? QStringLiteral("同じキーの行がすでにあります")
                             : QStringLiteral("同じキーの行がすでにあります (%1)").arg(key);
    }
    if (has("Foreign key reference target does not exist")) {
        const QString key = ProblematicKey(text);
        return key.isEmpty() ? QStringLiteral("参照先の行がありません")
                             : QStringLiteral("参照先の行がありません (%1)").arg(key);
    }
    if (has("Foreign key references are present"))
        return QStringLiteral("この行を参照している行があるため、削除も変更もできません");
    if (has("update conflicts with concurrent update") || has("lock time-out on wait") ||
        has("lock conflict on no wait"))
        return QStringLiteral("他の利用者がこの行を使用中です");
    if (has("string right truncation")) {
        static const QRegularExpression lengths(
            QStringLiteral("expected length (\\d+), actual (\\d+)"));
        const QRegularExpressionMatch match = lengths.match(text);
        return match.hasMatch() ? QStringLiteral("値が長すぎます (最大 %1、入力 %2)")
                                      .arg(match.captured(1), match.captured(2))
                                : QStringLiteral("値が長すぎます");
    }
    if (has("numeric overflow") || has("numeric value is out of range"))
        return QStringLiteral("数値が範囲を超えています");
    static const QRegularExpression missing(
        QStringLiteral("validation error for column \"(?:[^\"]|\"\")*\"\\.\"((?:[^\"]|\"\")*)\", "
                       "value \"\\*\\*\\* "
                       "null \\*\\*\\*\""));
    if (const QRegularExpressionMatch match = missing.match(text); match.hasMatch())
        return QStringLiteral("項目 %1 の値が必要です")
            .arg(match.captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\"")));
    return FirstLine(text);
}

QString RefusalDetails(const QString& engineText) {
    const QString reason = RefusalReason(engineText);
    const QString text = engineText.trimmed();
    return reason == text || text.isEmpty() ? reason : reason + QLatin1Char('\n') + text;
}

} // namespace sorvanto
