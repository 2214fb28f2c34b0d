#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileReplace.h"
#include "platform/ReadFile.h"

namespace quorlan {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Profile names are compared the way the settings file was always read: ASCII letters
// without regard to case, every other byte as it is.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The line end that closes an unterminated last line. A CR it ends with is read as part of
// a CR LF once an LF follows, so only the LF is added and the line reads as before.
std::string lineEndClosing(const std::string& text, const std::string& eol) {
    return !text.empty() && text.back() == '\r' ? "\n" : eol;
}

std::string errnoText(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// Holds the lock of a settings file while it lives, and removes the lock file when done so
// that none is left lying beside the settings. A writer that waited on a lock file the
// previous holder has since removed finds it gone and locks the new one. Where no lock
// file can be made or the file system has no locks, writing goes on unlocked and reports
// its own failure.
class ProfileLock {
public:
    explicit ProfileLock(const std::string& target) : path_(target + ".lock") {
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return;
            int locked;
            while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (locked != 0) {
                ::close(fd);
                return;
            }
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                held.st_dev == named.st_dev) {
                fd_ = fd;
            } else {
                ::close(fd);
            }
        }
    }
    ~ProfileLock() {
        if (fd_ < 0) return;
        ::unlink(path_.c_str());
        ::close(fd_);  // releases the lock
    }
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

ProfileText::ProfileText(std::string text) : text_(std::move(text)) { parse(); }

void ProfileText::parse() {
    lines_.clear();
    sections_.clear();
    for (std::size_t pos = 0; pos < text_.size();) {
        const std::size_t lf = text_.find('\n', pos);
        const std::size_t next = lf == std::string::npos ? text_.size() : lf + 1;
        std::size_t end = lf == std::string::npos ? text_.size() : lf;
        if (end > pos && text_[end - 1] == '\r') --end;
        lines_.push_back({pos, end, next});
        pos = next;
    }

    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line =
            trimmed(std::string_view(text_).substr(lines_[i].begin, lines_[i].end - lines_[i].begin));
        if (line.empty()) continue;
        if (line.front() == '[') {
            std::string_view name = line.substr(1);
            name = name.substr(0, name.find(']'));
            sections_.push_back({std::string(trimmed(name)), i, i, {}});
            continue;
        }
        if (sections_.empty()) continue;
        Section& section = sections_.back();
        section.lastContentLine = i;
        if (line.front() == ';') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = trimmed(line.substr(eq + 1));
        if (value.size() > MaxValueLength) value = value.substr(0, MaxValueLength);
        section.entries.push_back({i, std::string(trimmed(line.substr(0, eq))), std::string(value)});
    }
}

const ProfileText::Section* ProfileText::findSection(std::string_view name) const {
    for (const Section& s : sections_)
        if (sameName(s.name, name)) return &s;
    return nullptr;
}

std::string ProfileText::readString(std::string_view section, std::string_view key) const {
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (sameName(e.key, key)) return e.value;
    return {};
}

ProfileEntries ProfileText::readSection(std::string_view section) const {
    ProfileEntries out;
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries) {
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [&](const auto& kv) { return sameName(kv.first, e.key); });
            if (!seen) out.emplace_back(e.key, e.value);
        }
    return out;
}

std::string ProfileText::lineEnding() const {
    // New lines follow the file's own convention; a new file gets the Linux one.
    for (const Line& l : lines_)
        if (l.next > l.end) return text_.compare(l.end, 2, "\r\n") == 0 ? "\r\n" : "\n";
    return "\n";
}

std::string ProfileText::setValue(std::string_view section, std::string_view key,
                                  std::string_view value) {
    if (trimmed(section).empty() || section.find(']') != std::string_view::npos ||
        hasLineBreak(section))
        return "'" + std::string(section) + "' cannot be used as a section name";
    if (trimmed(key).empty() || key.find('=') != std::string_view::npos || hasLineBreak(key) ||
        trimmed(key).front() == ';' || trimmed(key).front() == '[')
        return "'" + std::string(key) + "' cannot be used as a key name";
    if (hasLineBreak(value) || value.size() > MaxValueLength)
        return "The value for " + std::string(key) + " cannot be stored in a settings file line";

    const std::string eol = lineEnding();
    const std::string keyLine = std::string(trimmed(key)) + "=" + std::string(trimmed(value));

    // Names are stored trimmed, so they are looked up trimmed.
    if (const Section* s = findSection(trimmed(section))) {
        for (const Entry& e : s->entries)
            if (sameName(e.key, trimmed(key))) {
                const Line& l = lines_[e.line];
                // The key keeps the spelling it has in the file.
                text_.replace(l.begin, l.end - l.begin, e.key + "=" + std::string(trimmed(value)));
                parse();
                return {};
            }
        const Line& last = lines_[s->lastContentLine];
        std::string insert = keyLine + eol;
        // The file's last line had no line end; a lone CR there is no line end either.
        if (last.next == 0 || text_[last.next - 1] != '\n') insert = lineEndClosing(text_, eol) + keyLine;
        text_.insert(last.next, insert);
        parse();
        return {};
    }

    std::string add;
    if (!text_.empty() && text_.back() != '\n') add += lineEndClosing(text_, eol);
    if (!lines_.empty() && !trimmed(std::string_view(text_).substr(
                               lines_.back().begin, lines_.back().end - lines_.back().begin))
                                .empty())
        add += eol;  // a blank line between sections
    add += "[" + std::string(trimmed(section)) + "]" + eol + keyLine + eol;
    text_ += add;
    parse();
    return {};
}

std::string entryValue(const ProfileEntries& entries, std::string_view key) {
    for (const auto& [name, value] : entries)
        if (sameName(name, key)) return value;
    return {};
}

// A text read line by line would lose its settings silently: as one line (no LF, only CR),
// or cut at a NUL byte, which no settings file holds. It is not read at all.
const char* whyNotProfileText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return "it holds a NUL byte, which no settings file does";
    if (text.find('\r') != std::string_view::npos && text.find('\n') == std::string_view::npos)
        return "its lines end in CR alone, so it would read as one line";
    return nullptr;
}

ProfileFileText readProfileFile(const std::string& path) {
    FileBytes file = readRegularFile(path, MaxProfileFileSize);
    ProfileFileText out;
    out.exists = file.opened;
    out.text = std::move(file.bytes);
    if (!file.opened && file.error != ENOENT && file.error != ENOTDIR)
        out.error = "Cannot read " + file.errorText;
    else if (const char* why = whyNotProfileText(out.text)) {
        out.error = "Cannot read " + path + ": " + why;
        out.text.clear();
    }
    return out;
}

std::string writeProfileStrings(const std::string& path, std::string_view section,
                                const ProfileEntries& entries) {
    const std::string target = replacedFileTarget(path);
    const ProfileLock lock(target);
    ProfileFileText old = readProfileFile(target);
    // Never replace a file whose other lines could not be read: they would be lost.
    if (!old.error.empty()) return old.error;

    ProfileText profile(std::move(old.text));
    for (const auto& [key, value] : entries)
        if (std::string error = profile.setValue(section, key, value); !error.empty()) return error;

    if (const int err = replaceWholeFile(target, profile.text()); err != 0)
        return errnoText("Cannot write", path, err);
    return {};
}

std::string writeProfileString(const std::string& path, std::string_view section,
                               std::string_view key, std::string_view value) {
    return writeProfileStrings(path, section, {{std::string(key), std::string(value)}});
}

}  // namespace quorlan
