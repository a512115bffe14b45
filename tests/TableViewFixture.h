#pragma once

// The window on a drives folder of its own, for the tests that drive it as the operator does.
#include "Application.h"
#include "BoxAnswers.h"
#include "DBNavigator.h"
#include "MainUnit.h"
#include "TestSupport.h"

#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sorvanto::test {

// A drives folder of its own with the profile and the stored database, both tables filled.
class Drives {
public:
    Drives() : env_("SORVANTO_DRIVES", dir_.Path().c_str()) {
        std::filesystem::create_directories(dir_.Path() + "/c/DOCUMENT");
        std::filesystem::create_directories(dir_.Path() + "/c/firebird");
        database_ = dir_.Path() + "/c/firebird/document.fdb";
        test::CreateDatabase(database_,
                             {"create table KEY_WORDS (KEYWORD_NO integer not null primary key, "
                              "KEY_WORD varchar(100))",
                              "create table MEMO (INPUTNO integer not null primary key, TITLE "
                              "varchar(100), MEMO blob sub_type text)"});
        other_ = test::MakeConnection(database_, "Other");
        for (int i = 1; i <= 4; ++i) {
            other_->Execute("insert into KEY_WORDS values (?, ?)",
                            {std::int64_t(i), std::string("word ") + std::to_string(i)});
            other_->Execute("insert into MEMO values (?, ?, ?)",
                            {std::int64_t(i), std::string("title ") + std::to_string(i),
                             std::string("memo ") + std::to_string(i)});
        }
        std::ofstream(dir_.Path() + "/c/DOCUMENT/Connection.ini", std::ios::binary)
            << "[FBDOCUMENTCONNECTION]\r\nDriverName=Firebird\r\nDatabase=c:\\firebird\\"
               "document.fdb\r\nUser_Name=sysdba\r\nPassword=masterkey\r\n";
    }
    // The value of a column of a table's row as the database holds it now; "<no row>" without it.
    std::string Stored(const std::string& table, int key, const std::string& column) {
        std::string keyColumn = table == "MEMO" ? "INPUTNO" : "KEYWORD_NO";
        std::unique_ptr<TSQLResultSet> rows;
        other_->Execute("select " + column + " from " + table + " where " + keyColumn + " = ?",
                        {std::int64_t(key)}, &rows);
        if (!rows->Next())
            return "<no row>";
        TValue value = rows->Reader().GetValue(0);
        return IsNull(value) ? "<null>" : std::get<std::string>(value);
    }
    const std::string& Path() const { return dir_.Path(); }
    // The stored database's file.
    const std::string& Database() const { return database_; }
    // A second attachment: what the database holds, whatever the window's datasets say.
    TSQLConnection& Other() { return *other_; }

private:
    test::TempDir dir_;
    test::ScopedEnv env_;
    std::string database_;
    std::unique_ptr<TSQLConnection> other_;
};

// The window, logged on, with the keywords view open; its boxes answered or, when nobody expects
// them, failing the test.
class TableView : public ::testing::Test {
protected:
    void SetUp() override {
        SeenBox info;
        AnswerNextBox(info, PressEnter);
        QTest::mouseClick(form.LogonButton, Qt::LeftButton);
        ASSERT_TRUE(info->seen);
        ASSERT_TRUE(form.ShowKeywordButton->isEnabled());
        Open(form.ShowKeywordButton);
        ASSERT_TRUE(keywords.Active());
    }
    // Presses a view's button; returns the text of the error box it showed, if any.
    QString Open(QPushButton* viewButton) {
        SeenBox error;
        AnswerNextBox(error, PressEnter);
        QTest::mouseClick(viewButton, Qt::LeftButton);
        return error->seen ? error->text : QString();
    }
    void Click(TDBNavigator* navigator, TNavigateBtn button) {
        QTest::mouseClick(navigator->Button(button), Qt::LeftButton);
    }
    // As typing into the grid does: the record goes into edit state and the cell gets the text.
    void Type(TSimpleDataSet& view, int recNo, const std::string& column, const std::string& text) {
        view.SetRecNo(recNo);
        view.Edit();
        view.FieldByName(column).SetValue(text);
    }
    std::string Shown(TSimpleDataSet& view, const std::string& column) {
        return std::get<std::string>(view.FieldByName(column).Value());
    }

    Drives drives;
    BoxGuard guard;
    TMainForm form;
    TSimpleDataSet& keywords = *form.SimpleDataSet1;
    TSimpleDataSet& memos = *form.SimpleDataSet2;
};

// A key pressed on the window, as the keyboard delivers it.
inline void Press(QWidget& form, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(form.windowHandle(), key, mods);
}

} // namespace sorvanto::test
