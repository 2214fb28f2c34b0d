// Checks the export's text rules on any input: a time that parses is written as a text that
// parses back to the same moment, and a field written as CSV reads back, by an independent
// RFC 4180 reader, as exactly the bytes given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "history/ExportText.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "export_text_fuzz: %s for '%.*s'\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// One field of a record: quoted with doubled quotes, or bare up to a comma or line end.
bool readField(std::string_view csv, std::string& field) {
    field.clear();
    if (csv.empty() || csv.front() != '"') {
        if (csv.find_first_of(",\r\n\"") != std::string_view::npos) return false;
        field = csv;
        return true;
    }
    for (std::size_t i = 1; i < csv.size(); ++i) {
        if (csv[i] != '"') {
            field += csv[i];
        } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
            field += '"';
            ++i;
        } else {
            return i + 1 == csv.size();
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone with summer time, so that the local forms meet its clock changes.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto ms = quorlan::parseIsoTime(text)) {
        quorlan::IsoTimeWriter writer;
        std::string written;
        writer.append(written, *ms);
        if (quorlan::parseIsoTime(written) != ms) fail("a written time reads back otherwise", written);
    }

    std::string csv, field;
    quorlan::appendCsvField(csv, text);
    if (!readField(csv, field) || field != text) fail("a CSV field reads back otherwise", text);
    return 0;
}
