#include "JournalKeeper.h"

#include "Errors.h"

namespace sorvanto {

TJournalKeeper::~TJournalKeeper() = default;

void TJournalKeeper::Restore(const std::string& folder, const std::string& database,
                             const std::string& table) {
    journal_.reset();
    notice_.clear();
    failed_ = false;
    if (folder.empty())
        return;
    const std::string cannotKeep = "未送信の変更をファイルに残せません: ";
    if (std::string why = TChangeJournal::CheckFolder(folder); !why.empty())
        return GiveUp(cannotKeep + why);
    journal_ = std::make_unique<TChangeJournal>(folder, database, table);
    if (std::string why = journal_->Claim(); !why.empty())
        return GiveUp(cannotKeep + why);
    TChangeJournal::TRead read = journal_->Read(engine_.Defs());
    if (read.found)
        LayOnto(read);
}

void TJournalKeeper::LayOnto(TChangeJournal::TRead& read) {
    std::vector<TChangeJournal::TEntry> conflicts;
    if (read.fault.empty()) {
        try {
            conflicts = TChangeJournal::LayOnto(engine_, read.entries);
        } catch (const Exception& e) {
            read.fault = e.Message();
        }
    }
    if (!read.fault.empty())
        return SetAside(read.fault);
    notice_ = "前回の未送信 " + std::to_string(read.entries.size() - conflicts.size()) +
              "件を復元しました";
    if (!conflicts.empty())
        ReportConflicts(conflicts);
    // The journal now holds what the log holds.
    LogChanged();
}

void TJournalKeeper::ReportConflicts(const std::vector<TChangeJournal::TEntry>& conflicts) {
    const std::string changed = "。元の行が変わっていた " + std::to_string(conflicts.size()) + "件";
    try {
        notice_ += changed + "は " + journal_->WriteConflicts(engine_.Defs(), conflicts) +
                   " に書き出しました";
    } catch (const Exception& e) {
        // The entries that could not be laid on stay in the old journal, set aside.
        notice_ += changed + "を書き出せませんでした (" + e.Message() + ")";
        try {
            notice_ += "。ジャーナルを " + journal_->SetAside() + " に残しました";
        } catch (const Exception& aside) {
            GiveUp(notice_ + "。" + aside.Message());
        }
    }
}

void TJournalKeeper::SetAside(const std::string& fault) {
    const std::string unread = "前回の未送信の変更を読めませんでした (" + fault + ")。";
    try {
        notice_ = unread + journal_->SetAside() + " に移しました";
    } catch (const Exception& e) {
        GiveUp(unread + e.Message()); // never written over: the file stays as it is
    }
}

void TJournalKeeper::GiveUp(std::string notice) {
    notice_ = std::move(notice);
    failed_ = true;
    journal_.reset();
}

void TJournalKeeper::EntryChanged(std::size_t place) {
    if (journal_)
        Wrote(journal_->Put(engine_, place));
}

void TJournalKeeper::LogChanged() {
    if (journal_)
        Wrote(journal_->Rewrite(engine_));
}

void TJournalKeeper::Wrote(const std::string& why) {
    if (!why.empty()) {
        notice_ = "未送信の変更をファイルに残せませんでした: " + why;
        failed_ = true;
    } else if (failed_) {
        notice_.clear();
        failed_ = false;
    }
}

void TJournalKeeper::ApplyBegins() {
    if (!failed_)
        notice_.clear(); // what the opening restored is told until the first apply
}

void TJournalKeeper::Drop() {
    if (!journal_)
        return;
    if (std::string why = journal_->Remove(); !why.empty())
        return GiveUp("未送信の変更のファイルを消せませんでした: " + why);
    journal_.reset();
}

void TJournalKeeper::Close() noexcept {
    journal_.reset();
}

} // namespace sorvanto
