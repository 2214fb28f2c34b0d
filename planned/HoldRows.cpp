/*
 * Converts holds to and from the rows of the history file, with scopes as lines of text and times
 * in milliseconds. Writing trusts the hold it is given; reading checks kind, times and scope,
 * tidies the texts and applies holdProblem before it accounts for an early end. The scope
 * functions mirror each other: scopeText writes the selector lines that scopeOfText reads back.
 */
#include "planned/HoldRows.h"

#include "platform/TextCut.h"

namespace quorlan {

namespace {

constexpr const char* kEverySite = "*";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string_view unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// A line in braces is split at its first colon, so a name may hold further colons; any other line
// goes to textSelector without its quotes. "{group}" and "{group: }" both leave the value empty
// and are refused.
std::optional<Selector> selectorOfLine(std::string_view line, std::string& why) {
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return textSelector(unquoted(line), why);
    const std::string_view inside = line.substr(1, line.size() - 2);
    const std::size_t colon = inside.find(':');
    const std::string_view kind = colon == std::string_view::npos ? inside : trimmed(inside.substr(0, colon));
    const std::string value(colon == std::string_view::npos ? std::string_view() : unquoted(trimmed(inside.substr(colon + 1))));
    if (value.empty()) {
        why = "'" + std::string(line) + "' names nothing";
        return std::nullopt;
    }
    if (kind == "group") return groupSelector(value);
    if (kind == "tag") return tagSelector(value);
    if (kind == "location") return locationSelector(value, why);
    why = "'" + std::string(line) + "' is no selector: {group: ...}, {tag: ...} or {location: ...}";
    return std::nullopt;
}

std::string selectorLine(const Selector& s) {
    switch (s.kind) {
        case Selector::Kind::Group: return "{group: " + s.text + "}";
        case Selector::Kind::Tag: return "{tag: " + s.text + "}";
        case Selector::Kind::Location: return "{location: " + s.text + "}";
        default: return s.text;
    }
}

// Rounds down on both sides of the epoch: 1999 ms is 1 and -1500 ms is -2, where plain division
// would give -1.
std::int64_t secondsOf(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// Takes an unsigned char because the bytes of a multi-byte character, 0x80 and up, would be
// negative in a signed char and pass for control characters.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

Selector groupSelector(std::string name) {
    Selector s;
    s.kind = Selector::Kind::Group;
    s.text = std::move(name);
    return s;
}

Selector tagSelector(std::string name) {
    Selector s;
    s.kind = Selector::Kind::Tag;
    s.text = std::move(name);
    return s;
}

Selector everySite() {
    Selector s;
    s.kind = Selector::Kind::Glob;
    s.text = kEverySite;
    return s;
}

std::string scopeText(const std::vector<Selector>& scope) {
    std::string text;
    for (const Selector& s : scope) text += (text.empty() ? "" : "\n") + selectorLine(s);
    return text;
}

std::optional<std::vector<Selector>> scopeOfText(std::string_view text, std::string& why) {
    std::vector<Selector> scope;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Trimming also takes the '\r' off, so lines ending in CRLF read the same.
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        auto s = selectorOfLine(line, why);
        // One bad line refuses the whole scope; dropping it would quietly change whom the hold
        // covers.
        if (!s) return std::nullopt;
        scope.push_back(std::move(*s));
    }
    if (scope.empty()) {
        why = "it covers no site";
        return std::nullopt;
    }
    return scope;
}

std::string holdTextProblem(std::string_view what, std::string_view text) {
    const std::string name(what);
    if (trimmed(text).empty()) return "the " + name + " is empty";
    // The length is that of the text as given, in bytes and with outer spaces; trimming served
    // only the test for emptiness.
    if (text.size() > kLongestHoldText)
        return "the " + name + " is " + std::to_string(text.size()) + " bytes long; at most " +
               std::to_string(kLongestHoldText) + " are kept";
    if (!isValidUtf8(text)) return "the " + name + " is not valid UTF-8";
    for (const char c : text)
        if (isControl(static_cast<unsigned char>(c)))
            return "the " + name + " holds a line break or another control character; write it on one line";
    return {};
}

std::string cleanHoldText(std::string_view text) {
    // Converted before it is measured, since a Latin-1 byte can grow to two bytes in UTF-8.
    std::string clean = asUtf8(text);
    for (char& c : clean)
        if (isControl(static_cast<unsigned char>(c))) c = ' ';
    // When bytes 999 and 1000, counted from 0, form one character, the cut moves back to 999 and
    // drops it whole.
    if (clean.size() > kLongestHoldText) {
        // Valid UTF-8 by now: back to the start of the character the cut would split.
        std::size_t cut = kLongestHoldText;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
    }
    return clean;
}

StoredSilence rowOfHold(const Hold& hold, std::int64_t madeMs) {
    StoredSilence row;
    row.id = hold.id;
    row.kind = holdKindText(hold.kind);
    row.scope = scopeText(hold.scope);
    // Whole seconds become milliseconds, so holdOfRow's division gives the same seconds back.
    row.startMs = hold.start * 1000;
    row.endMs = hold.end * 1000;
    row.reason = hold.reason;
    row.author = hold.author;
    row.name = hold.name;
    row.madeMs = madeMs;
    return row;
}

std::optional<Hold> holdOfRow(const StoredSilence& row, std::string& why) {
    // Cleared first, because an empty `why` is how the caller tells a hold called off early from a
    // row that cannot stand.
    why.clear();
    Hold hold;
    if (row.kind == "silence")
        hold.kind = HoldKind::Silence;
    else if (row.kind == "ack")
        hold.kind = HoldKind::Ack;
    else if (row.kind == "maintenance")
        hold.kind = HoldKind::Maintenance;
    else {
        why = "its kind '" + cleanHoldText(row.kind) + "' is none of silence, ack and maintenance";
        return std::nullopt;
    }
    if (!row.startMs) {
        why = "it has no start";
        return std::nullopt;
    }
    if (!row.endMs) {
        why = "it has no end, and nothing is held for ever";
        return std::nullopt;
    }
    auto scope = scopeOfText(row.scope, why);
    if (!scope) return std::nullopt;
    hold.id = row.id;
    hold.scope = std::move(*scope);
    hold.start = secondsOf(*row.startMs);
    hold.end = secondsOf(*row.endMs);
    hold.reason = cleanHoldText(row.reason);
    hold.author = cleanHoldText(row.author);
    hold.name = cleanHoldText(row.name);
    // Judged by the planned end, so a row with a bad end is reported even if it was ended early.
    if (const std::string problem = holdProblem(hold); !problem.empty()) {
        why = problem;
        return std::nullopt;
    }
    if (row.endedMs) {
        if (*row.endedMs <= *row.startMs) return std::nullopt;  // called off before it began
        // Ending early can only shorten a hold; a later endedMs leaves the planned end.
        hold.end = std::min(hold.end, secondsOf(*row.endedMs));
        // Rounding can leave nothing: a start at 10000 ms ended at 10400 ms is second 10 to second
        // 10.
        if (hold.end <= hold.start) return std::nullopt;
    }
    return hold;
}

}  // namespace quorlan
