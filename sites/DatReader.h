#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlan {

struct SiteEntry {
    std::string address;   // as written in the file
    std::string location;  // as written, further tabs and commas included
};

// The one comparison behind the site list's order and its duplicate test: the entry texts
// location + "," + address, ASCII letters compared without regard to case, every other
// byte by its unsigned value. Negative, zero or positive like strcmp.
int compareSiteKeys(std::string_view a, std::string_view b);

// The accepted entries of a DAT file's bytes, sorted by compareSiteKeys; of entries that
// compare equal only the first read stays. Read as a text file: every CR is dropped, a
// Ctrl-Z ends the data, a last line without a line end counts. A line is taken when it
// has a tab that is not its last character, does not start with ";", and its address
// (the text before the first tab) passes inet_addr.
std::vector<SiteEntry> ReadDatEntries(std::string_view bytes);

}  // namespace quorlan
