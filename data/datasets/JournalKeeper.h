#pragma once

#include "ChangeJournal.h"
#include "TableEngine.h"

#include <cstddef>
#include <memory>
#include <string>

namespace sorvanto {

// Keeps the change log of one open table on disk while its changes wait to be sent (see
// TChangeJournal), through the journal's whole life: it restores what a journal left at the
// opening, keeps every change of the log as it is made, sets aside a journal that cannot be read,
// and gives up, saying why, when the journal cannot be kept. The dataset that owns it tells it
// what happened to the log; what is written, when, and what the operator is told is decided here.
class TJournalKeeper {
public:
    explicit TJournalKeeper(TTableEngine& engine) : engine_(engine) {}
    ~TJournalKeeper();
    TJournalKeeper(const TJournalKeeper&) = delete;
    TJournalKeeper& operator=(const TJournalKeeper&) = delete;

    // The table was just read: opens its journal in the folder (empty: none is kept) and lays
    // what it holds onto the rows read. The journal is named by the database file and the table.
    void Restore(const std::string& folder, const std::string& database, const std::string& table);
    // The log entry at a place was made or changed (a post, a deletion).
    void EntryChanged(std::size_t place);
    // Entries left the log or changed all at once (taken back, accepted, applied): the journal
    // is written anew, or goes with an empty log.
    void LogChanged();
    // An apply begins: what the opening restored is told no more, unless the journal failed.
    void ApplyBegins();
    // An apply has been reconciled: the journal keeps what is left pending.
    void ApplyEnded() { LogChanged(); }
    // Removes the journal with the pending changes (the view is opened anew): nothing of it is
    // restored later.
    void Drop();
    // The table closes: the journal stays on disk, for the next opening to restore.
    void Close() noexcept;

    // What the journal has to tell: what the opening restored or could not, or why the changes
    // cannot be kept on disk; empty when nothing.
    const std::string& Notice() const noexcept { return notice_; }

private:
    // Lays the entries read onto the rows and tells how it went.
    void LayOnto(TChangeJournal::TRead& read);
    // Writes the entries that were not laid on beside the journal, and says so.
    void ReportConflicts(const std::vector<TChangeJournal::TEntry>& conflicts);
    // Moves an unreadable journal aside, untouched, and says why.
    void SetAside(const std::string& fault);
    // Keeps no journal from now on, and says why.
    void GiveUp(std::string notice);
    // What a write of the journal came to: why it failed, or empty.
    void Wrote(const std::string& why);

    TTableEngine& engine_;
    std::unique_ptr<TChangeJournal> journal_;
    std::string notice_;
    bool failed_ = false; // the notice says why the journal could not be written
};

} // namespace sorvanto
