/*
 * Ties the Data and Log menu items and the Ping page to the objects that carry them out. The
 * constructor hands those objects the window's state, grid, shell and jobs, then connects actions
 * and page callbacks to them. Pings and traces share one page, so its callbacks stop one before
 * starting the other. Editing the rules runs in steps: the file is made by a job, then the
 * desktop's editor is tried, then the built-in one.
 */
#include "ui/MainWindowCommands.h"

#include <QAction>
#include <QLayout>

#include "app/MonitorSession.h"
#include "app/RulesCommands.h"
#include "settings/RulesFile.h"
#include "settings/Settings.h"
#include "ui/LogMemo.h"
#include "ui/PingPage.h"
#include "ui/StatusBar.h"
#include "ui/MainWindow.h"
#include "runtime/Runtime.h"
#include "app/MonitorSession.h"

namespace quorlan {
namespace {

PingPage* addPingPage(QWidget* tab) {
    auto* page = new PingPage(tab);
    page->setObjectName(QStringLiteral("pingForm"));
    // Without a layout the page is still the tab's child and freed with it, only not placed by
    // one.
    if (QLayout* layout = tab->layout()) layout->addWidget(page);
    return page;
}

}  // namespace

// Members are built in the order the header declares them: follower_ and builtInEditor_ precede
// siteLists_, which keeps pointers to them, and the dialogs precede the commands that share them.
// The window's runtime, session, timers, shell, jobs and Ping tab have to exist by now.
MainWindowCommands::MainWindowCommands(MainWindow& form, EchoService& echo)
    : form_(form),
      pingForm_(addPingPage(form.pingPage_)),
      openDialog_(QtFileDialog::Kind::Open, &form),
      saveDialog_(QtFileDialog::Kind::Save, &form),
      questions_(&form),
      watcher_(form.loop()),
      follower_({form.state(), form.grid(), *form.statusPanels_, form.cycle(), form.loop(), watcher_, form.jobs(),
                 form.shell(), form.runtime_.get()}),
      builtInEditor_(form.jobs(), &form),
      siteLists_({form.state(), form.grid(), *form.statusPanels_, *form.logMemo_, form.cycle(), openDialog_, openDialogState_,
            editor_, form.shell(), form.jobs(), [&form] { form.startClockIfStopped(); }, &follower_,
            &builtInEditor_}),
      logCommands_({*form.logMemo_, saveDialog_, logSaveDialogState_, openDialog_, openDialogState_, editor_, questions_,
                     form.shell(), form.jobs()}),
      pingSeries_({form.state(), *form.timers().pingTimer, *pingForm_, echo, &form.session().resolver()}),
      pingTrace_({*pingForm_, form.session().tracer(), form.state(), &form.session().resolver()}) {
    QObject::connect(form.newListAction_, &QAction::triggered, &form, [this] { siteLists_.newList(); });
    QObject::connect(form.editListAction_, &QAction::triggered, &form, [this] { siteLists_.editList(); });
    QObject::connect(form.monitorListAction_, &QAction::triggered, &form, [this] { siteLists_.monitorList(); });
    QObject::connect(form.editRulesAction_, &QAction::triggered, &form, [this] { editRules(); });
    QObject::connect(form.saveLogAction_, &QAction::triggered, &form, [this] { logCommands_.save(); });
    QObject::connect(form.openLogAction_, &QAction::triggered, &form, [this] { logCommands_.open(); });
    QObject::connect(form.clearLogAction_, &QAction::triggered, &form, [this] { logCommands_.clear(); });
    QObject::connect(form.contextClearAction_, &QAction::triggered, &form, [this] { logCommands_.clear(); });
    // A ping and a trace each end the other, as a new one of its own kind does; an empty
    // address starts nothing, so it ends nothing either.
    const auto addressTyped = [this] { return !pingForm_->editText().empty(); };
    // With an empty address the series is still told to start, but a running trace is left alone.
    pingForm_->setOnClick([this, addressTyped] {
        if (addressTyped()) pingTrace_.cancel();
        pingSeries_.start();
    });
    pingForm_->setOnKeyPress([this, addressTyped](char& key) {
        // Only Enter with an address typed ends the trace; typing other characters lets it run on.
        // The key goes on to the series by reference, which lets the series alter it.
        if (key == PingSeries::EnterKey && addressTyped()) pingTrace_.cancel();
        pingSeries_.addressKeyPressed(key);
    });
    pingForm_->setOnTrace([this, addressTyped] {
        // Returning here keeps a running ping going when there is no address to trace.
        if (!addressTyped()) return;
        pingSeries_.cancel();
        pingTrace_.start();
    });
}

void MainWindowCommands::editRules() {
    const std::string path =
        rulesFileLocation(settingsFilePath(form_.state()), form_.session().settings().settings.rulesFile).path;
    // The file is created first so that an editor has something to open. The path is captured by
    // value because this function may have returned before either step runs.
    form_.jobs().run([path] { return createRulesFileIfMissing(path); }, [this, path](const std::string& error) {
        if (!error.empty()) {
            form_.shell().showMessage(error, "Quorlan");
            return;
        }
        // An empty answer means the desktop's editor took the file; otherwise it is the reason,
        // which the built-in editor is given.
        const std::string why = editor_.startEditor(path);
        if (why.empty()) return;
        builtInEditor_.editRules(path, why, [this, path](const std::string& bytes) {
            // The listed sites are read at each check, so the text is judged against the grid as
            // it is then, not as it was when the editor opened.
            return checkRulesText(path, bytes, listedSites(form_.grid()));
        });
    });
}

}  // namespace quorlan
