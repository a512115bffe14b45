// The database's refusals in the operator's words: the engine's own texts, got from a real
// database, each read as its common cause with the column and value it names; the window's status
// line shows the current record's reason, its tooltip the whole text.
#include "RefusalText.h"
#include "TableViewFixture.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace sorvanto;
using test::TableView;

namespace {

// The engine's text for a statement it refuses.
std::string Refusal(TSQLConnection& connection, const std::string& sql) {
    try {
        connection.Execute(sql, {});
    } catch (const EDatabaseError& error) {
        return error.Message();
    }
    ADD_FAILURE() << "not refused: " << sql;
    return {};
}

TEST(RefusalText, TheEnginesCommonRefusalsReadAsTheirCause) {
    test::TempDir dir;
    const std::string db = dir.File("refusals.fdb");
    test::CreateDatabase(db, {"create table P (ID integer not null primary key)",
                              "create table T (ID integer not null primary key, "
                              "NAME varchar(5) not null, P_ID integer references P (ID), "
                              "N smallint)",
                              "insert into P values (1)", "insert into T values (3, 'x', 1, 0)"});
    auto connection = test::MakeConnection(db, "Check");
    auto holder = test::MakeConnection(db, "Holder");
    auto noWait = test::MakeConnection(db, "NoWait");
    noWait->Params().Add("WaitOnLocks=False");

    struct Case {
        std::string sql;
        TSQLConnection* on;
        QString reason;
    } cases[] = {
        {"insert into T values (3, 'y', null, 0)", connection.get(),
         "同じキーの行がすでにあります (ID = 3)"},
        {"insert into T values (4, 'y', 9, 0)", connection.get(),
         "参照先の行がありません (P_ID = 9)"},
        {"delete from P where ID = 1", connection.get(),
         "この行を参照している行があるため、削除も変更もできません"},
        {"insert into T values (5, 'toolong', null, 0)", connection.get(),
         "値が長すぎます (最大 5、入力 7)"},
        {"insert into T values (6, null, null, 0)", connection.get(), "項目 NAME の値が必要です"},
        {"insert into T values (7, 'y', null, 99999)", connection.get(),
         "数値が範囲を超えています"},
        {"insert into T values (8, 'y', null, 'many')", connection.get(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const QString text = QString::fromStdString(Refusal(*c.on, c.sql));
        ASSERT_FALSE(text.isEmpty());
        // Anything else: the engine's first line.
        const QString expected = c.reason.isEmpty() ? text.section('\n', 0, 0) : c.reason;
        EXPECT_EQ(RefusalReason(text).toStdString(), expected.toStdString()) << text.toStdString();
        const QString details = expected == text ? text : expected + "\n" + text;
        EXPECT_EQ(RefusalDetails(text).toStdString(), details.toStdString());
    }
    // A row another transaction holds, met without waiting.
    holder->SetConnected(true);
    holder->BeginTransaction();
    holder->Execute("update T set N = 1 where ID = 3", {});
    const QString held =
        QString::fromStdString(Refusal(*noWait, "update T set N = 2 where ID = 3"));
    EXPECT_EQ(RefusalReason(held).toStdString(), "他の利用者がこの行を使用中です")
        << held.toStdString();
    holder->EndInnermostTransaction(false);

    // A reason of our own, already in the operator's words, stays as it is.
    const QString own = "レコードが見つからないか、または他のユーザーによって変更されました。";
    EXPECT_EQ(RefusalReason(own), own);
    EXPECT_EQ(RefusalDetails(own), own);
}

} // namespace

TEST_F(TableView, TheStatusLineGivesTheCurrentRecordsRefusalWithoutTheMouse) {
    form.show();
    keywords.Append();
    keywords.FieldByName("KEYWORD_NO").SetValue(std::int64_t(3));
    keywords.FieldByName("KEY_WORD").SetValue(std::string("duplicate"));
    keywords.Post();
    Click(form.DBNavigator1, nbFirst);
    ASSERT_EQ(keywords.RefusedCount(), 1);
    keywords.Last(); // the refused insertion
    TViewStatus& status = *form.ViewStatus1;
    EXPECT_EQ(status.Refusal().toStdString(), "同じキーの行がすでにあります (KEYWORD_NO = 3)");
    const QStringList lines = status.text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(status.Position())) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("拒否: 同じキーの行")) << lines[1].toStdString();
    EXPECT_LE(QFontMetrics(status.font()).horizontalAdvance(lines[1]), status.width())
        << "fitted into the line";
    EXPECT_TRUE(status.toolTip().startsWith(status.Refusal() + "\nviolation of PRIMARY"))
        << status.toolTip().toStdString();

    // Elsewhere the line is as ever.
    keywords.First();
    EXPECT_EQ(status.Refusal(), "");
    EXPECT_EQ(status.text(), status.Position() + "\n" + status.Pending());
    EXPECT_EQ(status.toolTip(), "");
}
