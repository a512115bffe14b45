// Unsent changes kept on disk: a view closed with changes pending (an exit, a crash) finds them
// again at its next opening, laid onto the rows as they are now; what no longer fits goes to a
// conflicts file, never to the database; a journal that cannot be read is set aside.
#include "ChangeJournal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace sorvanto;
namespace fs = std::filesystem;

namespace {

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// A table of every column kind an operator edits, three rows, and a journal folder.
class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        database = dir.File("journal.fdb");
        test::CreateDatabase(database,
                             {"create table T (ID integer not null primary key, NAME varchar(40), "
                              "AMOUNT numeric(9,2), RATE double precision, DAY_ date, AT_ time, "
                              "STAMP timestamp, CODE char(4), FLAG boolean, BIG bigint, "
                              "NOTE blob sub_type text)"});
        other = test::MakeConnection(database, "Other");
        for (int i = 1; i <= 3; ++i)
            other->Execute("insert into T (ID, NAME, AMOUNT, NOTE) values (?, ?, ?, ?)",
                           {std::int64_t(i), std::string("name ") + std::to_string(i),
                            TBcd{i * 100 + 5, 2}, std::string("note ") + std::to_string(i)});
        folder = dir.File("state/sorvanto");
    }

    // The table opened as the window opens it, with the journal folder.
    std::unique_ptr<TSimpleDataSet> Open() {
        auto view = test::MakeTable(database, "T");
        view->JournalFolder = folder;
        view->Open();
        return view;
    }
    static void Go(TSimpleDataSet& view, int id) {
        for (view.First(); !view.Eof(); view.Next())
            if (view.FieldByName("ID").Value() == TValue(std::int64_t(id)))
                return;
        FAIL() << "no row " << id;
    }
    TValue Stored(int id, const std::string& column) {
        std::unique_ptr<TSQLResultSet> rows;
        other->Execute("select " + column + " from T where ID = ?", {std::int64_t(id)}, &rows);
        return rows->Next() ? rows->Reader().GetValue(0) : TValue(std::string("<no row>"));
    }
    std::int64_t Count() {
        std::unique_ptr<TSQLResultSet> rows;
        other->Execute("select count(*) from T", {}, &rows);
        rows->Next();
        return std::get<std::int64_t>(rows->Reader().GetValue(0));
    }
    // The journal's file, as the view names it.
    std::string JournalPath() { return TChangeJournal(folder, database, "T").Path(); }
    std::vector<std::string> FilesLike(const std::string& part) {
        std::vector<std::string> found;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().find(part) != std::string::npos)
                    found.push_back(entry.path().string());
        return found;
    }
    // Three pending changes of every kind: row 1 modified in each column kind, row 2 deleted,
    // row 9 inserted.
    static void MakeChanges(TSimpleDataSet& view) {
        Go(view, 1);
        view.Edit();
        view.FieldByName("NAME").SetValue(std::string("𠮷野 \t「改」"));
        view.FieldByName("AMOUNT").SetValue(TBcd{-123456, 2});
        view.FieldByName("RATE").SetValue(0.1);
        view.FieldByName("DAY_").SetValue(TSQLDate{2024, 2, 29});
        view.FieldByName("AT_").SetValue(TSQLTime{23, 59, 58, 1234});
        view.FieldByName("STAMP").SetValue(TSQLTimeStamp{{1999, 12, 31}, {0, 0, 1, 0}});
        view.FieldByName("CODE").SetValue(std::string("ab"));
        view.FieldByName("FLAG").SetValue(true);
        view.FieldByName("BIG").SetValue(std::int64_t(-9007199254740993));
        view.FieldByName("NOTE").SetValue(std::string("長い\nメモ"));
        view.Post();
        Go(view, 2);
        view.Delete();
        view.Append();
        view.FieldByName("ID").SetValue(std::int64_t(9));
        view.FieldByName("NAME").SetValue(std::string("新しい行"));
        view.Post();
    }

    test::TempDir dir;
    std::string database;
    std::string folder;
    std::unique_ptr<TSQLConnection> other;
};

TEST_F(Journal, ChangesLeftUnsentComeBackAtTheNextOpeningAndAreSentOnce) {
    {
        auto view = Open();
        EXPECT_EQ(view->JournalNotice(), "");
        MakeChanges(*view);
        ASSERT_EQ(view->ChangeCount(), 3);
        // Closing drops nothing of the journal: it is an exit, not a reopen.
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(JournalPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Stored(1, "NAME"), TValue(std::string("name 1"))) << "nothing is sent by closing";

    auto view = Open();
    EXPECT_EQ(view->JournalNotice(), "前回の未送信 3件を復元しました");
    ASSERT_EQ(view->ChangeCount(), 3);
    EXPECT_EQ(view->RecordCount(), 3);
    Go(*view, 1);
    EXPECT_EQ(view->UpdateStatus(), TUpdateStatus::usModified);
    EXPECT_EQ(view->FieldByName("NAME").Value(), TValue(std::string("𠮷野 \t「改」")));
    EXPECT_EQ(view->FieldByName("STAMP").Value(),
              TValue(TSQLTimeStamp{{1999, 12, 31}, {0, 0, 1, 0}}));
    EXPECT_EQ(view->PendingDeletions().size(), 1u);

    ASSERT_EQ(view->ApplyUpdates(-1), 0);
    EXPECT_EQ(view->JournalNotice(), "");
    EXPECT_FALSE(fs::exists(JournalPath())) << "an apply that empties the log removes it";
    EXPECT_EQ(Stored(1, "NAME"), TValue(std::string("𠮷野 \t「改」")));
    EXPECT_EQ(Stored(1, "AMOUNT"), TValue(TBcd{-123456, 2}));
    EXPECT_EQ(Stored(1, "RATE"), TValue(0.1));
    EXPECT_EQ(Stored(1, "DAY_"), TValue(TSQLDate{2024, 2, 29}));
    EXPECT_EQ(Stored(1, "AT_"), TValue(TSQLTime{23, 59, 58, 1234}));
    EXPECT_EQ(Stored(1, "CODE"), TValue(std::string("ab  ")));
    EXPECT_EQ(Stored(1, "FLAG"), TValue(true));
    EXPECT_EQ(Stored(1, "BIG"), TValue(std::int64_t(-9007199254740993)));
    EXPECT_EQ(Stored(1, "NOTE"), TValue(std::string("長い\nメモ")));
    EXPECT_EQ(Stored(2, "NAME"), TValue(std::string("<no row>")));
    EXPECT_EQ(Stored(9, "NAME"), TValue(std::string("新しい行")));
    EXPECT_EQ(Count(), 3);
    view.reset();

    // Sent once: a later opening has nothing to restore.
    view = Open();
    EXPECT_EQ(view->JournalNotice(), "");
    EXPECT_EQ(view->ChangeCount(), 0);
}

// The journal follows the log through every change of it: a second edit of a row, a change
// taken back, a deletion restored, an insertion deleted, a refused change left by an apply; and
// a reopen drops it for good.
TEST_F(Journal, TheJournalHoldsWhatTheLogHoldsAndAReopenDropsIt) {
    other->Execute("insert into T (ID, NAME) values (?, ?)", {std::int64_t(7), std::string("x")});
    {
        auto view = Open();
        Go(*view, 1);
        view->Edit();
        view->FieldByName("NAME").SetValue(std::string("first edit"));
        view->Post();
        view->Edit();
        view->FieldByName("AMOUNT").SetValue(TBcd{42, 0});
        view->Post(); // the same entry, put again
        Go(*view, 2);
        view->Edit();
        view->FieldByName("NAME").SetValue(std::string("taken back"));
        view->Post();
        view->RevertRecord();
        Go(*view, 3);
        view->Delete();
        view->RestoreDeletion(view->PendingDeletions().at(0).first);
        view->Append();
        view->FieldByName("ID").SetValue(std::int64_t(8));
        view->Post();
        view->Delete(); // an insertion deleted simply goes
        view->Append();
        view->FieldByName("ID").SetValue(std::int64_t(7)); // refused: the key is there
        view->Post();
        EXPECT_EQ(view->ApplyUpdates(-1), 1);
        ASSERT_EQ(view->ChangeCount(), 1);
    }
    {
        auto view = Open();
        EXPECT_EQ(view->JournalNotice(), "前回の未送信 1件を復元しました");
        ASSERT_EQ(view->ChangeCount(), 1);
        Go(*view, 7);
        EXPECT_EQ(view->UpdateStatus(), TUpdateStatus::usUnmodified);
        EXPECT_EQ(Stored(1, "NAME"), TValue(std::string("first edit")));
        EXPECT_EQ(Stored(1, "AMOUNT"), TValue(TBcd{4200, 2}));
        EXPECT_EQ(Stored(2, "NAME"), TValue(std::string("name 2")));
        EXPECT_EQ(Stored(3, "NAME"), TValue(std::string("name 3")));
        // The window's 表示 on an open view: the unsent changes go, and the journal with them.
        view->DropJournal();
        view->Close();
    }
    EXPECT_FALSE(fs::exists(JournalPath()));
    auto view = Open();
    EXPECT_EQ(view->ChangeCount(), 0);
    EXPECT_EQ(view->JournalNotice(), "");
}

TEST_F(Journal, AnEntryWhoseRowChangedMeanwhileGoesToTheConflictsFileNotTheDatabase) {
    {
        auto view = Open();
        for (int id : {1, 2, 3}) {
            Go(*view, id);
            view->Edit();
            view->FieldByName("NAME").SetValue(std::string("mine ") + std::to_string(id));
            view->Post();
        }
        Go(*view, 3);
        view->Delete(); // the modification of row 3 becomes its deletion
    }
    // Meanwhile another user changes row 2 and deletes row 3.
    other->Execute("update T set NAME = 'theirs' where ID = 2", {});
    other->Execute("delete from T where ID = 3", {});

    auto view = Open();
    const std::string notice = view->JournalNotice();
    EXPECT_EQ(notice.rfind("前回の未送信 1件を復元しました。元の行が変わっていた 2件は ", 0), 0u)
        << notice;
    const std::vector<std::string> conflicts = FilesLike("-conflicts-");
    ASSERT_EQ(conflicts.size(), 1u);
    EXPECT_NE(notice.find(conflicts[0]), std::string::npos) << notice;
    std::ifstream in(conflicts[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("操作\t元の値:ID\t元の値:NAME\t", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("変更\t2\tname 2\t"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\tmine 2\t"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("削除\t3\tname 3\t", 0), 0u) << lines[2];
    struct stat st {};
    ASSERT_EQ(::stat(conflicts[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(view->ChangeCount(), 1);
    ASSERT_EQ(view->ApplyUpdates(-1), 0);
    EXPECT_EQ(Stored(1, "NAME"), TValue(std::string("mine 1")));
    EXPECT_EQ(Stored(2, "NAME"), TValue(std::string("theirs")));
    EXPECT_EQ(Count(), 2);
}

// A journal that cannot be read is moved aside in its folder, untouched, and the opening goes on
// with nothing restored; a last record cut short reads as absent.
TEST_F(Journal, AJournalThatCannotBeReadIsSetAsideAndTheOpeningGoesOn) {
    // A journal of two entries to damage.
    std::string good;
    {
        auto view = Open();
        for (int id : {1, 2}) {
            Go(*view, id);
            view->Edit();
            view->FieldByName("NAME").SetValue(std::string("pending ") + std::to_string(id));
            view->Post();
        }
    }
    {
        std::ifstream in(JournalPath(), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string outside = dir.File("operators-file.txt");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> damage;
        const char* fault;
    };
    auto write = [](const std::string& path, const std::string& bytes) {
        fs::remove(path);
        std::ofstream(path, std::ios::binary) << bytes;
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    };
    const std::vector<Case> cases = {
        {"not a journal", [&](const std::string& p) { write(p, "ID\tNAME\n1\tx\n"); },
         "このプログラムのジャーナルではありません"},
        {"a record changed in the middle",
         [&](const std::string& p) {
             std::string bytes = good;
             bytes[bytes.size() / 2] ^= 0x20;
             write(p, bytes);
         },
         "記録が壊れています"},
        {"another version",
         [&](const std::string& p) {
             // The version is the first thing in the first record, whose CRC is made to fit, as
             // a later program would write it.
             std::string bytes = good;
             bytes[16 + 8] = 2;
             std::uint32_t size = 0;
             std::memcpy(&size, bytes.data() + 16, 4);
             const std::uint32_t crc = Crc32(bytes.substr(24, size));
             std::memcpy(bytes.data() + 20, &crc, 4);
             write(p, bytes);
         },
         "版が違います (2)"},
        {"a link to another file",
         [&](const std::string& p) {
             fs::remove(p);
             std::ofstream(outside) << "the operator's own";
             fs::create_symlink(outside, p);
         },
         "ファイルではなくリンクです"},
        {"open to others",
         [&](const std::string& p) {
             write(p, good);
             fs::permissions(p, fs::perms::others_write, fs::perm_options::add);
         },
         "本人以外も読み書きできるファイルです"},
        // Last: the table keeps its new column for the cases after it.
        {"another table shape",
         [&](const std::string& p) {
             other->Execute("alter table T add EXTRA integer", {});
             write(p, good);
         },
         "テーブルの列が今のテーブルと違います"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = JournalPath();
        c.damage(path);
        auto view = Open();
        const std::string notice = view->JournalNotice();
        EXPECT_EQ(notice.rfind("前回の未送信の変更を読めませんでした (", 0), 0u) << notice;
        EXPECT_NE(notice.find(c.fault), std::string::npos) << notice;
        EXPECT_EQ(view->ChangeCount(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "moved aside";
        const std::vector<std::string> aside = FilesLike(".bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notice.find(aside[0]), std::string::npos) << notice;
        fs::remove(aside[0]);
    }
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the operator's own");

    // Cut short inside its last record: the entries before it come back.
    other->Execute("alter table T drop EXTRA", {});
    std::string torn = good.substr(0, good.size() - 3);
    std::ofstream(JournalPath(), std::ios::binary | std::ios::trunc) << torn;
    fs::permissions(JournalPath(), fs::perms::owner_read | fs::perms::owner_write);
    auto view = Open();
    EXPECT_EQ(view->JournalNotice(), "前回の未送信 1件を復元しました");
    ASSERT_EQ(view->ChangeCount(), 1);
    Go(*view, 1);
    EXPECT_EQ(view->FieldByName("NAME").Value(), TValue(std::string("pending 1")));
}

// A journal folder another user could reach keeps no journal: the view works, and says why.
TEST_F(Journal, AFolderThatIsALinkKeepsNoJournalAndTheViewSaysWhy) {
    fs::create_directories(dir.File("elsewhere"));
    fs::create_directories(dir.File("state"));
    fs::create_symlink(dir.File("elsewhere"), folder);
    auto view = Open();
    EXPECT_EQ(view->JournalNotice(),
              "未送信の変更をファイルに残せません: " + folder + ": フォルダではなくリンクです");
    Go(*view, 1);
    view->Edit();
    view->FieldByName("NAME").SetValue(std::string("still works"));
    view->Post();
    EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
    EXPECT_EQ(view->ApplyUpdates(-1), 0);
    EXPECT_EQ(Stored(1, "NAME"), TValue(std::string("still works")));
}

// Two windows on one table: the first keeps the journal, the second says it keeps none, and its
// changes never touch the first one's journal.
TEST_F(Journal, ASecondViewOfTheTableKeepsNoJournalWhileTheFirstIsOpen) {
    auto first = Open();
    Go(*first, 1);
    first->Edit();
    first->FieldByName("NAME").SetValue(std::string("first window"));
    first->Post();
    auto second = Open();
    EXPECT_EQ(second->JournalNotice(),
              "未送信の変更をファイルに残せません: この表の未送信の変更は別のウィンドウが保存して"
              "います");
    EXPECT_EQ(second->ChangeCount(), 0) << "what the first keeps is not the second's";
    Go(*second, 2);
    second->Delete();
    second.reset();
    first.reset();
    auto view = Open();
    EXPECT_EQ(view->JournalNotice(), "前回の未送信 1件を復元しました");
    ASSERT_EQ(view->ChangeCount(), 1);
    EXPECT_EQ(view->PendingDeletions().size(), 0u);
}

} // namespace
