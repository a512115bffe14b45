#pragma once

// What the operator is told beside a failure, in their words: where the start-up looked for its
// database and profile, and what a failure of the client library meant for a logon or a table.

#include "Errors.h"

#include <QString>

#include <string>

namespace sorvanto {

// The two Windows paths the window names: the profile file that Logon reads, and the database
// that the MEMO view's connection opens while the window loads.
inline constexpr const char* kProfileFile = "C:\\DOCUMENT\\Connection.ini";
inline constexpr const char* kStoredDatabase = "c:\\firebird\\document.fdb";

// The lines the fatal failure box shows after the failure when the start-up failed: the
// database it tried and the profile Logon reads, each mapped to its real path and said to be
// there or not; the drives folder; what the database must hold; how to make the demo.
QString StartupGuidance();

// What the operator was doing when the database failed.
struct TDatabaseAct {
    enum Kind { Logon, OpenTable };
    Kind kind = Logon;
    std::string table;    // OpenTable: the table being opened
    std::string database; // the connection's Database value
    std::string userName; // the connection's User_Name value
};

// One Japanese line that says what failed, for a failure whose text is the client library's
// (a driver error with an engine code); empty for any other failure.
QString ExplanationOf(const std::exception& error, const TDatabaseAct& act);

// Puts ExplanationOf's line before the failure's message, on a line of its own; the failure keeps
// its class and fields, the client library's text follows for the administrator.
void Explain(Exception& error, const TDatabaseAct& act);

} // namespace sorvanto
