// Parses arbitrary profile texts and sets one value in them. Input: section NUL key NUL
// value NUL text; an input with fewer NULs is all text and sets Ping1 in [Ping].
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProfileFile.h"

namespace {

using quorlan::ProfileEntries;
using quorlan::ProfileText;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "profile_fuzz: %s\n", what);
    std::abort();
}

// Strips spaces and tabs only. The result is a view into the caller's text, so it must not outlive
// it; a text of blanks alone becomes empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Folds only A to Z, whatever the locale; bytes outside ASCII must match exactly.
bool sameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Every section name a header line gives, read independently of the parser under test.
std::vector<std::string> headerNames(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) lf = text.size();
        std::string_view line = text.substr(pos, lf - pos);
        pos = lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(line);
        // A missing "]" makes find() return npos, so the rest of the line is the name; text after
        // a "]" is ignored. "[ Ping ] x" gives "Ping". A name that occurs twice is listed twice.
        if (line.empty() || line.front() != '[') continue;
        std::string_view name = line.substr(1);
        out.emplace_back(trimmed(name.substr(0, name.find(']'))));
    }
    return out;
}

// Ties the two ways of reading together: each pair readSection() lists must also be what
// readString() finds for that key, which could not hold if a key were listed twice with different
// values.
void checkSection(const ProfileText& p, std::string_view section) {
    const ProfileEntries entries = p.readSection(section);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [key, value] = entries[i];
        if (value.size() > ProfileText::MaxValueLength) fail("value longer than the limit");
        if (trimmed(value) != value || trimmed(key) != key) fail("blanks kept around a name or value");
        if (p.readString(section, key) != value) fail("readString disagrees with readSection");
        for (std::size_t j = 0; j < i; ++j)
            if (sameName(entries[j].first, key)) fail("readSection lists a key twice");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view section = "Ping", key = "Ping1", value = "7", text = input;
    // Once a search fails, npos is passed on, so c is found only if all three NULs exist. For
    // "A\0B\0C\0text" a, b and c are 1, 3 and 5, and the text starts at 6.
    const std::size_t a = input.find('\0');
    const std::size_t b = a == std::string_view::npos ? a : input.find('\0', a + 1);
    const std::size_t c = b == std::string_view::npos ? b : input.find('\0', b + 1);
    if (c != std::string_view::npos) {
        section = input.substr(0, a);
        key = input.substr(a + 1, b - a - 1);
        value = input.substr(b + 1, c - b - 1);
        text = input.substr(c + 1);
    }

    const ProfileText before{std::string(text)};
    std::vector<std::string> names = headerNames(text);
    // The target section may not occur in the text, so it is added to be checked as well.
    // snapshot[i] belongs to names[i], and both keep that order to the end.
    names.emplace_back(trimmed(section));
    std::vector<ProfileEntries> snapshot;
    for (const std::string& name : names) {
        checkSection(before, name);
        snapshot.push_back(before.readSection(name));
    }

    ProfileText after = before;
    // setValue() returns an empty string on success. A refusal must leave the text byte for byte
    // as it was.
    if (!after.setValue(section, key, value).empty()) {
        if (after.text() != text) fail("a refused value changed the text");
        return 0;
    }

    // Parsing the produced text anew tests what a saved file would give, not what the changed
    // object still holds in memory.
    const ProfileText reread(after.text());
    if (reread.readString(trimmed(section), trimmed(key)) != trimmed(value)) fail("the value set does not read back");
    for (std::size_t i = 0; i < names.size(); ++i) {
        checkSection(reread, names[i]);
        ProfileEntries now = reread.readSection(names[i]);
        ProfileEntries was = snapshot[i];
        // In the target section the key just set is taken out of both lists, since it may be new
        // or changed. What remains must match in content and order, as must other sections in
        // full.
        if (sameName(names[i], trimmed(section))) {
            auto other = [&](const auto& kv) { return sameName(kv.first, trimmed(key)); };
            was.erase(std::remove_if(was.begin(), was.end(), other), was.end());
            now.erase(std::remove_if(now.begin(), now.end(), other), now.end());
        }
        if (now != was) fail("another value changed");
    }

    // Setting a value that is already there must succeed and change nothing, so repeated saves
    // cannot make the text grow.
    ProfileText again = after;
    if (!again.setValue(section, key, value).empty() || again.text() != after.text())
        fail("setting the same value twice changed the text");
    return 0;
}
