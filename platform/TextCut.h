#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlan {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF. The window shows such a text as UTF-8, anything else as Latin-1.
bool isValidUtf8(std::string_view bytes);

// `bytes` as UTF-8 the way the window shows them: unchanged when valid UTF-8, else each
// byte taken as a Latin-1 character.
std::string asUtf8(std::string_view bytes);

// The first `count` characters of `text` as the window shows it: code points of valid
// UTF-8, else bytes (one Latin-1 character each). A cut never falls inside a character.
std::string firstCharacters(const std::string& text, std::size_t count);

}  // namespace quorlan
