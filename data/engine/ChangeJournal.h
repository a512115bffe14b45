#pragma once

#include "TableEngine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvanto {

// The pending changes of one table, kept on disk while they wait to be sent, so that neither an
// exit nor a crash nor a power cut loses them. The file lives in a folder of the user's own, one
// file per database and table; the program reads it back at the next opening of the table.
//
// The file: a 16-byte mark ("SORVANTO JOURNAL"), then records, each a 32-bit length, the CRC-32 of
// what follows and that many bytes (little-endian throughout). The first record describes the
// file: its version (1), the table and the fields (name, kind, size). Each later record is one
// entry of the change log as it stands: its place in the log, its kind, its old values (a
// modification, a deletion), its given fields and their new values (a modification, an
// insertion). A later record for a place replaces the earlier one; a record for the next place
// adds an entry. Whenever an entry leaves the log the file is written anew: a new file, flushed
// to the disk, renamed over the old one. A last record cut short reads as absent.
class TChangeJournal {
public:
    // The journal of a table of a database, in a folder (see StateFolder).
    TChangeJournal(std::string folder, const std::string& database, const std::string& table);
    ~TChangeJournal();
    TChangeJournal(const TChangeJournal&) = delete;
    TChangeJournal& operator=(const TChangeJournal&) = delete;

    // $XDG_STATE_HOME/sorvanto, or ~/.local/state/sorvanto; empty when neither can be told.
    static std::string StateFolder();
    // Makes the folder, mode 0700, if it is missing, and checks that it is the user's own: a real
    // folder, not a link, owned by the user, open to no one else. Returns why it cannot be used;
    // empty when it can.
    static std::string CheckFolder(const std::string& folder);

    const std::string& Path() const noexcept { return path_; }

    // Takes the journal for this object alone while it lives (a lock beside the file), so that
    // two windows on one table never write one journal. Returns why it could not; empty when it
    // did.
    std::string Claim();

    // One entry as the journal holds it.
    struct TEntry {
        TUpdateKind kind = TUpdateKind::ukModify;
        std::vector<TValue> oldValues; // modification, deletion
        TFieldMask given;              // modification, insertion
        std::vector<TValue> newValues; // every field; those not given are null
    };
    // What reading the journal came to.
    struct TRead {
        bool found = false;          // a file was there
        std::vector<TEntry> entries; // read, when it could be
        std::string fault;           // why it could not be read; empty when it could
    };
    // Reads the journal for a table of these fields.
    TRead Read(const std::vector<TFieldDef>& defs) const;
    // Moves an unreadable journal aside in its folder, untouched; returns the new name.
    std::string SetAside() const;

    // Puts the log entry at a place into the journal, durably; the place is the entry's in the
    // log, at most one past the last. Returns why it could not; empty when it did.
    std::string Put(const TTableEngine& engine, std::size_t place);
    // Writes the whole log anew, durably; with an empty log the journal goes. Returns why it
    // could not; empty when it did.
    std::string Rewrite(const TTableEngine& engine);
    // Removes the journal. Returns why it could not; empty when it did (or there was none).
    std::string Remove();

    // Lays the entries onto the rows just read: a modification or a deletion onto the row that
    // holds all its old values, an insertion at the end. Entries whose row is not there as it was
    // are returned.
    static std::vector<TEntry> LayOnto(TTableEngine& engine, const std::vector<TEntry>& entries);
    // Writes entries that could not be laid onto the rows, as tab-separated text, to a new file
    // beside the journal; returns its name, or throws with the reason.
    std::string WriteConflicts(const std::vector<TFieldDef>& defs,
                               const std::vector<TEntry>& entries) const;

private:
    std::string folder_;
    std::string path_;
    std::string table_;
    int fd_ = -1;             // open for appending while the file is the one last written
    int lock_ = -1;           // the claim
    std::size_t entries_ = 0; // entries the file holds
    void CloseFile() noexcept;
};

} // namespace sorvanto
