#pragma once

#include <optional>

#include "platform/EditorDiscovery.h"
#include "platform/EditorLauncher.h"

namespace quorlan {

// The desktop as editor discovery sees it: the process environment, the file system and
// `xdg-mime`.
EditorEnvironment systemEditorEnvironment();

// Starts the first command discovery offers that can be started, detached.
class QtEditorLauncher : public EditorLauncher {
public:
    explicit QtEditorLauncher(EditorEnvironment env = systemEditorEnvironment())
        : env_(std::move(env)) {}

    std::string startEditor() override { return start(std::nullopt); }
    std::string startEditor(const std::string& path) override { return start(path); }

private:
    std::string start(const std::optional<std::string>& path);

    EditorEnvironment env_;
};

}  // namespace quorlan
