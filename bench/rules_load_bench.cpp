// The load of 10,000 sites with a rules file of 500 groups (networks, globs and regular
// expressions on the location, interleaved) and 2,000 site entries: the time until every
// site's settings are in effect, against loading the same list without rules. Also the
// part that runs on the loop when a program follows the files: the read and the resolution
// happen in a background job there, the loop only shows the list and puts the rules in
// force. Usage: rules_load_bench <work folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "settings/RulesFile.h"
#include "state/WindowOps.h"
#include "rules/SiteRules.h"
#include "sites/SiteGrid.h"
#include "sites/SiteListLoader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Panels : quorlan::StatusPanels {
    void setPanelText(int, const std::string&) override {}
    std::string panelText(int) const override { return {}; }
    void setPanelToolTip(int, const std::string&) override {}
};

constexpr int Sites = 10000;
constexpr int Groups = 500;
constexpr int Entries = 2000;

// Site i: an IPv4 address in one of 250 networks, one in ten a name, one in twenty IPv6.
std::string addressOf(int i) {
    if (i % 10 == 3) return "br-s" + std::to_string(i) + ".wan.test";
    if (i % 20 == 7) return "2001:db8:" + std::to_string(i % 250) + "::" + std::to_string(i % 200 + 1);
    return "10.1." + std::to_string(i % 250) + "." + std::to_string(i / 250 + 1);
}

void writeFiles(const std::string& dat, const std::string& yaml) {
    std::ofstream list(dat);
    for (int i = 0; i < Sites; ++i)
        list << addressOf(i) << "\tRegion " << i % 150 << " branch " << i << "\r\n";
    std::ofstream rules(yaml);
    rules << "defaults:\n  down_after: 2\ngroups:\n";
    for (int g = 0; g < Groups; ++g) {
        rules << "  - name: Group " << g << "\n    match: ";
        if (g % 3 == 0) rules << "10.1." << (g / 3) % 250 << ".0/24\n";
        else if (g % 3 == 1) rules << "'br-s" << g << "*.wan.test'\n";
        else rules << "{location: '^Region " << g % 150 << " branch'}\n";
        rules << "    tags: [t" << g % 7 << "]\n    rtt_warn: " << 100 + g << "\n";
    }
    rules << "sites:\n";
    for (int e = 0; e < Entries; ++e)
        rules << "  - address: " << addressOf(e * 5) << "\n    loss_warn: " << e % 100 << "\n";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename Run>
double bestOf5(Run run) {
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, ms(Clock::now() - start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rules_load_bench <work folder>\n");
        return 2;
    }
    const std::string dat = std::string(argv[1]) + "/sites.dat";
    const std::string yaml = std::string(argv[1]) + "/quorlan-rules.yaml";
    writeFiles(dat, yaml);
    Panels panels;
    quorlan::MonitorSettings ini;

    const double plain = bestOf5([&] {
        quorlan::SiteGrid grid;
        quorlan::LoadSiteList(dat, grid, panels);
    });
    std::size_t grouped = 0;
    const double withRules = bestOf5([&] {
        quorlan::SiteGrid grid;
        quorlan::SiteRules rules(ini);
        quorlan::SiteListRead list = quorlan::ReadSiteList(dat);
        const quorlan::RulesRead read = quorlan::readRulesFile({yaml, true});
        const std::vector<quorlan::SiteEntry> sites = list.entries;
        quorlan::ShowSiteList(std::move(list), grid, panels);
        const quorlan::RulesApplied applied = quorlan::applyRules(read, sites, rules);
        if (applied.errors) std::fprintf(stderr, "rules_load_bench: %s\n", applied.problems.front().c_str());
        grouped = 0;
        for (const quorlan::SiteEntry& s : sites) {
            const quorlan::SiteContext* c = rules.contextOf(s.address, s.location);
            grouped += c && !c->group.empty() ? 1 : 0;
        }
    });
    // What the loop does when the follower has read and resolved in its job.
    double onLoop = 0;
    for (int i = 0; i < 5; ++i) {
        quorlan::SiteGrid grid;
        quorlan::SiteRules rules(ini);
        quorlan::SiteListRead list = quorlan::ReadSiteList(dat);
        const quorlan::RulesRead read = quorlan::readRulesFile({yaml, true});
        quorlan::ResolvedRules resolved = quorlan::resolveRules(read.parse.document, list.entries);
        const auto start = Clock::now();
        quorlan::ShowSiteList(std::move(list), grid, panels);
        quorlan::applyResolvedRules(read, std::move(resolved), rules);
        onLoop = std::max(onLoop, ms(Clock::now() - start));
    }
    std::printf("%d sites, %d groups, %d site entries; %zu sites in a group\n", Sites, Groups, Entries, grouped);
    std::printf("rules_load: list and rules to settings in effect %.1f ms (best of 5); the list alone %.1f ms; "
                "ratio %.2f, %.1f ms extra; on the loop when followed %.1f ms (worst of 5)\n",
                withRules, plain, withRules / plain, withRules - plain, onLoop);
    return 0;
}
