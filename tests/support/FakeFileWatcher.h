#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileWatcher.h"

namespace quorlan::test {

// Records what is watched; the test says when the file changed.
struct FakeFileWatcher : FileWatcher {
    struct Watched {
        std::string path;
        Changed changed;
        bool alive = true;
    };
    struct Handle : FileWatch {
        explicit Handle(std::shared_ptr<Watched> w) : watched(std::move(w)) {}
        ~Handle() override { watched->alive = false; }
        std::shared_ptr<Watched> watched;
    };

    FileWatchStart watch(const std::string& path, Changed changed) override {
        if (!refusal.empty()) return {nullptr, refusal};
        watches.push_back(std::make_shared<Watched>(Watched{path, std::move(changed)}));
        return {std::make_unique<Handle>(watches.back()), ""};
    }
    // Tells every live watch of `path` that it changed.
    void change(const std::string& path) {
        for (const auto& w : watches)
            if (w->alive && w->path == path) w->changed();
    }
    int alive() const {
        int n = 0;
        for (const auto& w : watches) n += w->alive ? 1 : 0;
        return n;
    }

    std::string refusal;  // when set, every watch fails with it
    std::vector<std::shared_ptr<Watched>> watches;
};

}  // namespace quorlan::test
