#pragma once

#include <string>

namespace quorlan {

struct FileBytes {
    bool opened = false;
    int error = 0;  // errno of the failure; EISDIR for a folder, EINVAL for a FIFO, device...
    std::string bytes;
    std::string errorText;  // "<path>: <reason>" when not opened
};

// Reads a whole regular file. Anything else (missing, a folder, a FIFO, a device) is
// refused without blocking, and so is a file that fails while being read.
FileBytes readRegularFile(const std::string& path);

// readRegularFile that also refuses, with EFBIG, a file of more than `maxBytes`, before
// reserving anything for it (and one that grows past it while being read).
FileBytes readRegularFile(const std::string& path, std::size_t maxBytes);

}  // namespace quorlan
