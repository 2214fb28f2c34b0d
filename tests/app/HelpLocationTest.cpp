/*
 * Checks the order in which the help file is looked for: beside the program, at the configured
 * path, then in the source tree. The disk is replaced by a set of paths and a predicate over it,
 * so no real files are needed.
 */
#include "app/HelpLocation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorlan {
namespace {

// The first path is relative to the program folder; the other two are absolute.
const HelpPlaces kPlaces{"../share/doc/quorlan/help/index.html",
                         "/usr/local/share/doc/quorlan/help/index.html",
                         "/src/quorlan/docs/help/index.html"};

TEST(HelpLocation, BesideTheProgramThenTheConfiguredPathThenTheSourceTree) {
    const struct {
        const char* name;
        const char* programFolder;
        std::set<std::string> files;
        const char* found;
    } cases[] = {
        {"all three: the copy beside the program wins",
         "/opt/q/bin",
         {"/opt/q/share/doc/quorlan/help/index.html", kPlaces.configured, kPlaces.sourceTree},
         "/opt/q/share/doc/quorlan/help/index.html"},
        {"moved elsewhere, the configured prefix holding an older copy",
         "/home/u/q/bin",
         {"/home/u/q/share/doc/quorlan/help/index.html", kPlaces.configured},
         "/home/u/q/share/doc/quorlan/help/index.html"},
        {"a program with no help beside it: the configured path",
         "/opt/q/bin",
         {kPlaces.configured, kPlaces.sourceTree},
         "/usr/local/share/doc/quorlan/help/index.html"},
        {"run from the build folder: the source tree",
         "/src/quorlan/build",
         {kPlaces.sourceTree},
         "/src/quorlan/docs/help/index.html"},
        {"none: the path beside the program, cleaned, to be named",
         "/opt/q/bin/",
         {},
         "/opt/q/share/doc/quorlan/help/index.html"},
        {"a folder given with dots resolves to the same place",
         "/opt/q/./bin/../bin",
         {"/opt/q/share/doc/quorlan/help/index.html"},
         "/opt/q/share/doc/quorlan/help/index.html"},
    };
    for (const auto& c : cases) {
        // The match is on exact text, so the path must be cleaned before it is asked for. From
        // /opt/q/bin the first place is /opt/q/bin/../share/doc/quorlan/help/index.html, which
        // matches the set once it is shortened to /opt/q/share/doc/quorlan/help/index.html.
        const auto isFile = [&](const std::string& path) { return c.files.count(path) > 0; };
        EXPECT_EQ(findHelpFile(c.programFolder, kPlaces, isFile), c.found) << c.name;
    }
}

}  // namespace
}  // namespace quorlan
