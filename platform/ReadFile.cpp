#include "platform/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorlan {

namespace {

FileBytes failed(const std::string& path, int err, const char* reason = nullptr) {
    FileBytes out;
    out.error = err;
    out.errorText = path + ": " + (reason ? reason : std::strerror(err));
    return out;
}

}  // namespace

FileBytes readRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(path, errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return failed(path, err, err == EINVAL ? "not a regular file" : nullptr);
    }

    FileBytes out;
    out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return failed(path, err);
        }
    }
    ::close(fd);
    out.opened = true;
    return out;
}

}  // namespace quorlan
