#pragma once

#include <string>
#include <vector>

namespace quorlan::test {

// The fields of a record written with printf '%s\0': each ends in a NUL byte, so a field
// may hold anything else, line breaks included.
inline std::vector<std::string> nulFields(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = bytes.find('\0', begin)) != std::string::npos; begin = end + 1)
        out.push_back(bytes.substr(begin, end - begin));
    return out;
}

}  // namespace quorlan::test
