#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef SORVANTO_VERSION
#error "SORVANTO_VERSION is set by the build from the project's version"
#endif

extern char** environ;

namespace sorvanto {

namespace {
// After the options: where the program reads its profile, how it maps Windows paths, and the
// environment it heeds. The manual page (app/man/sorvanto.1.in) says the same.
constexpr const char* kHelpDetails = R"(
Files:
  The connection profile is read from C:\DOCUMENT\Connection.ini, which maps to
  $SORVANTO_DRIVES/c/DOCUMENT/Connection.ini (see Windows paths), section
  [FBDOCUMENTCONNECTION]. It is read only when it is a regular file of at most 1 MiB.
  Its Database names the database: a Windows path (c:\firebird\document.fdb), opened
  in the embedded engine, or host:path or host/port:path on a Firebird server.
  The unsent changes of each open view are kept in a journal in
  $XDG_STATE_HOME/sorvanto (without XDG_STATE_HOME ~/.local/state/sorvanto) and come
  back at the view's next opening; a reopen with the view's button drops them.

First start:
  When it starts, before its window shows, the program opens the database
  c:\firebird\document.fdb, which maps to $SORVANTO_DRIVES/c/firebird/document.fdb.
  When that fails, a box says why, which database and profile it looked for, and
  the program ends with status 1. The database must hold the tables KEY_WORDS and
  MEMO. sorvanto --make-demo makes the demo profile and database there.

Windows paths:
  A path that starts with a drive letter, a colon and a backslash or slash maps into
  the folder $SORVANTO_DRIVES, by default $XDG_DATA_HOME/sorvanto/drives (without
  XDG_DATA_HOME ~/.local/share/sorvanto/drives). Drive C: is its subfolder c; each
  further component, separated by \ or /, is matched against the folder's entries
  without regard to letter case, and one that matches nothing keeps its spelling; a
  component ".." goes up a folder, never above the drive. Other paths are used as
  they are.

Environment:
  SORVANTO_DRIVES   The folder the Windows drives map into.
  SORVANTO_PALETTE  dark: a dark palette, best with the Fusion style (-style Fusion).
  FIREBIRD_LOCK     The embedded engine's lock folder, by default /tmp/firebird.
)";

// The demo maker: installed beside the program, else the source tree's in a build folder.
std::string DemoMaker() {
    std::error_code failed;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    std::vector<std::filesystem::path> places;
    if (!failed)
        places.push_back(program.parent_path() / SORVANTO_DEMO_MAKER_FROM_BINDIR);
    places.emplace_back(SORVANTO_SOURCE_SCRIPTS_DIR);
    for (const std::filesystem::path& place : places)
        if (std::filesystem::is_regular_file(place / "seed-demo.sh", failed))
            return (place / "seed-demo.sh").string();
    return {};
}

// Runs the demo maker, which says what it made and where; then says what to do next.
int MakeDemo() {
    const std::string maker = DemoMaker();
    if (maker.empty()) {
        std::fputs("sorvanto: the demo maker (seed-demo.sh) is not installed\n", stderr);
        return 1;
    }
    std::string shell = "/bin/bash";
    std::string script = maker;
    char* arguments[] = {shell.data(), script.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, shell.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        std::perror("sorvanto: cannot run /bin/bash");
        return 1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::fputs("The demo is ready: start sorvanto, press Logon, then 表示 beside each table.\n",
               stdout);
    return 0;
}

} // namespace

std::optional<int> AnswerInformationOptions(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's own options are single-dash words (-platform, -style, -reverse): read as compacted
    // letters, -reverse would count as -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Corrects the rows of the KEY_WORDS and MEMO tables of a Firebird "
                       "database.\nQt's own options (-platform, -style, ...) are accepted too."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this usage and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the name and version and ends."));
    const QCommandLineOption makeDemo(
        QStringLiteral("make-demo"),
        QStringLiteral("Makes the demo profile and database in the drives folder, never "
                       "overwriting a file, says what it made and where, and ends."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(makeDemo);
    // Options it does not know are Qt's or a mistake; either way the program starts as usual.
    (void)parser.parse(arguments);

    if (parser.isSet(version)) {
        std::fputs("Sorvanto " SORVANTO_VERSION "\n", stdout);
        return 0;
    }
    if (parser.isSet(makeDemo))
        return MakeDemo();
    if (parser.isSet(help)) {
        // Only for the program's name in the usage line; a core application needs no display.
        QCoreApplication core(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::fputs(kHelpDetails, stdout);
        return 0;
    }
    return std::nullopt;
}

} // namespace sorvanto
