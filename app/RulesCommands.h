#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sites/DatReader.h"

namespace quorlan {

// What Data > Edit Rules... starts a new rules file with: every kind of entry, commented
// out, so that the file changes nothing until the user makes it.
std::string exampleRulesText();

// Writes the example at `path` unless a file is there; why it failed, or "". Off the
// window's thread.
std::string createRulesFileIfMissing(const std::string& path);

// What the check says of a rules text over the listed `sites`: each problem as
// "FILE:LINE:COLUMN: message", a line each; or, when there is none, how many groups the
// text has and how many of the sites they hold.
std::string checkRulesText(const std::string& path, std::string_view text, const std::vector<SiteEntry>& sites);

}  // namespace quorlan
