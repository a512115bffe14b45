#pragma once

#include "Beside.h"
#include "Connection.h"
#include "DataSet.h"
#include "JournalKeeper.h"
#include "Progress.h"
#include "Provider.h"
#include "Resolver.h"
#include "SQLDataSet.h"
#include "TableEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace sorvanto {

enum class TReconcileAction { raSkip, raAbort, raMerge, raCorrect, raCancel, raRefresh };
class TSimpleDataSet;
// Rows as the database holds them after an apply, by the id of the row they replace.
using TDatabaseRows = std::vector<std::pair<TRowId, std::vector<std::optional<TValue>>>>;
using TReconcileErrorEvent = std::function<void(TSimpleDataSet& dataSet, EReconcileError& error,
                                                TUpdateKind updateKind, TReconcileAction& action)>;

// A cached table dataset: all rows of one table in memory with a change log. It owns its
// connection ("InternalConnection"), its inner command ("InternalDataSet") and its inner
// provider ("InternalProvider").
class TSimpleDataSet : public TDataSet {
public:
    explicit TSimpleDataSet(std::string name = {});
    ~TSimpleDataSet() override;

    TSQLConnection& Connection() noexcept { return *connection_; }
    TSQLDataSet& DataSet() noexcept { return *command_; }
    TDataSetProvider& Provider() noexcept { return *provider_; }

    int PacketRecords = -1;
    bool ReadOnly = false;

    int ChangeCount() const noexcept { return Active() ? engine_.ChangeCount() : 0; }
    // Pending changes that the last apply sent and the database refused.
    int RefusedCount() const noexcept { return Active() ? engine_.RefusedCount() : 0; }
    // Pending changes whose commit answer was lost: the next apply reads the rows to see whether
    // they took effect, before it sends anything.
    int UnconfirmedCount() const noexcept { return Active() ? engine_.UnconfirmedCount() : 0; }
    bool WindowRecordPending(int windowRow) const override;
    std::string WindowRecordRefusal(int windowRow) const override;
    // Why the database refused the current record's change; empty when it did not.
    std::string CurrentRefusal() const;
    // What went wrong with it, where that reason is a fixed text that does not say; else empty.
    std::string CurrentRefusalDetail() const;
    std::string WindowRecordRefusedStatement(int windowRow) const override;
    std::string FieldNotEditable(const TField& field) const override;
    bool ReadingLook(TReadingLook& look) const override;
    // Told how far the reading of an opening or a refresh and the sending of an apply have come;
    // may stop them (see TProgressEvent). Called on the thread that does the work, which is not
    // the thread that asked for it: it must not reach the window.
    TProgressEvent OnProgress;
    bool CanModify() const override { return Active() && !ReadOnly; }
    int RecordCount() const override { return Active() ? engine_.ViewCount() : 0; }
    int RecNo() const override;
    void SetRecNo(int value) override;
    bool IsSequenced() const override { return true; }
    bool RecordValue(int recNo, const TField& field, TValue& value) const override;
    // The change state of the current record.
    TUpdateStatus UpdateStatus() const;

    // Sends the pending changes to the table in one transaction; a change the database refuses
    // stays pending. Returns the number of changes that failed. MaxErrors -1: no limit.
    int ApplyUpdates(int MaxErrors);
    TReconcileErrorEvent OnReconcileError;

    // Accepts every pending change into the rows and empties the change log.
    void MergeChangeLog();

    // Takes back the current record's unsent change, browsing: a modified record gets the values
    // it had when read, an inserted one goes. Nothing reaches the database. False when the record
    // has no change.
    bool RevertRecord();
    // The unsent deletions, by log position, each with its row's key as "NAME = value".
    std::vector<std::pair<std::size_t, std::string>> PendingDeletions() const;
    // Takes back an unsent deletion: the row comes back, current, as it was read.
    void RestoreDeletion(std::size_t change);
    // The current record's row as the database holds it now, read by its key (as read, for a
    // record changed since): nothing when the database has no such row.
    TKeyedRow DatabaseRecord();

    // The folder where the pending changes are kept on disk while they wait (see
    // TChangeJournal); empty keeps none. Read at the opening, which lays the changes a journal
    // left there onto the rows read.
    std::string JournalFolder;
    // What the journal has to tell: what the opening restored or could not, or why the changes
    // cannot be kept on disk; empty when nothing. An apply clears what the opening told.
    const std::string& JournalNotice() const noexcept { return journal_.Notice(); }
    // Drops the journal with the pending changes (the view is opened anew): nothing of it is
    // restored later.
    void DropJournal();

    // For update resolution: the table engine holding the rows and the change log.
    TTableEngine& Engine() noexcept { return engine_; }
    const TTableEngine& Engine() const noexcept { return engine_; }
    // Re-reads the record window and tells the data sources.
    void RefreshWindow() { Resync(); }
    void NotifyReconcileError(std::intptr_t info) { SendEvent(TDataEvent::deReconcileError, info); }

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool GetFirst(TRecordPos& pos) override;
    bool GetLast(TRecordPos& pos) override;
    bool GetNext(TRecordPos from, TRecordPos& pos) override;
    bool GetPrior(TRecordPos from, TRecordPos& pos) override;
    TValue GetRecordValue(TRecordPos pos, int field) const override;
    TRecordPos InternalPost(TRecordPos current, bool inserting, bool append) override;
    bool InternalDelete(TRecordPos pos, TRecordPos& next) override;
    void InternalEdit(TRecordPos pos) override;
    bool InternalRefresh(TRecordPos current, TRecordPos& pos) override;
    void CheckFieldValue(const TField& field, TValue& value) override;

private:
    // Asks the provider for rows; its failure is raised again with the message trimmed.
    std::optional<TDataPacket> Fetch(int count, bool withMetadata, bool reset, int& written);
    void Reconcile(const TChangeSet& changes,
                   const std::optional<std::vector<TUpdateErrorRecord>>& errors, std::size_t tried,
                   const TDatabaseRows& databaseRows, const std::vector<int>& unconfirmed);

    std::unique_ptr<TSQLConnection> connection_;
    std::unique_ptr<TSQLDataSet> command_;
    std::unique_ptr<TDataSetProvider> provider_;
    TTableEngine engine_;
    bool allFetched_ = false;
    // What the table writes of its own, read at the first apply after the opening.
    std::optional<TTableOwnValues> ownValues_;
    // The transaction whose commit answer was lost, while changes await confirmation.
    std::optional<TLostCommit> lostCommit_;
    // Rows applied in a transaction that committed, whose values as the table wrote them could
    // not be read back because the link went: read at the next apply.
    std::vector<TRowId> notReadBack_;
    // Reads those rows now, as far as the link allows.
    void ReadLeftOverRows();
    // The change of the current record; null when it has none (or a record is being inserted).
    const TChange* CurrentChange() const;
    // What one apply's sending came to.
    struct TSent {
        std::optional<std::vector<TUpdateErrorRecord>> errors;
        int errorCount = 0;
        std::size_t tried = 0; // changes tried, in order
        std::vector<TReadBackRow> readBack;
        std::vector<int> unconfirmed;
        std::vector<int> notReadBack;
    };
    // Sends the changes in one transaction (on the thread beside the window).
    TSent Send(const TChangeSet& changes, int maxErrors);
    // Runs a call of the connection on its worker, beside the asking thread (see TWorker); a
    // stop makes it fail with EOperationCancelled and the message `cancelled`.
    template <typename F> auto Beside(TWorkKind kind, const char* cancelled, F&& call);
    // A call runs beside (checked in debug builds).
    std::atomic<bool> callWaiting_{false};
    void ForgetInterrupt() noexcept;
    // The provider tells the rows read so far; an opening also keeps a look at the first ones.
    void ReportRows(bool withLook);
    static constexpr std::size_t kLookRows = 64;
    void UpdateLook(std::int64_t rows, const TRowStore& written);
    void ForgetLook() noexcept;
    mutable std::mutex lookLock_;
    std::optional<TReadingLook> look_;
    // Declared after the engine, whose log it keeps on disk.
    TJournalKeeper journal_{engine_};
};

// The message less trailing blanks, control characters and full stops.
std::string TrimProviderMessage(const std::string& message);

} // namespace sorvanto
