#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlan {

struct SiteEntry {
    std::string address;   // as written in the file
    std::string location;  // as written, further tabs and commas included
    bool operator==(const SiteEntry&) const = default;
};

// The one comparison behind the site list's order and its duplicate test: the entry texts
// location + "," + address, ASCII letters compared without regard to case, every other
// byte by its unsigned value. Negative, zero or positive like strcmp.
int compareSiteKeys(std::string_view a, std::string_view b);

// The accepted entries of a DAT file's bytes, sorted by compareSiteKeys; of entries that
// compare equal only the first read stays. Read as a text file: every CR is dropped, a
// Ctrl-Z ends the data, a last line without a line end counts. A line is taken when it
// has a tab that is not its last character, does not start with ";", and its address
// (the text before the first tab) is an IPv4 address inet_addr takes, a numeric IPv6
// address (an optional %zone naming an interface of this host) or a host name; see
// classifyAddress.
std::vector<SiteEntry> ReadDatEntries(std::string_view bytes);

// What a read did, for the user: how many lines, why lines were skipped, and which
// addresses the parser reads as another text than they show. Notes are in line order;
// only the first MaxNotes of each kind are kept, the counts cover all.
struct DatReadReport {
    static constexpr std::size_t MaxNotes = 10;
    struct Note {
        std::size_t line;  // 1-based
        std::string text;  // "no tab", "'10.0.0.300' is not an IPv4 address", "'127.1' is read as 127.0.0.1",
                           // "'::ffff:10.0.0.1' is read as 10.0.0.1"
    };
    std::size_t lines = 0;
    std::size_t contentLines = 0;  // neither empty nor a comment
    std::vector<Note> skipped;
    std::size_t skippedCount = 0;
    std::vector<Note> readAs;
    std::size_t readAsCount = 0;
};

// ReadDatEntries with the same rules, telling in `report` what it did.
std::vector<SiteEntry> ReadDatEntries(std::string_view bytes, DatReadReport& report);

}  // namespace quorlan
