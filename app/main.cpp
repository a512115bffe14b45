// Program entry: answers --version and --help, or builds the main window from its stored layout
// and runs the event loop.
#include "Application.h"
#include "Beside.h"
#include "CommandLine.h"
#include "Guidance.h"
#include "MainUnit.h"
#include "Messages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
    if (std::optional<int> status = sorvanto::AnswerInformationOptions(argc, argv))
        return *status;
    sorvanto::TApplication application(argc, argv);
    // For trying the look (screenshots): SORVANTO_PALETTE=dark gives the program a dark palette,
    // best with the Fusion style (-style Fusion or QT_STYLE_OVERRIDE=Fusion).
    if (qgetenv("SORVANTO_PALETTE") == "dark")
        application.setPalette(sorvanto::DarkPalette());
    // From the start: a session may end while the start-up failure box is shown.
    application.InstallTerminationHandlers();
    std::unique_ptr<sorvanto::TMainForm> mainForm;
    try {
        application.Initialize();
        application.MainFormOnTaskBar = true;
        mainForm = std::make_unique<sorvanto::TMainForm>();
        application.SetMainForm(mainForm.get());
        mainForm->winId(); // the platform window exists, still hidden
        application.InstallTerminationHandlers();
    } catch (const std::exception& error) {
        // The embedded engine, once loaded, replaced the handlers with its own.
        application.InstallTerminationHandlers();
        // After the failure: where the database and the profile were looked for, and how to
        // make the demo.
        sorvanto::ShowFatalFailure(error, sorvanto::StartupGuidance());
        return 1;
    }
    application.Run();
    // Exit: the window goes with everything it owns; the views drop what was not applied.
    application.SetMainForm(nullptr);
    mainForm.reset();
    // An attach given up on a server that never answered may still run in the client library
    // (at most its connection timeout): the library's clean-up at exit must not pull its data
    // away under it. Nothing is left to save by then.
    if (!sorvanto::WaitForAbandonedCalls(std::chrono::seconds(1))) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
