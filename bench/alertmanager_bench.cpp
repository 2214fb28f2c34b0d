// 10,000 sites DOWN at once into a real Alertmanager: how long until every alert is
// posted, the loop's longest stall meanwhile, what the firing set and queue take, and the
// same for their ends; beside the same alerts posted by blocking curl calls, one POST after
// the other, in the same run.
//   alertmanager_bench URL [sites]
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alerts/AlertmanagerChannel.h"
#include "bench/TickWatch.h"
#include "net/CurlMultiPoster.h"
#include "platform/PollEventLoop.h"

using namespace quorlan;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of this process in kB, found by reading /proc/self/status word by word; 0 when
// the file or the entry is not there.
long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// libcurl's write callback: it must return the number of bytes it was given, since any other count
// makes curl abort the transfer.
size_t keep(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Blocking curl, for the baseline and for asking Alertmanager what it holds.
long easy(const std::string& url, const std::string* body, std::string* answer = nullptr) {
    // A new handle for each call means a new connection for each call, and that cost is part of
    // the baseline's time.
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string sink;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &keep);
    // The answer always needs somewhere to go; it is dropped into the sink when the caller does
    // not want it.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, answer ? answer : &sink);
    if (body) {
        // Setting the fields turns the request into a POST; without a body it stays a GET. curl
        // does not copy the text, so the body must live until the transfer is done.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    // Stays 0 when the transfer itself fails, so a caller comparing with 200 sees that as a
    // failure too.
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return status;
}

std::size_t activeAlerts(const std::string& base, const std::string& name) {
    std::string answer;
    // The escapes spell =" and ", so the filter matches the alert name exactly.
    easy(base + "/api/v2/alerts?filter=alertname%3D%22" + name + "%22", nullptr, &answer);
    // With exceptions turned off, an empty or malformed answer parses to a discarded value, which
    // is no array and so counts as 0 alerts.
    const nlohmann::json j = nlohmann::json::parse(answer, nullptr, false);
    return j.is_array() ? j.size() : 0;
}

// The index is spread over the last three bytes of the address: 70000 gives 10.1.17.112. Addresses
// repeat only from 16777216 sites on.
SiteKey siteOf(int i) { return {"10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                                    std::to_string(i % 256), "Site " + std::to_string(i)}; }

// The baseline: the same alerts, 500 a POST, each POST waited for.
double baseline(const std::string& base, int sites, bool ended) {
    const WallTime now = std::chrono::system_clock::now();
    const auto start = Clock::now();
    // The last batch may be shorter: 1200 sites go out as 500, 500 and 200.
    for (int from = 0; from < sites; from += 500) {
        std::vector<AmAlert> batch;
        for (int i = from; i < std::min(sites, from + 500); ++i) {
            AmAlert a;
            a.name = "QuorlanBaseline";
            a.site = siteOf(i);
            a.summary = a.site.location + " is DOWN";
            a.startsAt = now;
            // Alertmanager takes an alert whose end time has been reached as resolved.
            if (ended) a.endsAt = now;
            batch.push_back(a);
        }
        const std::string body = alertsJson(batch, "bench", now);
        // A failed post is reported but not repeated, and its time still counts in the result.
        if (easy(base + "/api/v2/alerts", &body) != 200) std::fprintf(stderr, "baseline post failed\n");
    }
    return msSince(start);
}

struct Round {
    double ms = 0;       // from the first change until every alert is posted
    double feedMs = 0;   // the changes themselves, in the one turn that publishes them
    double stallMs = 0;  // the longest turn while posting
};

// Feeds the changes in one turn, then turns the loop until every alert is posted.
template <typename Feed>
Round drain(PollEventLoop& loop, AlertmanagerChannel& channel, CurlMultiPoster& poster, Feed feed) {
    bench::TickWatch tick(loop);
    const auto start = Clock::now();
    feed();
    const double fed = msSince(start);
    // Started after the feed, so the turn that publishes the changes is reported as feedMs and
    // does not show up as a stall.
    tick.start();
    // Both conditions are needed: the queue can be empty while the last POST still waits for its
    // answer.
    loop.runUntil([&] { return channel.waiting() == 0 && poster.inFlight() == 0; }, std::chrono::seconds(120));
    // The total is taken before the watch is stopped, and it includes the feed's time. The stall
    // is filled in afterwards, because stop() also counts the gap still open since the last tick.
    Round r{msSince(start), fed, 0};
    tick.stop();
    r.stallMs = std::chrono::duration<double, std::milli>(tick.longest).count();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: alertmanager_bench URL [sites]\n");
        return 2;
    }
    const std::string base = argv[1];
    const int sites = argc > 2 ? std::stoi(argv[2]) : 10000;
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The baseline uses an alert name of its own, so its alerts never mix with the channel's in
    // the counts. What Alertmanager holds is asked between the two rounds, while the alerts are
    // still firing.
    const double baseFire = baseline(base, sites, false);
    const std::size_t baseHeld = activeAlerts(base, "QuorlanBaseline");
    const double baseEnd = baseline(base, sites, true);

    PollEventLoop loop;
    CurlMultiPoster poster(loop);
    const WallTime wall = std::chrono::system_clock::now();
    std::vector<std::string> told;
    AlertmanagerChannel channel(AlertmanagerDeps{loop, poster, alertmanagerPostUrls(base), "bench",
                                                 [] { return std::chrono::system_clock::now(); },
                                                 [](const SiteKey&) { return std::string("timeout after 2000 ms"); },
                                                 [&](const std::string& t) { told.push_back(t); }});
    // Lets any post begun while the channel was set up finish first, so that it does not fall into
    // the timed round.
    loop.runUntil([&] { return poster.inFlight() == 0; }, std::chrono::seconds(5));

    // Measured with the loop, poster and channel already built, so the difference to rssFiring
    // leaves out their own set-up and the baseline's memory.
    const long rssBefore = rssKb();
    const Round fire = drain(loop, channel, poster, [&] {
        for (int i = 0; i < sites; ++i) {
            StateChange c;
            c.site = siteOf(i);
            c.at.wall = wall;
            c.oldStatus = SiteStatus::Up;
            c.newStatus = SiteStatus::Down;
            channel.onStateChange(c);
        }
    });
    const long rssFiring = rssKb();
    const std::size_t held = activeAlerts(base, "QuorlanSiteDown");
    // The same keys as in the first round, now going from Down to Up, so each change ends an alert
    // that is firing.
    const Round end = drain(loop, channel, poster, [&] {
        for (int i = 0; i < sites; ++i) {
            StateChange c;
            c.site = siteOf(i);
            c.at.wall = std::chrono::system_clock::now();
            c.oldStatus = SiteStatus::Down;
            c.newStatus = SiteStatus::Up;
            channel.onStateChange(c);
        }
    });
    const std::size_t heldAfter = activeAlerts(base, "QuorlanSiteDown");

    std::printf("%d alerts firing: posted in %.0f ms, baseline (blocking curl, 500 a POST) %.0f ms, ratio %.2f\n",
                sites, fire.ms, baseFire, fire.ms / baseFire);
    std::printf("  the changes' own turn %.1f ms; longest loop stall while posting %.1f ms (the baseline holds its "
                "caller for all of its %.0f ms)\n",
                fire.feedMs, fire.stallMs, baseFire);
    // Growth of 5000 kB over 10000 sites would print as 512 bytes an alert.
    std::printf("  firing set and queue: %ld kB (%.0f bytes an alert)\n", rssFiring - rssBefore,
                (rssFiring - rssBefore) * 1024.0 / sites);
    std::printf("  Alertmanager holds %zu active (baseline's: %zu)\n", held, baseHeld);
    std::printf("%d alerts ended: posted in %.0f ms, baseline %.0f ms, ratio %.2f; the changes' turn %.1f ms, "
                "longest stall while posting %.1f ms\n",
                sites, end.ms, baseEnd, end.ms / baseEnd, end.feedMs, end.stallMs);
    std::printf("  Alertmanager holds %zu active afterwards; %zu messages told\n", heldAfter, told.size());
    curl_global_cleanup();
    // The exit status judges only the counts, not the times: 0 when exactly one alert a site was
    // active and none was left after the ends. The filter goes by name alone, so other alerts of
    // that name in the same Alertmanager are counted as well.
    return held == static_cast<std::size_t>(sites) && heldAfter == 0 ? 0 : 1;
}
