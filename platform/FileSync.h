#pragma once

namespace quorlan {

// fsync(2) for the file replacements, or what a test put in its place to stand for a slow
// or failing disk. Returns 0, or -1 with errno set.
int syncToDisk(int fd);

using SyncCall = int (*)(int fd);

// Replaces syncToDisk for the whole process while it lives.
class ScopedFileSync {
public:
    explicit ScopedFileSync(SyncCall sync);
    ~ScopedFileSync();
    ScopedFileSync(const ScopedFileSync&) = delete;
    ScopedFileSync& operator=(const ScopedFileSync&) = delete;

private:
    SyncCall previous_;
};

}  // namespace quorlan
