#pragma once

#include <string>

namespace quorlan {

// A modal question with the buttons Yes and No, Yes the default.
class Questions {
public:
    virtual ~Questions() = default;
    // True when the user answered Yes.
    virtual bool askYesNo(const std::string& text, const std::string& caption) = 0;
};

}  // namespace quorlan
