#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/NetworkFixture.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace quorlan::test {

inline const std::string Monitor = QUORLAN_MONITOR_BIN;

struct Host {
    std::string address;
    std::string location;
};

inline const std::vector<Host> kHosts = {{"127.0.9.1", "Alpha"},
                                         {"127.0.9.2", "Bravo"},
                                         {"127.0.9.3", "Charlie silent"},
                                         {"127.0.9.4", "Delta"},
                                         {"127.0.9.5", "Echo"}};
inline const std::string Silent = "127.0.9.3";

inline std::string datOf(const std::vector<Host>& hosts) {
    std::string text;
    for (const auto& h : hosts) text += h.address + "\t" + h.location + "\r\n";
    return text;
}

// Short delays so that a pass takes a few seconds; the silent host's visit is the longest
// (two packets of two 1 s tries).
inline std::string trovIni(const std::string& datFile) {
    return "[Ping]\r\nPing1=1\r\nPing2=2\r\nPing3=20\r\nPing4=0\r\nSitesAtOnce=5\r\n[DatFile]"
           "\r\nDatFile=" +
           datFile + "\r\n";
}

// The log line with its clock text checked and replaced, so that lines compare exactly.
inline std::string withoutClock(const std::string& line) {
    static const std::regex shape(
        R"(^(Up|DOWN)\t([0-9.]+)\t[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d, \d{4} \d\d:\d\d:\d\d\t([^\t]*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, shape)) return "not a log line: " + line;
    return m[1].str() + "\t" + m[2].str() + "\t<clock>\t" + m[3].str();
}

inline std::vector<std::string> linesWithoutClock(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& l : linesOf(out)) lines.push_back(withoutClock(l));
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::vector<std::string> expectedLines(const std::vector<Host>& hosts) {
    std::vector<std::string> lines;
    for (const auto& h : hosts)
        lines.push_back(std::string(h.address == Silent ? "DOWN" : "Up") + "\t" + h.address +
                        "\t<clock>\t" + h.location);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A private network with the five hosts on loopback, one of them silenced, and a folder
// holding trov.ini and the site list. Everything dies with the test's namespace.
class MonitorProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = filter.create(); !why.empty()) GTEST_SKIP() << why;
        filter.silence(Silent);
        // Anyone may read the folder: one case runs the monitor as nobody.
        chmod(dir.folder().c_str(), 0777);
        dir.write("sites.dat", datOf(kHosts));
        dir.write("trov.ini", trovIni(dir.file("sites.dat")));
    }

    TempDir dir;
    EchoFilter filter;
};

// Standard error without the load report each read of the list prints (its skipped lines
// and "N sites read from FILE; M lines skipped"), for tests about what else it says.
// The start-up's report: the list's load report, and the seed keys the fixtures set outside
// the Setup page's ranges (Ping4=0: no delay between visits).
inline std::string withoutLoadReport(const std::string& err) {
    static const std::regex report(
        R"(^(\d+ sites? read from .*; \d+ lines? skipped|/[^:\n]*\.dat:\d+: .*|quorlan-monitor: .*: \[Ping\] Ping\d=.* is outside the Setup page's range .*)$)");
    std::string out;
    for (const std::string& line : linesOf(err))
        if (!std::regex_match(line, report)) out += line + "\n";
    return out;
}

inline bool hasLines(const std::string& out, std::size_t from, std::size_t count) {
    return linesOf(out.substr(std::min(from, out.size()))).size() >= count;
}

}  // namespace quorlan::test
