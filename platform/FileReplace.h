#pragma once

#include <cstddef>
#include <string>

namespace quorlan {

// The file a write to `path` replaces: the target of a symbolic link, else `path` itself.
std::string replacedFileTarget(const std::string& path);

// Makes `bytes` the whole content of `path`, creating it or replacing it. The bytes go to
// a temporary file in the same folder, are synced and renamed over the target, so a crash
// or a failed write leaves either the old file or the new one, never half of one. A
// replaced file keeps its permissions; a symbolic link keeps pointing at the new file.
// Returns 0, or the errno of what failed.
int replaceWholeFile(const std::string& path, const std::string& bytes);

// The same, written piece by piece: a long write (an export) goes to the temporary file as
// it comes, and the target changes only at commit(). Destroyed without a commit, it
// removes the temporary file and leaves the target as it was.
class FileReplacement {
public:
    // Creates the temporary file; error() says why it could not.
    explicit FileReplacement(const std::string& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // 0, or the errno of the first failure; after one, nothing more is written.
    int error() const { return error_; }
    bool write(const char* data, std::size_t size);
    // Syncs and renames over the target. Returns 0, or the errno of what failed.
    int commit();

private:
    void discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int error_ = 0;
    unsigned mode_ = 0;
};

}  // namespace quorlan
