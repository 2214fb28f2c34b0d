#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorlan {

// Stops telling when it goes.
class FileWatch {
public:
    virtual ~FileWatch() = default;
};

struct FileWatchStart {
    std::unique_ptr<FileWatch> watch;  // null when the file cannot be followed
    std::string error;                 // "<path>: <reason>" then
};

// Follows a file by its name: told when it is written in place, replaced by a rename
// (an editor's atomic save), deleted or created again. Calls come on the event loop.
class FileWatcher {
public:
    using Changed = std::function<void()>;

    virtual ~FileWatcher() = default;
    // `changed` may be called for a change that leaves the bytes as they were, and once
    // for several changes; it never runs inside this call.
    virtual FileWatchStart watch(const std::string& path, Changed changed) = 0;
};

}  // namespace quorlan
