#pragma once

#include "log/LogCommands.h"
#include "ping/PingSeries.h"
#include "platform/FileDialogs.h"
#include "sites/DataCommands.h"
#include "ui/QtEditorLauncher.h"
#include "ui/QtFileDialogs.h"
#include "ui/QtQuestions.h"

namespace quorlan {

class EchoService;
class PingPage;
class TForm1;

// The Data and Log menu commands and the Ping page of the main window: the dialogs they
// share, the core objects that carry them out, and the connections to the menu items.
class TForm1Commands {
public:
    TForm1Commands(TForm1& form, EchoService& echo);
    TForm1Commands(const TForm1Commands&) = delete;
    TForm1Commands& operator=(const TForm1Commands&) = delete;

    // Cancels the Ping page's echo in flight; the window is closing.
    void shutdown() { ping.shutdown(); }

    PingPage* pingPage;  // on TabSheet4, owned by it
    // The one open dialog of the window: Edit..., Monitor... and Log > Open... share it.
    FileDialogState OpenDlg = LogCommands::initialOpenDlg();
    FileDialogState SaveDlg = LogCommands::initialSaveDlg();

private:
    QtFileDialog openDialog_;
    QtFileDialog saveDialog_;
    QtQuestions questions_;
    QtEditorLauncher editor_;

public:
    DataCommands data;
    LogCommands log;
    PingSeries ping;
};

}  // namespace quorlan
