#include "platform/InotifyFileWatcher.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorlan {

namespace {

struct FolderAndName {
    std::string folder;
    std::string name;
};

FolderAndName split(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// A save renames a new file over the name or writes it in place; a user may delete it and
// write it again. The folder is watched, not the file: a watch on the file itself would
// stay with the old inode once a rename replaced it.
constexpr std::uint32_t FolderEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                       IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                       IN_ONLYDIR;

class InotifyWatch : public FileWatch {
public:
    InotifyWatch(int fd, std::vector<FolderAndName> watched, FileWatcher::Changed changed)
        : fd_(fd), changed_(std::move(changed)) {
        for (auto& w : watched) {
            const int wd = inotify_add_watch(fd_, w.folder.c_str(), FolderEvents);
            if (wd >= 0)
                names_.push_back({wd, std::move(w.name)});
            else if (error_ == 0)
                error_ = errno;
        }
    }
    ~InotifyWatch() override {
        loopWatch_.reset();
        ::close(fd_);
    }

    bool watching() const { return !names_.empty(); }
    int error() const { return error_; }
    void attach(EventLoop& loop) { loopWatch_ = loop.watchReadable(fd_, [this] { readEvents(); }); }

private:
    struct Named {
        int wd;
        std::string name;
    };

    void readEvents() {
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        bool ours = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;  // EAGAIN: everything queued is read
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                ours = ours || concernsTheFile(*e);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (ours) changed_();  // last: the listener may drop this watch
    }

    bool concernsTheFile(const inotify_event& e) const {
        // Lost events may have been ours; a folder moved or gone takes the name with it.
        if (e.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) return true;
        if (e.len == 0) return false;
        for (const Named& n : names_)
            if (n.wd == e.wd && n.name == e.name) return true;
        return false;
    }

    int fd_;
    FileWatcher::Changed changed_;
    std::vector<Named> names_;
    int error_ = 0;
    std::unique_ptr<FdWatch> loopWatch_;
};

// The name as given, and where a symbolic link leads: an edit of the link's target
// changes the list too.
std::vector<FolderAndName> watchedNames(const std::string& path) {
    std::vector<FolderAndName> names{split(path)};
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
        FolderAndName target = split(resolved);
        char folder[PATH_MAX];
        const bool sameFolder = ::realpath(names[0].folder.c_str(), folder) != nullptr &&
                                target.folder == folder && target.name == names[0].name;
        if (!sameFolder) names.push_back(std::move(target));
    }
    return names;
}

}  // namespace

FileWatchStart InotifyFileWatcher::watch(const std::string& path, Changed changed) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return {nullptr, path + ": changes cannot be followed (" + std::strerror(errno) + ")"};
    std::vector<FolderAndName> names = watchedNames(path);
    const std::string folder = names.front().folder;
    auto watch = std::make_unique<InotifyWatch>(fd, std::move(names), std::move(changed));
    if (!watch->watching())
        return {nullptr, path + ": changes cannot be followed (" + folder + ": " + std::strerror(watch->error()) + ")"};
    watch->attach(loop_);
    return {std::move(watch), ""};
}

}  // namespace quorlan
