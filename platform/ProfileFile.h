#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlan {

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// An INI text as the profile file reads it: "[Section]" headers and "key=value" lines,
// names compared without regard to case, the first section and the first key of a name
// winning, blanks around names and values dropped, values cut at 2047 bytes. Lines end in
// LF or CR LF; lines starting with ";" are comments. Anything missing reads as "".
class ProfileText {
public:
    static constexpr std::size_t MaxValueLength = 2047;

    explicit ProfileText(std::string text);

    const std::string& text() const { return text_; }

    std::string readString(std::string_view section, std::string_view key) const;
    // Every key of the section once, in file order, with its first value.
    ProfileEntries readSection(std::string_view section) const;

    // Sets `key` in `section`: the key's line is replaced in place, or the key is added
    // after the section's last entry, or the section is added at the end. Every other line
    // stays byte for byte. Returns an error text for a name or value that cannot be stored.
    std::string setValue(std::string_view section, std::string_view key, std::string_view value);

private:
    struct Line {
        std::size_t begin;  // first byte
        std::size_t end;    // one past the last byte before CR LF / LF
        std::size_t next;   // first byte of the following line
    };
    struct Entry {
        std::size_t line;
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::size_t headerLine;
        std::size_t lastContentLine;  // the header, or the section's last non-blank line
        std::vector<Entry> entries;
    };

    void parse();
    const Section* findSection(std::string_view name) const;
    std::string lineEnding() const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

// The value of `key` among entries read from a section, names compared as the profile
// file compares them; "" when absent.
std::string entryValue(const ProfileEntries& entries, std::string_view key);

struct ProfileFileText {
    bool exists = false;
    std::string text;
    std::string error;  // why an existing file could not be read
};

// A settings file is a few lines; one larger than this is refused rather than read into
// memory whole.
inline constexpr std::size_t MaxProfileFileSize = 1u << 20;

// Why a settings text cannot be read as a whole (a NUL byte, line ends of CR alone); null
// when it can.
const char* whyNotProfileText(std::string_view text);

// Reads the whole file. A missing file is not an error: it reads as an empty text. One too
// large, or whyNotProfileText, is an error and no text.
ProfileFileText readProfileFile(const std::string& path);

// Sets every (key, value) of `entries` in `section` of the file at `path`, creating the
// file when missing. The new text goes to a temporary file in the same folder, is synced
// and renamed over the old one, so a crash leaves either the old file or the new one.
// Writers hold an advisory lock on "<file>.lock" from the read to the rename, so two
// programs writing one file each see the other's change. It may block for long: call it
// off the window's thread.
// Returns why the file could not be written, or the empty text on success.
std::string writeProfileStrings(const std::string& path, std::string_view section,
                                const ProfileEntries& entries);
std::string writeProfileString(const std::string& path, std::string_view section,
                               std::string_view key, std::string_view value);

}  // namespace quorlan
