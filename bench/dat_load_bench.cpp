// Loads a DAT file into the site grid model once: dat_load_bench <path>.
#include <cstdio>

#include "state/WindowOps.h"
#include "sites/SiteGrid.h"
#include "sites/SiteListLoader.h"

namespace {
struct Panels : quorlan::StatusPanels {
    std::string texts[3];
    void setPanelText(int panel, const std::string& text) override { texts[panel] = text; }
    std::string panelText(int panel) const override { return texts[panel]; }
    void setPanelToolTip(int, const std::string&) override {}
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dat_load_bench <path>\n");
        return 2;
    }
    // The program keeps its grid for the whole run, so tearing it down is not timed.
    auto& grid = *new quorlan::SiteGrid;
    Panels panels;
    const std::string problem = quorlan::LoadSiteList(argv[1], grid, panels).openError;
    if (!problem.empty()) {
        std::fprintf(stderr, "dat_load_bench: %s\n", problem.c_str());
        return 1;
    }
    std::printf("%d rows\n", grid.rowCount() - 1);
    return 0;
}
