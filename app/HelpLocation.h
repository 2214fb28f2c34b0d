#pragma once

#include <functional>
#include <string>

namespace quorlan {

// The places F1's document may be, in the order they are tried.
struct HelpPlaces {
    // Relative to the program's own folder, as installed under any prefix
    // ("../share/doc/quorlan/help/index.html").
    std::string besideProgram;
    // The absolute path of the prefix the build was configured for.
    std::string configured;
    // The source tree's copy, for a program run from its build folder.
    std::string sourceTree;
};

// The first of the places that holds a file: beside the program, then the configured path,
// then the source tree. When none does, the place beside the program, which is where an
// installed program's help belongs and so the path worth naming in the message.
std::string findHelpFile(const std::string& programFolder, const HelpPlaces& places,
                         const std::function<bool(const std::string&)>& isFile);

}  // namespace quorlan
