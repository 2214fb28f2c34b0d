#include "sites/DatReader.h"

#include <algorithm>

#include "platform/Inet.h"

namespace quorlan {

namespace {

constexpr char Tab = '\t';
constexpr char CtrlZ = 26;

unsigned char foldCase(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Text mode: CRs vanish wherever they stand, and Ctrl-Z is the end of the file.
std::string textModeBytes(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find(CtrlZ));
    std::string out;
    out.reserve(bytes.size());
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(out), [](char c) { return c != '\r'; });
    return out;
}

struct KeyedEntry {
    std::string key;
    SiteEntry entry;
};

void examineLine(std::string_view line, std::vector<KeyedEntry>& out) {
    // Lines were zero-terminated strings: nothing after a NUL byte is seen.
    line = line.substr(0, line.find('\0'));
    const std::size_t tab = line.find(Tab);
    if (tab == std::string_view::npos || tab + 1 == line.size()) return;
    if (line.front() == ';') return;
    std::string address(line.substr(0, tab));
    if (!addressAccepted(address)) return;
    std::string location(line.substr(tab + 1));
    std::string key = location + "," + address;
    out.push_back({std::move(key), {std::move(address), std::move(location)}});
}

}  // namespace

int compareSiteKeys(std::string_view a, std::string_view b) {
    // ASCII folding on bytes stands in for the locale's case-insensitive collation; the
    // file's 8-bit bytes have no known encoding to collate by.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = foldCase(a[i]);
        const unsigned char y = foldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<SiteEntry> ReadDatEntries(std::string_view bytes) {
    const std::string text = textModeBytes(bytes);
    std::vector<KeyedEntry> keyed;
    // Lines of any length are taken whole; there is no fixed line buffer to overflow.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t lf = std::min(text.find('\n', pos), text.size());
        examineLine(std::string_view(text).substr(pos, lf - pos), keyed);
        pos = lf + 1;
    }

    // A stable sort keeps equal entries in reading order, so unique() keeps the first read.
    const auto less = [](const KeyedEntry& x, const KeyedEntry& y) { return compareSiteKeys(x.key, y.key) < 0; };
    const auto equal = [](const KeyedEntry& x, const KeyedEntry& y) { return compareSiteKeys(x.key, y.key) == 0; };
    std::stable_sort(keyed.begin(), keyed.end(), less);
    keyed.erase(std::unique(keyed.begin(), keyed.end(), equal), keyed.end());

    std::vector<SiteEntry> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.entry));
    return out;
}

}  // namespace quorlan
