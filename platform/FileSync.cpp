/*
 * Sends syncs through one process-wide atomic function pointer, fsync at first; nested
 * replacements must end in reverse order to restore it.
 */
#include "platform/FileSync.h"

#include <unistd.h>

#include <atomic>

namespace quorlan {
namespace {
std::atomic<SyncCall> currentSync{&::fsync};
}

int syncToDisk(int fd) { return currentSync.load()(fd); }

ScopedFileSync::ScopedFileSync(SyncCall sync) : previous_(currentSync.exchange(sync)) {}

ScopedFileSync::~ScopedFileSync() { currentSync.store(previous_); }

}  // namespace quorlan
