/*
 * Picks the path of the help document by putting each candidate to isFile in turn.
 */
#include "app/HelpLocation.h"

#include <filesystem>

namespace quorlan {

std::string findHelpFile(const std::string& programFolder, const HelpPlaces& places,
                         const std::function<bool(const std::string&)>& isFile) {
    // Folds ".." by text alone, without touching the disk: /usr/bin with ../share/x gives
    // /usr/share/x.
    const std::string beside =
        (std::filesystem::path(programFolder) / places.besideProgram).lexically_normal().string();
    for (const std::string* candidate : {&beside, &places.configured, &places.sourceTree}) {
        if (isFile(*candidate)) return *candidate;
    }
    return beside;
}

}  // namespace quorlan
