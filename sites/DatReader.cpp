#include "sites/DatReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "net/AddressText.h"
#include "platform/Inet.h"

namespace quorlan {

namespace {

constexpr char Tab = '\t';
constexpr char CtrlZ = 26;

// ASCII folding on bytes stands in for the locale's case-insensitive collation: the
// file's 8-bit bytes carry no encoding to collate by.
unsigned char foldCase(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

void appendFolded(std::string& out, std::string_view s) {
    const std::size_t at = out.size();
    out.resize(at + s.size());
    std::transform(s.begin(), s.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return static_cast<char>(foldCase(c)); });
}

// Folded keys compared byte by byte as unsigned values: the site list's one order.
int compareFolded(std::string_view a, std::string_view b) {
    const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (r != 0) return r;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Text mode drops every CR before a line is looked at. Most lines have none or end in one,
// so only a line with a CR inside is copied.
std::string_view withoutCarriageReturns(std::string_view line, std::string& scratch) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') == std::string_view::npos) return line;
    scratch.clear();
    std::copy_if(line.begin(), line.end(), std::back_inserter(scratch), [](char c) { return c != '\r'; });
    return scratch;
}

// The accepted lines, with their folded keys side by side in one buffer.
struct Accepted {
    static constexpr std::size_t PrefixBytes = 16;
    struct Item {
        std::uint64_t prefix[2];  // the key's first 16 folded bytes, big-endian, zero-padded
        std::size_t keyBegin;
        std::size_t keyLength;
        std::size_t index;  // reading order
        std::size_t line;   // 1-based, for the report
    };
    Accepted(std::size_t bytes, std::size_t lines) {
        keys.reserve(bytes);
        entries.reserve(lines);
        items.reserve(lines);
    }

    std::vector<SiteEntry> entries;
    std::vector<Item> items;
    std::string keys;

    std::string_view key(const Item& i) const { return std::string_view(keys).substr(i.keyBegin, i.keyLength); }

    void add(std::string_view address, std::string_view location, std::size_t line) {
        const std::size_t begin = keys.size();
        appendFolded(keys, location);
        keys.push_back(',');
        appendFolded(keys, address);
        std::uint64_t prefix[2] = {0, 0};
        for (std::size_t i = 0; i < PrefixBytes; ++i)
            prefix[i / 8] = prefix[i / 8] << 8 |
                            (begin + i < keys.size() ? static_cast<unsigned char>(keys[begin + i]) : 0u);
        items.push_back({{prefix[0], prefix[1]}, begin, keys.size() - begin, entries.size(), line});
        entries.push_back({std::string(address), std::string(location)});
    }

    // Lines hold no NUL byte, so a smaller prefix always means a smaller key.
    int compare(const Item& a, const Item& b) const {
        if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
        if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
        // Equal prefixes: both keys hold at least those bytes, or they are equal.
        const std::size_t skip = std::min<std::size_t>({PrefixBytes, a.keyLength, b.keyLength});
        return compareFolded(key(a).substr(skip), key(b).substr(skip));
    }
};

// The address as the report quotes it: long texts are cut, so one line cannot flood it.
std::string quoted(std::string_view address) {
    constexpr std::size_t MaxShown = 40;
    if (address.size() <= MaxShown) return "'" + std::string(address) + "'";
    // Never inside a UTF-8 sequence: the report would no longer read as UTF-8.
    std::size_t cut = MaxShown;
    while (cut > 0 && (static_cast<unsigned char>(address[cut]) & 0xC0) == 0x80) --cut;
    return "'" + std::string(address.substr(0, cut)) + "...'";
}

void note(std::vector<DatReadReport::Note>& notes, std::size_t& count, std::size_t line, std::string text) {
    ++count;
    if (notes.size() < DatReadReport::MaxNotes) notes.push_back({line, std::move(text)});
}

// Four decimal parts from 0 to 255 without leading zeros: the one form that inet_addr
// reads as exactly the host it shows.
bool isPlainDotted(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        const std::size_t begin = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 4)
            value = value * 10 + (text[i++] - '0');
        const std::size_t digits = i - begin;
        if (digits == 0 || digits > 3 || (digits > 1 && text[begin] == '0') || value > 255) return false;
        ++parts;
        if (i == text.size()) break;
        if (text[i] != '.') return false;
        ++i;
    }
    return parts == 4;
}

// Tells the report why a line is no site, in the order of the reading rules; empty
// lines and comments are nobody's mistake and are only counted.
void noteSkipped(std::string_view line, std::size_t tab, std::size_t lineNo, DatReadReport& r) {
    if (line.empty() || line.front() == ';') return;
    ++r.contentLines;
    std::string why;
    if (tab == std::string_view::npos)
        why = "no tab";
    else if (tab + 1 == line.size())
        why = "nothing after the tab";
    else if (tab == 0)
        why = "no address before the tab";
    else
        why = quoted(line.substr(0, tab)) + " is not an IPv4 address";
    note(r.skipped, r.skippedCount, lineNo, std::move(why));
}

void examineLine(std::string_view line, Accepted& out, std::size_t lineNo, DatReadReport* report) {
    // Lines were zero-terminated strings: nothing after a NUL byte is seen.
    line = line.substr(0, line.find('\0'));
    if (report) ++report->lines;
    const std::size_t tab = line.find(Tab);
    if (tab == std::string_view::npos || tab + 1 == line.size() || line.front() == ';') {
        if (report) noteSkipped(line, tab, lineNo, *report);
        return;
    }
    const std::string address(line.substr(0, tab));
    const AddressText parsed = classifyAddress(address);
    if (parsed.kind == AddressText::Kind::None) {
        if (report) noteSkipped(line, tab, lineNo, *report);
        return;
    }
    if (report) {
        ++report->contentLines;
        // IPv6 texts and names read as written; an IPv4 text may not.
        if (parsed.kind == AddressText::Kind::IPv4 && !isPlainDotted(address))
            note(report->readAs, report->readAsCount, lineNo,
                 quoted(address) + " is read as " + InetNtoa(parsed.address.v4NetworkOrder()));
    }
    out.add(address, line.substr(tab + 1), lineNo);
}

// The repeats with the smallest line numbers, at most MaxNotes of them: a file of a
// million repeated lines costs no note per line.
struct FirstRepeats {
    struct Repeat {
        std::size_t line, keptLine;
    };
    std::vector<Repeat> kept;
    std::size_t count = 0;

    void add(std::size_t line, std::size_t keptLine) {
        ++count;
        if (kept.size() < DatReadReport::MaxNotes) {
            kept.push_back({line, keptLine});
            return;
        }
        auto last = std::max_element(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.line < b.line; });
        if (line < last->line) *last = {line, keptLine};
    }
};

// Sorted items with equal keys side by side, first read first: keeps the first of each
// run and tells the report of the others.
void dropRepeats(Accepted& accepted, DatReadReport* report) {
    auto& items = accepted.items;
    FirstRepeats repeats;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (kept > 0 && accepted.compare(items[kept - 1], items[i]) == 0) {
            if (report) repeats.add(items[i].line, items[kept - 1].line);
            continue;
        }
        items[kept++] = items[i];
    }
    items.resize(kept);
    if (!report || repeats.count == 0) return;
    // Merged into the skipped lines in line order; the counts stay whole.
    auto& skipped = report->skipped;
    for (const auto& r : repeats.kept) skipped.push_back({r.line, "repeats line " + std::to_string(r.keptLine)});
    std::stable_sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    if (skipped.size() > DatReadReport::MaxNotes) skipped.resize(DatReadReport::MaxNotes);
    report->skippedCount += repeats.count;
}

std::vector<SiteEntry> readEntries(std::string_view bytes, DatReadReport* report) {
    // Ctrl-Z ends the data as the end of the file does.
    const std::string_view text = bytes.substr(0, bytes.find(CtrlZ));
    // Every accepted line holds a tab; beyond a million the vectors grow as they need, so
    // a huge file of empty lines costs no memory up front.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const std::size_t tabs = static_cast<std::size_t>(std::count(text.begin(), text.end(), Tab));
    Accepted accepted(text.size(), std::min({lines, tabs, std::size_t{1} << 20}));
    std::string scratch;
    std::size_t lineNo = 0;
    // Lines of any length are taken whole; there is no fixed line buffer to overflow.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t lf = std::min(text.find('\n', pos), text.size());
        examineLine(withoutCarriageReturns(text.substr(pos, lf - pos), scratch), accepted, ++lineNo, report);
        pos = lf + 1;
    }

    // Equal keys stay in reading order, so the first read is the one kept.
    auto& items = accepted.items;
    std::sort(items.begin(), items.end(), [&](const auto& x, const auto& y) {
        const int r = accepted.compare(x, y);
        return r != 0 ? r < 0 : x.index < y.index;
    });
    dropRepeats(accepted, report);

    std::vector<SiteEntry> out;
    out.reserve(items.size());
    for (const auto& i : items) out.push_back(std::move(accepted.entries[i.index]));
    return out;
}

}  // namespace

int compareSiteKeys(std::string_view a, std::string_view b) {
    std::string fa, fb;
    appendFolded(fa, a);
    appendFolded(fb, b);
    return compareFolded(fa, fb);
}

std::vector<SiteEntry> ReadDatEntries(std::string_view bytes) { return readEntries(bytes, nullptr); }

std::vector<SiteEntry> ReadDatEntries(std::string_view bytes, DatReadReport& report) {
    report = {};
    return readEntries(bytes, &report);
}

}  // namespace quorlan
