#pragma once

#include <string>

namespace quorlan {

// The program's own editor of DAT files, for a desktop where no text editor can be started.
class BuiltInEditor {
public:
    virtual ~BuiltInEditor() = default;
    // Opens `path` ("" for a new list, named when saved) and returns at once. `why` says
    // why the desktop's editor was not used.
    virtual void edit(const std::string& path, const std::string& why) = 0;
};

}  // namespace quorlan
