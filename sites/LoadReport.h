#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sites/DatReader.h"

namespace quorlan {

// What a load did, for panel 2's tooltip, e.g. "3 lines, 1 site; skipped: line 2 (no tab),
// line 3 ('gw1' is not an IPv4 address); line 4: '127.0.0.011' is read as 127.0.0.9".
std::string describeLoad(const DatReadReport& report, std::size_t sites);

// describeLoad of DAT text being written, as a load of it would tell it.
std::string describeDatText(std::string_view bytes);

// When a file with lines to read gave no site at all: a message that says so with the
// first reasons. Empty otherwise (sites were read, or only comments and empty lines).
std::string noSiteMessage(const std::string& path, const DatReadReport& report, std::size_t sites);

}  // namespace quorlan
