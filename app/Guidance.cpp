#include "Guidance.h"

#include "DrivePaths.h"

#include <ibase.h>

#include <QStringList>

#include <filesystem>
#include <system_error>

namespace sorvanto {

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

bool FileExists(const std::string& path) {
    std::error_code failed;
    return std::filesystem::exists(path, failed);
}

// "C:\X は /real/x です（ファイルがありません）": a Windows path with the file it maps to.
QString MappedPath(const char* windowsPath) {
    const std::string real = MapDrivePath(windowsPath);
    return QStringLiteral("%1 は %2 です（%3）")
        .arg(Text(windowsPath), Text(real),
             FileExists(real) ? QStringLiteral("ファイルはあります")
                              : QStringLiteral("ファイルがありません"));
}

// 「c:\x.fdb」, with the file it maps to when it is a file of this computer.
QString DatabaseName(const std::string& database) {
    const QString name = QStringLiteral("「%1」").arg(Text(database));
    const std::string real = MapDatabasePath(database);
    if (real.empty() || real.front() != '/')
        return name; // a server's database, or an alias
    if (!FileExists(real))
        return name + QStringLiteral("（%1、ファイルがありません）").arg(Text(real));
    return real == database ? name : name + QStringLiteral("（%1）").arg(Text(real));
}

// What went wrong, after "…できませんでした。"; empty when the engine's text is all there is.
QString Cause(const TDriverError& error, const TDatabaseAct& act) {
    const QString user = Text(act.userName);
    switch (error.ErrorCode()) {
    case isc_login:
        if (act.kind == TDatabaseAct::OpenTable)
            return QStringLiteral(
                       "テーブルはこのプログラム固定のユーザー %1 で開きますが、"
                       "データベースがこのユーザーのパスワードを認めませんでした"
                       "（接続設定ファイルのユーザーとパスワードは Logon にだけ使われます）。")
                .arg(user);
        return QStringLiteral("接続設定ファイルのユーザー %1 とそのパスワードを、"
                              "データベースが認めませんでした。")
            .arg(user);
    case isc_io_error:
    case isc_bad_db_format:
        return QStringLiteral("データベース%1を開けませんでした。").arg(DatabaseName(act.database));
    case isc_network_error:
        return QStringLiteral("データベース%1のサーバーに接続できませんでした。")
            .arg(DatabaseName(act.database));
    case isc_no_priv:
        return QStringLiteral("ユーザー %1 にはこのテーブルを読む権限がありません。").arg(user);
    case isc_dsql_error:
        if (act.kind == TDatabaseAct::OpenTable &&
            QString::fromStdString(error.Message()).contains(QLatin1String("Table unknown")))
            return QStringLiteral("データベース%1にテーブル %2 がありません。")
                .arg(DatabaseName(act.database), Text(act.table));
        break;
    default:
        break;
    }
    return {};
}

} // namespace

QString StartupGuidance() {
    const QStringList lines{
        QStringLiteral("起動時に開くデータベース ") + MappedPath(kStoredDatabase) +
            QStringLiteral("。"),
        QStringLiteral("Logon で読む接続設定ファイル ") + MappedPath(kProfileFile) +
            QStringLiteral("。"),
        QStringLiteral("Windows のドライブはフォルダー %1 の中にあります（C: はその中の c。"
                       "環境変数 SORVANTO_DRIVES で変えられます）。")
            .arg(Text(DrivesRoot())),
        QStringLiteral("データベースには KEY_WORDS と MEMO の二つのテーブルが必要です。"),
        QStringLiteral("デモの接続設定ファイルとデータベースは sorvanto --make-demo で作れます"
                       "（すでにあるファイルは上書きしません）。"),
    };
    return lines.join(QStringLiteral("\r\n"));
}

QString ExplanationOf(const std::exception& error, const TDatabaseAct& act) {
    const auto* driverError = dynamic_cast<const TDriverError*>(&error);
    if (!driverError || driverError->GdsCode() == 0)
        return {};
    const QString failed =
        act.kind == TDatabaseAct::OpenTable
            ? QStringLiteral("テーブル %1 を開けませんでした。").arg(Text(act.table))
            : QStringLiteral("ログオンできませんでした。");
    return failed + Cause(*driverError, act);
}

void Explain(Exception& error, const TDatabaseAct& act) {
    const QString line = ExplanationOf(error, act);
    if (!line.isEmpty())
        error.SetMessage(line.toStdString() + "\n" + error.Message());
}

} // namespace sorvanto
