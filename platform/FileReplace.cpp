#include "platform/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/FileSync.h"

namespace quorlan {
namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process's umask, read without setting it: umask(2) can only be read by changing it,
// and files another thread creates meanwhile would get the wrong mode.
mode_t currentUmask() {
    mode_t mask = 022;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        std::fclose(f);
    }
    return mask;
}

// A replaced file keeps its permissions; a new one gets what the umask allows.
mode_t modeFor(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    return 0666 & ~currentUmask();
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

}  // namespace

std::string replacedFileTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real)) return real;
    }
    return path;
}

int replaceWholeFile(const std::string& path, const std::string& bytes) {
    FileReplacement file(path);
    file.write(bytes.data(), bytes.size());
    return file.commit();
}

FileReplacement::FileReplacement(const std::string& path) : target_(replacedFileTarget(path)) {
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error_ = EISDIR;
        return;
    }
    mode_ = modeFor(target_);
    removeStaleTemporaries(target_);
    fd_ = createLockedTemporary(target_, temp_);
    if (fd_ < 0) error_ = errno;
}

FileReplacement::~FileReplacement() { discard(); }

void FileReplacement::discard() {
    if (fd_ < 0) return;
    ::unlink(temp_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool FileReplacement::write(const char* data, std::size_t size) {
    if (error_ != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int FileReplacement::commit() {
    if (error_ == 0 && (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || syncToDisk(fd_) != 0)) error_ = errno;
    // Renamed while still open, so the lock holds until the temporary file is gone.
    if (error_ == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = errno;
    if (error_ != 0) {
        discard();
        return error_;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return error_ = errno;
    // The rename itself reaches the disk only with the folder; failing here loses nothing.
    const int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        syncToDisk(dir);
        ::close(dir);
    }
    return 0;
}

}  // namespace quorlan
