#pragma once

#include <string>

namespace quorlan {

// Starts the desktop's text editor detached; the program never waits for it.
class EditorLauncher {
public:
    virtual ~EditorLauncher() = default;
    // Each returns why no editor could be started, or the empty text once one runs.
    virtual std::string startEditor() = 0;
    // `path` reaches the editor as one argument, whatever characters it holds.
    virtual std::string startEditor(const std::string& path) = 0;
};

}  // namespace quorlan
