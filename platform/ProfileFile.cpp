#include "platform/ProfileFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

ProfileFileText readProfileFile(const std::string& path) {
    FileBytes file = readRegularFile(path);
    ProfileFileText out;
    out.exists = file.opened;
    out.text = std::move(file.bytes);
    if (!file.opened && file.error != ENOENT && file.error != ENOTDIR)
        out.error = "Cannot read " + file.errorText;
    return out;
}

namespace {

// Writing through a symbolic link replaces the file it names, not the link.
std::string resolvedTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real)) return real;
    }
    return path;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Temporary files are named <file>.tmp-XXXXXX. A writer holds a lock on its own until the
// file is renamed, and a lock ends with its process.
constexpr const char* TempInfix = ".tmp-";

// A writer killed between creating its temporary file and renaming it leaves the file
// behind; one that can be locked belongs to no live writer and is removed.
void removeStaleTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = path.substr(path.rfind('/') + 1) + TempInfix;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string full = folder + "/" + name;
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::stat(full.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            ::unlink(full.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Where file systems have no locks, nothing is cleaned up and writing goes on unlocked.
int createLockedTemporary(const std::string& path, std::string& temp) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        temp = path + TempInfix + "XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        ::flock(fd, LOCK_EX);
        // Another writer's clean-up may have taken the file in the moment before the lock.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

std::string replaceFile(const std::string& path, const std::string& text, mode_t mode) {
    removeStaleTemporaries(path);
    std::string temp;
    const int fd = createLockedTemporary(path, temp);
    if (fd < 0) return errnoText("Cannot write", path, errno);

    int err = 0;
    if (!writeAll(fd, text) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) err = errno;
    // Renamed while still open, so the lock holds until the temporary file is gone.
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return errnoText("Cannot write", path, err);
    }
    // The rename itself reaches the disk only with the folder; failing here loses nothing.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace

std::string writeProfileStrings(const std::string& path, std::string_view section,
                                const ProfileEntries& entries) {
    const std::string target = resolvedTarget(path);
    ProfileFileText old = readProfileFile(target);
    // Never replace a file whose other lines could not be read: they would be lost.
    if (!old.error.empty()) return old.error;

    ProfileText profile(std::move(old.text));
    for (const auto& [key, value] : entries)
        if (std::string error = profile.setValue(section, key, value); !error.empty()) return error;

    mode_t mode = newFileMode();
    struct stat st {};
    if (old.exists && ::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    return replaceFile(target, profile.text(), mode);
}

std::string writeProfileString(const std::string& path, std::string_view section,
                               std::string_view key, std::string_view value) {
    return writeProfileStrings(path, section, {{std::string(key), std::string(value)}});
}

}  // namespace quorlan
