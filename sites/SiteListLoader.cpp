#include "sites/SiteListLoader.h"

#include <new>

#include "platform/ReadFile.h"
#include "platform/TextCut.h"
#include "sites/LoadReport.h"

namespace quorlan {

namespace {

constexpr std::size_t MaxPanelName = 100;  // characters

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return firstCharacters(name, MaxPanelName);
}

void appendRow(SiteGrid& grid, const std::string& address, const std::string& location) {
    // The count before growing is the new row's index: with only row 0 present, the address lands
    // in row 1.
    const int row = grid.rowCount();
    grid.setRowCount(row + 1);
    grid.setCell(SiteGrid::Address, row, address);
    grid.setCell(SiteGrid::Location, row, location);
}

void showLoopback(SiteGrid& grid, StatusPanels& panels) {
    appendRow(grid, "127.0.0.1", "loopback");
    panels.setPanelText(2, "");
}

}  // namespace

SiteListRead ReadSiteList(const std::string& path) {
    SiteListRead read;
    read.path = path;
    if (path.empty()) {
        read.opened = true;
        return read;
    }
    try {
        const FileBytes file = readRegularFile(path);
        if (!file.opened) {
            read.openError = file.errorText;
            return read;
        }
        read.entries = ReadDatEntries(file.bytes, read.report);
        read.opened = true;
    } catch (const std::bad_alloc&) {
        // Treated like a file that cannot be opened, so the callers go on as usual.
        read = SiteListRead{};
        // The reset above drops whatever was stored before memory ran out, the path included, so
        // the path is set again.
        read.path = path;
        read.openError = path + ": too large to load into memory";
    }
    return read;
}

SiteListLoad ShowSiteList(SiteListRead read, SiteGrid& grid, StatusPanels& panels, std::vector<KeptStatus> kept) {
    SiteGrid::Batch batch(grid);
    // Rows of the previous list must not be readable again, even beyond the row count.
    grid.discardRowsFrom(1);
    grid.setRowCount(1);

    SiteListLoad result;
    if (read.path.empty()) {
        showLoopback(grid, panels);
        panels.setPanelToolTip(2, "");
    } else if (!read.opened) {
        // Row 0 alone, not fixed; panel 2 as it was, its tooltip saying why.
        panels.setPanelToolTip(2, read.openError);
        result.openError = read.openError;
        return result;
    } else {
        std::vector<SiteEntry>& entries = read.entries;
        result.noSiteReason = noSiteMessage(read.path, read.report, entries.size());
        panels.setPanelToolTip(2, describeLoad(read.report, entries.size()));
        if (entries.empty()) {
            showLoopback(grid, panels);
        } else {
            grid.setRowCount(static_cast<int>(entries.size()) + 1);
            kept.resize(entries.size());
            // Row by row, column by column: every cell goes in at the end of the grid.
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const int row = static_cast<int>(i) + 1;
                Site site;
                site.key = {std::move(entries[i].address), std::move(entries[i].location)};
                site.status = kept[i].status;
                site.since = std::move(kept[i].since);
                grid.setSite(row, std::move(site));
            }
            panels.setPanelText(2, fileNameOf(read.path));
        }
    }
    grid.setFixedRows(1);
    return result;
}

SiteListLoad LoadSiteList(const std::string& path, SiteGrid& grid, StatusPanels& panels) {
    return ShowSiteList(ReadSiteList(path), grid, panels);
}

}  // namespace quorlan
