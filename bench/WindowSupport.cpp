#include "WindowSupport.h"

#include <QByteArray>
#include <QtGlobal>

#include <fstream>

namespace sorvanto::bench {

namespace fs = std::filesystem;

ProgramDrives::ProgramDrives(const std::string& database) : root_(folder_.Path()) {
    fs::create_directories(root_ / "c/DOCUMENT");
    fs::create_directories(root_ / "c/firebird");
    fs::create_symlink(fs::absolute(database), root_ / "c/firebird/document.fdb");
    std::ofstream(root_ / "c/DOCUMENT/Connection.ini", std::ios::binary)
        << "[FBDOCUMENTCONNECTION]\r\nDriverName=Firebird\r\nDatabase=c:\\firebird\\"
           "document.fdb\r\nUser_Name=sysdba\r\nPassword=masterkey\r\n";
    qputenv("SORVANTO_DRIVES", QByteArray::fromStdString(root_.string()));
    // The journals of what a run leaves unsent go with the run.
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString((root_ / "state").string()));
}

ProgramDrives::~ProgramDrives() {
    qunsetenv("SORVANTO_DRIVES");
    qunsetenv("XDG_STATE_HOME");
}

} // namespace sorvanto::bench
