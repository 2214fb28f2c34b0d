/*
 * Turns alerts into the JSON that Alertmanager takes and into a record text that can be read back,
 * and turns a setting into the list of URLs to post to. The posted form leaves out empty labels
 * and gives every alert an end, while the record keeps raw fields and writes an end just for
 * alerts that have one. Both writers cope with text that is not UTF-8, each in its own way,
 * because JSON output would otherwise fail on it.
 */
#include "alerts/AlertmanagerAlert.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/TextCut.h"

namespace quorlan {

std::string rfc3339(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Rounds down rather than towards zero, so that the milliseconds stay within 0 to 999 before
    // 1970 too: -1 ms gives second -1 and 999 ms, where plain division would give second 0 and -1
    // ms.
    const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int milli = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
    return text;
}

std::string alertsJson(const std::vector<AmAlert>& alerts, const std::string& vantage, WallTime now) {
    // A location read as bytes that are not UTF-8 is taken as Latin-1, as the window shows
    // it; JSON must be UTF-8.
    nlohmann::json out = nlohmann::json::array();
    for (const AmAlert& a : alerts) {
        nlohmann::json annotations = {{"summary", asUtf8(a.summary)}};
        if (!a.evidence.empty()) annotations["evidence"] = asUtf8(a.evidence);
        if (!a.path.empty()) annotations["path"] = asUtf8(a.path);
        if (!a.behind.empty()) annotations["behind"] = a.behind;
        // An empty label is no label to Alertmanager, as to Prometheus: left out.
        nlohmann::json labels = nlohmann::json::object();
        const std::pair<const char*, const std::string*> named[] = {
            {"alertname", &a.name}, {"address", &a.site.address}, {"location", &a.site.location},
            {"group", &a.group},    {"parent", &a.parent},        {"vantage", &vantage}};
        // Alertmanager tells alerts apart by their whole label set, so a label that changes
        // between the firing post and the ending one would make the end miss its alert.
        for (const auto& [name, value] : named)
            if (!value->empty()) labels[name] = asUtf8(*value);
        out.push_back({
            {"labels", labels},
            {"annotations", annotations},
            {"startsAt", rfc3339(a.startsAt)},
            {"endsAt", rfc3339(a.endsAt ? *a.endsAt : now + AmFiringFor)},
        });
    }
    return out.dump();
}

namespace {

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Texts that are not UTF-8 (a Latin-1 location) are kept with their odd bytes replaced:
// such an alert's end then misses it, and it ends by itself AmFiringFor after its last post.
std::string firingRecordText(const std::vector<AmAlert>& firing) {
    nlohmann::json out = nlohmann::json::array();
    for (const AmAlert& a : firing) {
        out.push_back({{"name", a.name},
                       {"address", a.site.address},
                       {"location", a.site.location},
                       {"group", a.group},
                       {"parent", a.parent},
                       {"summary", a.summary},
                       {"evidence", a.evidence},
                       {"path", a.path},
                       {"behind", a.behind},
                       {"startsAtMs", msOf(a.startsAt)}});
        // The key's presence is what marks an ended alert when the record is read back, so a
        // firing one must not get a placeholder here.
        if (a.endsAt) out.back()["endsAtMs"] = msOf(*a.endsAt);
    }
    // The default error handler throws on bytes that are not UTF-8; replacing them keeps one odd
    // location from losing the whole record.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<AmAlert> firingFromRecord(const std::string& text) {
    std::vector<AmAlert> out;
    // With exceptions off, broken text parses to a discarded value, which is not an array, so it
    // falls out at the next check as an empty list.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array()) return out;
    for (const nlohmann::json& e : j) {
        // Name and address are needed to form the alert's key; an entry without them is skipped
        // and the rest are still read. Other absent fields take their defaults, so records with
        // fewer fields stay readable.
        if (!e.is_object() || !e.contains("name") || !e.contains("address")) continue;
        AmAlert a;
        a.name = e.value("name", "");
        a.site = {e.value("address", ""), e.value("location", "")};
        a.group = e.value("group", "");
        a.parent = e.value("parent", "");
        a.summary = e.value("summary", "");
        a.evidence = e.value("evidence", "");
        a.path = e.value("path", "");
        a.behind = e.value("behind", "");
        a.startsAt = WallTime(std::chrono::milliseconds(e.value("startsAtMs", std::int64_t{0})));
        if (e.contains("endsAtMs")) a.endsAt = WallTime(std::chrono::milliseconds(e.value("endsAtMs", std::int64_t{0})));
        out.push_back(std::move(a));
    }
    return out;
}

std::vector<std::string> alertmanagerPostUrls(const std::string& setting) {
    std::vector<std::string> urls;
    std::size_t from = 0;
    // Reaching size() is allowed so that an empty last item gets its pass and the loop then ends:
    // for "a," the second pass starts at 2, finds nothing, and moves on to 3. An empty setting
    // makes one pass and yields no URL.
    while (from <= setting.size()) {
        std::size_t to = setting.find(',', from);
        if (to == std::string::npos) to = setting.size();
        std::string item = setting.substr(from, to - from);
        const auto notBlank = [](unsigned char c) { return c != ' ' && c != '\t'; };
        item.erase(item.begin(), std::find_if(item.begin(), item.end(), notBlank));
        // The reverse iterator's base() points just past the last character kept. Blanks go before
        // the slashes, since a trailing blank would hide a slash from the loop below.
        item.erase(std::find_if(item.rbegin(), item.rend(), notBlank).base(), item.end());
        while (!item.empty() && item.back() == '/') item.pop_back();
        if (!item.empty()) {
            item += "/api/v2/alerts";
            if (std::find(urls.begin(), urls.end(), item) == urls.end()) urls.push_back(item);
        }
        from = to + 1;
    }
    return urls;
}

}  // namespace quorlan
