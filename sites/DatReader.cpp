#include "sites/DatReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

    void add(std::string_view address, std::string_view location) {
        const std::size_t begin = keys.size();
        appendFolded(keys, location);
        keys.push_back(',');
        appendFolded(keys, address);
        std::uint64_t prefix[2] = {0, 0};
        for (std::size_t i = 0; i < PrefixBytes; ++i)
            prefix[i / 8] = prefix[i / 8] << 8 |
                            (begin + i < keys.size() ? static_cast<unsigned char>(keys[begin + i]) : 0u);
        items.push_back({{prefix[0], prefix[1]}, begin, keys.size() - begin, entries.size()});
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

void examineLine(std::string_view line, Accepted& out) {
    // Lines were zero-terminated strings: nothing after a NUL byte is seen.
    line = line.substr(0, line.find('\0'));
    const std::size_t tab = line.find(Tab);
    if (tab == std::string_view::npos || tab + 1 == line.size()) return;
    if (line.front() == ';') return;
    const std::string_view address = line.substr(0, tab);
    if (!addressAccepted(std::string(address))) return;
    out.add(address, line.substr(tab + 1));
}

}  // namespace

int compareSiteKeys(std::string_view a, std::string_view b) {
    std::string fa, fb;
    appendFolded(fa, a);
    appendFolded(fb, b);
    return compareFolded(fa, fb);
}

std::vector<SiteEntry> ReadDatEntries(std::string_view bytes) {
    // Ctrl-Z ends the data as the end of the file does.
    const std::string_view text = bytes.substr(0, bytes.find(CtrlZ));
    // Every accepted line holds a tab; beyond a million the vectors grow as they need, so
    // a huge file of empty lines costs no memory up front.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const std::size_t tabs = static_cast<std::size_t>(std::count(text.begin(), text.end(), Tab));
    Accepted accepted(text.size(), std::min({lines, tabs, std::size_t{1} << 20}));
    std::string scratch;
    // Lines of any length are taken whole; there is no fixed line buffer to overflow.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t lf = std::min(text.find('\n', pos), text.size());
        examineLine(withoutCarriageReturns(text.substr(pos, lf - pos), scratch), accepted);
        pos = lf + 1;
    }

    // Equal keys stay in reading order, so unique() keeps the first read.
    auto& items = accepted.items;
    std::sort(items.begin(), items.end(), [&](const auto& x, const auto& y) {
        const int r = accepted.compare(x, y);
        return r != 0 ? r < 0 : x.index < y.index;
    });
    items.erase(std::unique(items.begin(), items.end(),
                            [&](const auto& x, const auto& y) { return accepted.compare(x, y) == 0; }),
                items.end());

    std::vector<SiteEntry> out;
    out.reserve(items.size());
    for (const auto& i : items) out.push_back(std::move(accepted.entries[i.index]));
    return out;
}

}  // namespace quorlan
