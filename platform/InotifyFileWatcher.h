#pragma once

#include "platform/EventLoop.h"
#include "platform/FileWatcher.h"

namespace quorlan {

// The file watcher on Linux's inotify, woken through the event loop's descriptor watch,
// so that it serves the window and a program without one alike.
class InotifyFileWatcher : public FileWatcher {
public:
    explicit InotifyFileWatcher(EventLoop& loop) : loop_(loop) {}
    FileWatchStart watch(const std::string& path, Changed changed) override;

private:
    EventLoop& loop_;
};

}  // namespace quorlan
