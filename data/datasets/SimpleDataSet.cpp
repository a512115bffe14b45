#include "SimpleDataSet.h"

#include "Beside.h"
#include "CharacterSets.h"
#include "DrivePaths.h"

#include "Errors.h"
#include "ParamList.h"
#include "ScopeExit.h"
#include "UserInterface.h"

#include <algorithm>
#include <cassert>
#include <sstream>

namespace sorvanto {

std::string TrimProviderMessage(const std::string& message) {
    std::size_t end = message.size();
    while (end > 0 &&
           (static_cast<unsigned char>(message[end - 1]) <= 32 || message[end - 1] == '.'))
        --end;
    return message.substr(0, end);
}

TSimpleDataSet::TSimpleDataSet(std::string name)
    : TDataSet(std::move(name)),
      connection_(std::make_unique<TSQLConnection>("InternalConnection")),
      command_(std::make_unique<TSQLDataSet>("InternalDataSet")),
      provider_(std::make_unique<TDataSetProvider>("InternalProvider")) {
    command_->SetSQLConnection(connection_.get());
    provider_->DataSet = command_.get();
}

TSimpleDataSet::~TSimpleDataSet() {
    CloseForDestruction();
    command_.reset();
    connection_.reset();
}

namespace {
// Runs a provider call; its failure is raised again with the message trimmed, keeping its class
// and everything else it carries.
template <typename F> auto TrimmingFailures(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (Exception& error) {
        error.SetMessage(TrimProviderMessage(error.Message()));
        throw;
    }
}
} // namespace

namespace {
constexpr const char* kReadingCancelled = "読み込みを取り消しました";
constexpr const char* kApplyCancelled =
    "更新を取り消しました。変更はすべて未送信のまま残っています";
} // namespace

template <typename F> auto TSimpleDataSet::Beside(TWorkKind kind, const char* cancelled, F&& call) {
    // One call at a time on a dataset: while one waits for the database, nothing may call the
    // dataset again (the window that waits takes no input meanwhile).
    assert(!callWaiting_ && "a call of the dataset came while one of its calls waits");
    const bool outer = callWaiting_.exchange(true);
    TScopeExit waited([this, outer] { callWaiting_ = outer; });
    return connection_->Worker().Call(
        kind,
        [&] {
            TScopeExit forget([this] { ForgetInterrupt(); });
            try {
                return call();
            } catch (const EOperationCancelled&) {
                throw;
            } catch (...) {
                if (!BesideStopRequested())
                    throw;
                // The call the stop interrupted fails with the engine's cancellation: the
                // operator's stop is what happened.
                throw EOperationCancelled(ComponentMessage(Name(), cancelled));
            }
        },
        [this] { connection_->Interrupt(); });
}

void TSimpleDataSet::ForgetInterrupt() noexcept {
    if (!BesideStopRequested())
        return;
    BesideAwaitInterrupt();
    connection_->ClearInterrupt();
}

std::optional<TDataPacket> TSimpleDataSet::Fetch(int count, bool withMetadata, bool reset,
                                                 int& written) {
    std::optional<TDataPacket> packet;
    // A closed connection attaches first.
    const TWorkKind kind =
        connection_->Connected() ? TWorkKind::wkReading : TWorkKind::wkConnecting;
    Beside(kind, kReadingCancelled, [&] {
        TrimmingFailures(
            [&] { written = provider_->GetRecords(count, withMetadata, reset, packet); });
    });
    return packet;
}

int TSimpleDataSet::ApplyUpdates(int MaxErrors) {
    CheckBrowseMode(); // raises the closed-dataset error when closed
    journal_.ApplyBegins();
    if (ChangeCount() == 0) {
        if (!notReadBack_.empty())
            ReadLeftOverRows();
        return 0;
    }
    // The changes read their values from the rows as they are sent: nothing changes the rows
    // until the apply is reconciled.
    const TChangeSet changes(engine_);
    TSent sent = Beside(TWorkKind::wkApplying, kApplyCancelled,
                        [&] { return TrimmingFailures([&] { return Send(changes, MaxErrors); }); });
    std::vector<TRowId> unread;
    for (int record : sent.notReadBack)
        if (TRowId row = engine_.Changes().at(static_cast<std::size_t>(record)).newRow;
            row != kNoRow)
            unread.push_back(row);
    // The rows read back replace the rows the applied changes left in the view.
    TDatabaseRows databaseRows;
    for (TReadBackRow& row : sent.readBack) {
        TRowId id = engine_.Changes().at(static_cast<std::size_t>(row.recordNumber)).newRow;
        if (id != kNoRow)
            databaseRows.emplace_back(id, std::move(row.values));
    }
    Reconcile(changes, sent.errors, sent.tried, databaseRows, sent.unconfirmed);
    journal_.ApplyEnded();
    // Rows left unread by an earlier apply are read now, while the link holds.
    if (!notReadBack_.empty() && unread.empty() && !lostCommit_)
        ReadLeftOverRows();
    notReadBack_.insert(notReadBack_.end(), unread.begin(), unread.end());
    return sent.errorCount;
}

TSimpleDataSet::TSent TSimpleDataSet::Send(const TChangeSet& changes, int maxErrors) {
    TSent sent;
    TSQLResolver resolver(*connection_, command_->CommandText());
    resolver.UseOwnValues(ownValues_);
    const auto total = static_cast<std::int64_t>(changes.Count());
    resolver.ReportProgress([this, total](std::size_t count) {
        const auto done = static_cast<std::int64_t>(count);
        if (!BesideReport(done, total) ||
            (OnProgress && !OnProgress(TProgressKind::pkApplying, done, total)))
            throw EOperationCancelled(ComponentMessage(Name(), kApplyCancelled));
    });
    sent.errors = resolver.Resolve(changes, maxErrors, sent.errorCount,
                                   lostCommit_ ? &*lostCommit_ : nullptr);
    sent.tried = resolver.TriedCount();
    sent.readBack = std::move(resolver.ReadBack());
    sent.unconfirmed = resolver.Unconfirmed();
    lostCommit_ = resolver.LostCommit();
    sent.notReadBack = resolver.NotReadBack();
    return sent;
}

void TSimpleDataSet::ReadLeftOverRows() {
    const std::vector<TFieldDef>& fields = engine_.Defs();
    const std::vector<std::size_t> keyFields = TSQLResolver::KeyFields(fields);
    std::vector<std::vector<TValue>> keys;
    for (TRowId row : notReadBack_) {
        std::vector<TValue> key;
        for (std::size_t k : keyFields)
            key.push_back(engine_.RowValue(row, static_cast<int>(k)));
        keys.push_back(std::move(key));
    }
    std::vector<TKeyedRow> rows;
    try {
        rows = Beside(TWorkKind::wkApplying, kApplyCancelled, [&] {
            TSQLResolver resolver(*connection_, command_->CommandText());
            return resolver.ReadRows(fields, keys);
        });
    } catch (...) {
        // Still out of reach: they are read at a later apply, or by a refresh.
        LogCaughtFailure("reading the rows an earlier apply could not read back");
        return;
    }
    TDatabaseRows databaseRows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i])
            databaseRows.emplace_back(notReadBack_[i], std::move(*rows[i]));
    notReadBack_.clear();
    engine_.TakeRowValues(databaseRows);
    Resync();
}

void TSimpleDataSet::Reconcile(const TChangeSet& changes,
                               const std::optional<std::vector<TUpdateErrorRecord>>& errors,
                               std::size_t tried, const TDatabaseRows& databaseRows,
                               const std::vector<int>& unconfirmed) {
    // The refusals of this apply replace those of the last one.
    std::vector<TTableEngine::TRefusal> refusals;
    if (!errors && tried >= changes.Count() && unconfirmed.empty()) {
        engine_.AcceptAll();
        engine_.TakeRowValues(databaseRows);
        Resync();
        return;
    }
    // Changes after the last one tried never reached the database: they stay pending as they
    // are, without an error of their own.
    std::vector<int> failed;
    for (std::size_t i = tried; i < changes.Count(); ++i)
        failed.push_back(static_cast<int>(i));
    if (!errors) {
        engine_.SetRefusals(refusals);
        engine_.Reconcile(failed, unconfirmed);
        engine_.TakeRowValues(databaseRows);
        Resync();
        return;
    }
    for (const TUpdateErrorRecord& record : *errors) {
        const TChange& change = changes[static_cast<std::size_t>(record.recordNumber)];
        TReconcileAction action =
            record.response == 1 ? TReconcileAction::raSkip : TReconcileAction::raAbort;
        EReconcileError error(record.message, record.context, record.errorCode,
                              record.previousErrorCode);
        SendEvent(TDataEvent::deReconcileError, reinterpret_cast<std::intptr_t>(&error));
        if (OnReconcileError) {
            try {
                OnReconcileError(*this, error, change.kind, action);
            } catch (...) {
                // Whatever the handler threw, the changes still have to be reconciled.
                ShowCaughtFailure();
                action = TReconcileAction::raAbort;
            }
        }
        // Whatever the action, a change that failed stays pending exactly as it was.
        failed.push_back(record.recordNumber);
        refusals.push_back({record.recordNumber, error.Message(), record.statement, record.detail});
    }
    engine_.SetRefusals(refusals);
    engine_.Reconcile(failed, unconfirmed);
    engine_.TakeRowValues(databaseRows);
    Resync();
}

void TSimpleDataSet::InternalOpen() {
    if (provider_->DataSet == nullptr)
        throw EDatabaseError("プロバイダの循環参照は許されません");
    int written = 0;
    ReportRows(true);
    TScopeExit stopReporting([this] {
        provider_->OnRows = nullptr;
        ForgetLook();
    });
    std::optional<TDataPacket> packet = Fetch(PacketRecords, true, false, written);
    if (!packet)
        DatabaseError("データプロバイダ/パケットがありません");
    allFetched_ = written != PacketRecords;
    std::vector<TFieldDef> defs = packet->fieldDefs;
    engine_.Load(std::move(packet->rows));
    CreateFields(defs);
    // Named by the database file the view was read from, a drive path as it maps.
    journal_.Restore(JournalFolder, MapDatabasePath(connection_->Params().ValueOfName("Database")),
                     command_->CommandText());
}

void TSimpleDataSet::DropJournal() {
    journal_.Drop();
}

void TSimpleDataSet::ReportRows(bool withLook) {
    provider_->OnRows = [this, withLook](std::int64_t rows, const TRowStore& written) {
        BesideKind(TWorkKind::wkReading);
        if (withLook)
            UpdateLook(rows, written);
        if (!BesideReport(rows, 0) ||
            (OnProgress && !OnProgress(TProgressKind::pkReading, rows, 0)))
            throw EOperationCancelled(ComponentMessage(Name(), kReadingCancelled));
    };
}

void TSimpleDataSet::UpdateLook(std::int64_t rows, const TRowStore& written) {
    std::lock_guard guard(lookLock_);
    if (!look_) {
        look_.emplace();
        look_->defs = written.Defs();
    }
    look_->count = rows;
    const std::size_t wanted = std::min<std::size_t>(kLookRows, written.RowCount());
    while (look_->rows.size() < wanted) {
        std::vector<TValue> values;
        written.Values(static_cast<TRowId>(look_->rows.size()), values);
        look_->rows.push_back(std::move(values));
    }
}

void TSimpleDataSet::ForgetLook() noexcept {
    std::lock_guard guard(lookLock_);
    look_.reset();
}

bool TSimpleDataSet::ReadingLook(TReadingLook& look) const {
    std::lock_guard guard(lookLock_);
    if (!look_)
        return false;
    look = *look_;
    return true;
}

void TSimpleDataSet::InternalClose() {
    if (!Destroying())
        provider_->Reset();
    engine_.Clear();
    // The journal stays on disk: closing drops nothing that was not sent.
    journal_.Close();
    ownValues_.reset();
    lostCommit_.reset();
    notReadBack_.clear();
}

bool TSimpleDataSet::GetFirst(TRecordPos& pos) {
    pos = 0;
    return engine_.ViewCount() > 0;
}

bool TSimpleDataSet::GetLast(TRecordPos& pos) {
    pos = engine_.ViewCount() - 1;
    return engine_.ViewCount() > 0;
}

bool TSimpleDataSet::GetNext(TRecordPos from, TRecordPos& pos) {
    if (from < 0 || from + 1 >= engine_.ViewCount())
        return false;
    pos = from + 1;
    return true;
}

bool TSimpleDataSet::GetPrior(TRecordPos from, TRecordPos& pos) {
    if (from <= 0)
        return false;
    pos = from - 1;
    return true;
}

TValue TSimpleDataSet::GetRecordValue(TRecordPos pos, int field) const {
    if (pos < 0 || pos >= engine_.ViewCount())
        return {};
    return engine_.Value(static_cast<int>(pos), field);
}

int TSimpleDataSet::RecNo() const {
    if (State() == TDataSetState::dsInsert)
        return -1;
    TRecordPos pos;
    if (!CurrentPos(pos))
        return 0;
    return static_cast<int>(pos) + 1;
}

void TSimpleDataSet::SetRecNo(int value) {
    if (value == RecNo())
        return;
    CheckBrowseMode();
    if (engine_.ViewCount() == 0)
        return;
    int pos = std::clamp(value, 1, engine_.ViewCount()) - 1;
    MoveTo(pos, BufferCount() / 2);
}

bool TSimpleDataSet::RecordValue(int recNo, const TField& field, TValue& value) const {
    if (!Active() || recNo < 1 || recNo > engine_.ViewCount() || &field.DataSet() != this)
        return false;
    value = engine_.Value(recNo - 1, field.Index());
    return true;
}

TUpdateStatus TSimpleDataSet::UpdateStatus() const {
    TRecordPos pos;
    if (!Active() || State() == TDataSetState::dsInsert || !CurrentPos(pos) || pos < 0)
        return State() == TDataSetState::dsInsert ? TUpdateStatus::usInserted
                                                  : TUpdateStatus::usUnmodified;
    return engine_.Status(static_cast<int>(pos));
}

bool TSimpleDataSet::WindowRecordPending(int windowRow) const {
    TRecordPos pos;
    return Active() && WindowPos(windowRow, pos) && engine_.ChangeAt(static_cast<int>(pos));
}

std::string TSimpleDataSet::WindowRecordRefusal(int windowRow) const {
    TRecordPos pos;
    if (!Active() || !WindowPos(windowRow, pos))
        return {};
    const TChange* change = engine_.ChangeAt(static_cast<int>(pos));
    return change ? change->refusal : std::string();
}

const TChange* TSimpleDataSet::CurrentChange() const {
    TRecordPos pos;
    if (!Active() || State() == TDataSetState::dsInsert || !CurrentPos(pos))
        return nullptr;
    return engine_.ChangeAt(static_cast<int>(pos));
}

std::string TSimpleDataSet::CurrentRefusal() const {
    const TChange* change = CurrentChange();
    return change ? change->refusal : std::string();
}

std::string TSimpleDataSet::CurrentRefusalDetail() const {
    const TChange* change = CurrentChange();
    return change ? change->refusalDetail : std::string();
}

std::string TSimpleDataSet::WindowRecordRefusedStatement(int windowRow) const {
    TRecordPos pos;
    if (!Active() || !WindowPos(windowRow, pos))
        return {};
    const TChange* change = engine_.ChangeAt(static_cast<int>(pos));
    return change ? change->refusedStatement : std::string();
}

namespace {
constexpr const char* kAwaitingConfirmation =
    "この行の変更は送信の結果を確かめているところです。次の送信で確かめるまで、この行は変更も"
    "削除もできません";

// Whether the change of the row at the position awaits confirmation after a lost commit answer.
bool AwaitsConfirmation(const TTableEngine& engine, TDataSet::TRecordPos pos) {
    if (pos < 0 || pos >= engine.ViewCount())
        return false;
    const TChange* change = engine.ChangeAt(static_cast<int>(pos));
    return change && change->unconfirmed;
}
} // namespace

void TSimpleDataSet::InternalEdit(TRecordPos pos) {
    if (AwaitsConfirmation(engine_, pos))
        throw EDatabaseError(kAwaitingConfirmation);
}

std::string TSimpleDataSet::FieldNotEditable(const TField& field) const {
    TRecordPos pos;
    if (!Active() || !CurrentPos(pos) || pos < 0 || pos >= engine_.ViewCount())
        return {};
    if (AwaitsConfirmation(engine_, pos))
        return kAwaitingConfirmation;
    if (!engine_.WireText(static_cast<int>(pos), field.Index()))
        return {};
    const TCharSet* set = CharSetById(field.Def().CharSet);
    return "項目 '" + field.DisplayName() + "' の値は文字セット " +
           std::string(set ? set->name : "UTF8") +
           " の文字として読めないため、変更できません (データベースの値はそのまま残ります)";
}

TDataSet::TRecordPos TSimpleDataSet::InternalPost(TRecordPos current, bool inserting, bool append) {
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        if (field.Required() && !field.ReadOnly() && field.FieldKind() == TFieldKind::fkData &&
            IsNull(EditBuffer()[static_cast<std::size_t>(i)])) {
            SendEvent(TDataEvent::deFocusControl, reinterpret_cast<std::intptr_t>(&field));
            throw EDatabaseError("項目 '" + field.DisplayName() + "' の値が必要です");
        }
    }
    if (inserting) {
        int position =
            (append || current == kNewRecord) ? engine_.ViewCount() : static_cast<int>(current);
        journal_.EntryChanged(engine_.InsertRow(position, EditBuffer(), EditWritten()));
        return position;
    }
    if (std::size_t place =
            engine_.ModifyRow(static_cast<int>(current), EditBuffer(), EditWritten());
        place != kNotLogged)
        journal_.EntryChanged(place);
    return current;
}

bool TSimpleDataSet::InternalDelete(TRecordPos pos, TRecordPos& next) {
    if (AwaitsConfirmation(engine_, pos))
        throw EDatabaseError(kAwaitingConfirmation);
    // An insertion deleted leaves the log: the journal is written anew.
    if (const std::size_t place = engine_.DeleteRow(static_cast<int>(pos)); place != kNotLogged)
        journal_.EntryChanged(place);
    else
        journal_.LogChanged();
    if (engine_.ViewCount() == 0)
        return false;
    next = std::min<TRecordPos>(pos, engine_.ViewCount() - 1);
    return true;
}

bool TSimpleDataSet::InternalRefresh(TRecordPos current, TRecordPos& pos) {
    if (engine_.ChangeCount() > 0)
        DatabaseError("最新のデータを取得する前に変更データを更新しなければなりません。");
    int count = allFetched_ ? -1 : engine_.ViewCount();
    ownValues_.reset();   // a refresh also takes in triggers and defaults added meanwhile
    notReadBack_.clear(); // every row is read anew
    int written = 0;
    ReportRows(false);
    TScopeExit stopReporting([this] { provider_->OnRows = nullptr; });
    std::optional<TDataPacket> packet = Fetch(count, false, true, written);
    if (!packet)
        DatabaseError("データプロバイダ/パケットがありません");
    // The fields were made for the columns as they were at the opening: rows of another shape
    // cannot be held under them.
    const std::vector<TFieldDef>& now = packet->rows.Defs();
    bool sameColumns = static_cast<int>(now.size()) == FieldCount();
    for (int i = 0; sameColumns && i < FieldCount(); ++i) {
        const TFieldDef& was = Fields(i).Def();
        const TFieldDef& is = now[static_cast<std::size_t>(i)];
        sameColumns = SameText(was.Name, is.Name) && was.DataType == is.DataType &&
                      was.Size == is.Size && was.Precision == is.Precision;
    }
    if (!sameColumns)
        DatabaseError("テーブルの列がデータベースで変更されました。テーブルを開き直してください");
    allFetched_ = written != count;
    engine_.Load(std::move(packet->rows));
    if (engine_.ViewCount() == 0)
        return false;
    pos = std::min<TRecordPos>(current, engine_.ViewCount() - 1);
    return true;
}

void TSimpleDataSet::CheckFieldValue(const TField& field, TValue& value) {
    value = engine_.CheckValue(field.Index(), value);
}

namespace {
// A key value as the operator reads it beside its column's name.
std::string KeyText(const TValue& value) {
    if (IsNull(value))
        return "NULL";
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&value))
        return "'" + *text + "'";
    if (const auto* real = std::get_if<double>(&value)) {
        std::ostringstream out;
        out << *real;
        return out.str();
    }
    return "(...)";
}
} // namespace

bool TSimpleDataSet::RevertRecord() {
    CheckBrowseMode();
    TRecordPos pos;
    if (!CurrentPos(pos) || pos < 0 || pos >= engine_.ViewCount())
        return false;
    if (AwaitsConfirmation(engine_, pos))
        throw EDatabaseError(kAwaitingConfirmation);
    if (!engine_.RevertRow(static_cast<int>(pos)))
        return false;
    journal_.LogChanged();
    const int count = engine_.ViewCount();
    ResyncAroundOrEmpty(count > 0, std::min<TRecordPos>(pos, count - 1), ActiveRecord());
    return true;
}

std::vector<std::pair<std::size_t, std::string>> TSimpleDataSet::PendingDeletions() const {
    std::vector<std::pair<std::size_t, std::string>> deletions;
    if (!Active())
        return deletions;
    const std::vector<TFieldDef>& fields = engine_.Defs();
    const std::vector<std::size_t> keyFields = TSQLResolver::KeyFields(fields);
    const std::vector<TChange>& changes = engine_.Changes();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].kind != TUpdateKind::ukDelete)
            continue;
        std::string key;
        for (std::size_t k : keyFields) {
            const TValue value = engine_.RowValue(changes[i].oldRow, static_cast<int>(k));
            key += (key.empty() ? "" : ", ") + fields[k].Name + " = " + KeyText(value);
        }
        deletions.emplace_back(i, key);
    }
    return deletions;
}

void TSimpleDataSet::RestoreDeletion(std::size_t change) {
    CheckBrowseMode();
    const int position = engine_.RestoreDeletion(change);
    journal_.LogChanged();
    MoveTo(position, ActiveRecord());
}

TKeyedRow TSimpleDataSet::DatabaseRecord() {
    CheckBrowseMode();
    TRecordPos pos;
    if (!CurrentPos(pos) || pos < 0 || pos >= engine_.ViewCount())
        return std::nullopt;
    const std::vector<TFieldDef>& fields = engine_.Defs();
    const std::vector<std::size_t> keyFields = TSQLResolver::KeyFields(fields);
    // A modified row is found by its key as read.
    const TChange* change = engine_.ChangeAt(static_cast<int>(pos));
    std::vector<TValue> key;
    for (std::size_t k : keyFields)
        key.push_back(change && change->kind == TUpdateKind::ukModify
                          ? engine_.RowValue(change->oldRow, static_cast<int>(k))
                          : engine_.Value(static_cast<int>(pos), static_cast<int>(k)));
    std::vector<TKeyedRow> rows = Beside(TWorkKind::wkReading, kReadingCancelled, [&] {
        TSQLResolver resolver(*connection_, command_->CommandText());
        return resolver.ReadRows(fields, {key});
    });
    return rows.empty() ? std::nullopt : std::move(rows.front());
}

void TSimpleDataSet::MergeChangeLog() {
    CheckBrowseMode();
    engine_.AcceptAll();
    journal_.LogChanged();
    Resync();
}

} // namespace sorvanto
