/*
 * Lets the user pick a DAT file to edit or to monitor, and swaps the monitored list. The commands
 * share one file dialog step, which leaves the chosen name in the dialog state for the caller to
 * read. Monitoring then switches the running cycle to the new list first and queues the settings
 * write afterwards.
 */
#include "commands/SiteListCommands.h"

#include "settings/Settings.h"
#include "sites/SiteListLoader.h"

namespace quorlan {
namespace {
constexpr const char* MessageCaption = "Quorlan";
}

SiteListCommands::SiteListCommands(SiteListCommandDeps deps) : d_(deps) {}

bool SiteListCommands::chooseDatFile(const char* title) {
    FileDialogState& dlg = d_.openDialogState;
    dlg.title = title;
    dlg.defaultExtension = "dat";
    dlg.filters = datFileFilters();
    // The Log menu installs other filters in this state, so an index left from there need not fit
    // these.
    dlg.filterIndex = 1;
    dlg.fileName.clear();
    if (!d_.openDialog.execute(dlg)) return false;
    dlg.fileName = withDefaultExtensionIfNew(dlg.fileName, dlg.defaultExtension);
    return true;
}

void SiteListCommands::edit(const std::string& path) {
    // An empty path means a new list, so the editor is started without a file.
    const std::string error = path.empty() ? d_.editor.startEditor() : d_.editor.startEditor(path);
    if (error.empty()) return;
    if (d_.builtInEditor)
        d_.builtInEditor->edit(path, error);
    else
        d_.window.showMessage(error, MessageCaption);
}

void SiteListCommands::newList() { edit(""); }

void SiteListCommands::editList() {
    if (!chooseDatFile(EditTitle)) return;
    edit(d_.openDialogState.fileName);
}

SiteListLoad switchSiteList(const SiteListSwitchDeps& d, const std::string& path) {
    // A packet still in flight belongs to the old list: stop() abandons it unrecorded.
    d.cycle.stop();
    // Set before the load and before follow(), which both take the path from the state.
    d.state.dataFilePath = path;
    const SiteListLoad loaded = LoadSiteList(d.state.dataFilePath, d.grid, d.panels);
    const std::string& unreadable = loaded.openError;
    d.state.currentRow = 0;
    d.log.clear();
    if (d.beforeResume) d.beforeResume();
    d.cycle.resume();
    // Before any message box: the file followed until now must not reload meanwhile.
    const std::string unfollowed = d.follower ? d.follower->follow() : std::string();

    // The file is taken even so: the user may be about to write it.
    if (!unreadable.empty())
        d.window.showMessage("The DAT file could not be read (" + unreadable +
                                 "), so no sites are monitored until it is chosen again.",
                             MessageCaption);
    if (!loaded.noSiteReason.empty()) d.window.showMessage(loaded.noSiteReason, MessageCaption);
    // Skipped when the file was unreadable, since that message has already told the user about the
    // same file.
    if (!unfollowed.empty() && unreadable.empty()) d.window.showMessage(unfollowed, MessageCaption);
    return loaded;
}

void SiteListCommands::monitorList() {
    if (!chooseDatFile(MonitorTitle)) return;
    // These values are matched to SiteListSwitchDeps by position, so their order must stay that of
    // its fields.
    switchSiteList({d_.state, d_.grid, d_.panels, d_.log, d_.cycle, d_.window, d_.beforeResume, d_.follower},
                   d_.openDialogState.fileName);

    // The write comes after the switch because it takes the new path from the state. It is queued
    // even if the list could not be read, and a failed write leaves the new list in use.
    d_.jobs.run(datFileSettingWrite(d_.state),
                [&window = d_.window, path = d_.state.dataFilePath](const std::string& error) {
                    if (!error.empty())
                        window.showMessage("Quorlan now monitors " + path +
                                               ", but could not remember it for the next start: " + error,
                                           MessageCaption);
                });
}

}  // namespace quorlan
