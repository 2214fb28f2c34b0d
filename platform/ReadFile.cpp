/*
 * Reads a regular file into memory through one descriptor and reports the outcome in a FileBytes.
 * The overload without a limit calls the other with the largest size_t. Type and size are checked
 * on the open descriptor, so they describe the very file that is then read, and each failure after
 * the open closes it before returning.
 */
#include "platform/ReadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorlan {

namespace {

FileBytes failed(const std::string& path, int err, const char* reason = nullptr) {
    FileBytes out;
    out.error = err;
    out.errorText = path + ": " + (reason ? reason : std::strerror(err));
    return out;
}

std::string sizeText(std::size_t bytes) {
    constexpr std::size_t MiB = 1u << 20;
    // 1048576 gives "1 MiB", while 1048577 leaves a remainder and gives "1048577 bytes".
    if (bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

FileBytes readRegularFile(const std::string& path) {
    return readRegularFile(path, std::numeric_limits<std::size_t>::max());
}

FileBytes readRegularFile(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failed(path, errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return failed(path, err, err == EINVAL ? "not a regular file" : nullptr);
    }

    const std::string tooLarge = "larger than " + sizeText(maxBytes);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return failed(path, EFBIG, tooLarge.c_str());
    }

    FileBytes out;
    out.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            // The subtraction cannot wrap, since out.bytes never holds more than maxBytes: with a
            // limit of 10 and 8 bytes held, a read of 3 exceeds the 2 left.
            if (static_cast<std::size_t>(n) > maxBytes - out.bytes.size()) {
                ::close(fd);
                return failed(path, EFBIG, tooLarge.c_str());
            }
            out.bytes.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first because close may change errno.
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
