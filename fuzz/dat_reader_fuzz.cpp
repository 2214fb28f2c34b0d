// Feeds arbitrary bytes to the DAT reader and checks its result against a plain
// one-entry-at-a-time model of the same rules; the reporting reader must take the same
// entries and give a report that holds together.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/AddressText.h"
#include "platform/Inet.h"
#include "sites/DatReader.h"
#include "sites/LoadReport.h"

namespace {

using quorlan::SiteEntry;

// Order and duplicates are both judged on this joined text, not on the two fields apart.
std::string keyOf(const SiteEntry& e) { return e.location + "," + e.address; }

// abort() is what makes the fuzzer treat a broken rule as a crash and keep the input that caused
// it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dat_reader_fuzz: %s\n", what);
    std::abort();
}

// Reduces a comparison result to -1, 0 or 1, because two calls have to agree in direction, not in
// magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

bool isSiteAddress(const std::string& text) {
    return quorlan::classifyAddress(text).kind != quorlan::AddressText::Kind::None;
}

// What the reader took must hold up as what it claims to be.
void checkAddress(const std::string& text) {
    const quorlan::AddressText parsed = quorlan::classifyAddress(text);
    switch (parsed.kind) {
        case quorlan::AddressText::Kind::None:
            fail("an entry's address is neither an address nor a host name");
        case quorlan::AddressText::Kind::Name:
            if (!quorlan::isHostName(text)) fail("a name the name rule refuses");
            // A second look that does not lean on isHostName(): a single byte outside letters,
            // digits, hyphen and dot is enough to fail.
            if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
                std::string::npos)
                fail("a name with a byte no label holds");
            break;
        case quorlan::AddressText::Kind::IPv6:
            if (!quorlan::parseIpv6(text)) fail("an IPv6 entry the IPv6 parser refuses");
            break;
        case quorlan::AddressText::Kind::IPv4:
            // addressAccepted() does not decide alone: a text it refuses still passes when
            // classifyAddress() has set mapped.
            if (!quorlan::addressAccepted(text) && !parsed.mapped) fail("an IPv4 entry inet_addr refuses");
            break;
    }
}

// The rules read line by line, kept sorted by inserting each accepted entry where it
// belongs unless an equal one is already there.
std::vector<SiteEntry> modelEntries(std::string_view bytes) {
    // Byte 26 (Ctrl-Z) ends the text wherever it stands, even inside a line. Without one, find()
    // gives npos and substr() keeps everything.
    bytes = bytes.substr(0, bytes.find(char(26)));
    std::vector<SiteEntry> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t lf = bytes.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then becomes size + 1,
        // which ends the loop.
        if (lf == std::string_view::npos) lf = bytes.size();
        std::string line;
        // Carriage returns are dropped wherever they stand, so "a\rb" reads as "ab". This comes
        // before the cut at NUL and the search for the tab, which both work on the shortened line.
        for (char c : bytes.substr(pos, lf - pos))
            if (c != '\r') line.push_back(c);
        pos = lf + 1;
        line = line.substr(0, line.find('\0'));
        // The first tab splits the line and later ones stay in the address: "A\tB\tC" gives
        // location "A" and address "B\tC", which isSiteAddress() then judges.
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 == line.size() || line[0] == ';') continue;
        SiteEntry e{line.substr(0, tab), line.substr(tab + 1)};
        if (!isSiteAddress(e.address)) continue;
        const std::string key = keyOf(e);
        // Gives the first entry that does not sort below the key, so an equal one can only stand
        // there. The earlier line wins and a later duplicate is dropped.
        auto at = std::lower_bound(out.begin(), out.end(), key, [](const SiteEntry& x, const std::string& k) {
            return quorlan::compareSiteKeys(keyOf(x), k) < 0;
        });
        if (at != out.end() && quorlan::compareSiteKeys(keyOf(*at), key) == 0) continue;
        out.insert(at, std::move(e));
    }
    return out;
}

// count is the full tally, notes the ones kept. The first two checks together require notes.size()
// to be min(count, MaxNotes); for a count of zero the first check is enough.
void checkNotes(const std::vector<quorlan::DatReadReport::Note>& notes, std::size_t count, std::size_t lines) {
    if (notes.size() > quorlan::DatReadReport::MaxNotes || notes.size() > count) fail("more notes than counted or kept");
    if (count > 0 && notes.size() < std::min(count, quorlan::DatReadReport::MaxNotes)) fail("a note lost");
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].line == 0 || notes[i].line > lines) fail("a note names a line the file does not have");
        // Several notes may name the same line; only a step backwards fails.
        if (i > 0 && notes[i].line < notes[i - 1].line) fail("notes out of line order");
    }
}

void checkReport(std::string_view bytes, const std::vector<SiteEntry>& entries) {
    quorlan::DatReadReport report;
    const std::vector<SiteEntry> reported = quorlan::ReadDatEntries(bytes, report);
    if (reported.size() != entries.size()) fail("the reporting reader takes other entries");
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (reported[i].address != entries[i].address || reported[i].location != entries[i].location)
            fail("the reporting reader takes other entries");
    // A line gives at most one entry, so entries <= contentLines <= lines has to hold.
    if (report.contentLines > report.lines || entries.size() > report.contentLines)
        fail("line counts do not add up");
    checkNotes(report.skipped, report.skippedCount, report.lines);
    checkNotes(report.readAs, report.readAsCount, report.lines);
    if (quorlan::describeLoad(report, entries.size()).empty()) fail("an empty load description");
    (void)quorlan::noSiteMessage("sites.dat", report, entries.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<SiteEntry> entries = quorlan::ReadDatEntries(bytes);

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SiteEntry& e = entries[i];
        // The lengths are spelled out because the sets contain a NUL, where a plain C string would
        // end and leave that byte unchecked.
        if (e.location.empty() || e.address.find_first_of(std::string_view("\t\r\n\0", 4)) != std::string::npos ||
            e.location.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            fail("an entry holds a byte no line can give it");
        checkAddress(e.address);
        if (i > 0) {
            const std::string a = keyOf(entries[i - 1]), b = keyOf(e);
            const int ab = quorlan::compareSiteKeys(a, b);
            // A result below zero for each neighbouring pair proves ascending order and the
            // absence of duplicates at once.
            if (ab >= 0) fail("neighbours out of order or equal");
            if (sign(quorlan::compareSiteKeys(b, a)) != -sign(ab)) fail("comparison not antisymmetric");
        }
    }

    // Both lists are sorted by the same comparison and hold one entry per key, so they can be
    // compared position by position once their sizes agree.
    const std::vector<SiteEntry> model = modelEntries(bytes);
    if (model.size() != entries.size()) fail("entry count differs from the line-by-line model");
    for (std::size_t i = 0; i < model.size(); ++i)
        if (model[i].address != entries[i].address || model[i].location != entries[i].location)
            fail("entry differs from the line-by-line model");
    checkReport(bytes, entries);
    return 0;
}
