// Resolves every name of a file (one a line) the way a list load does: through the
// monitor's address book (64 lookups at once) on c-ares, on the window's (Qt) loop, while a
// 1 ms timer measures the loop's longest stall. Run it where /etc/resolv.conf names the
// server to ask (bench/resolve_bench.sh runs it in a namespace with its own dnsmasq).
// Usage: resolve_bench NAMES_FILE
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/TickWatch.h"
#include "monitor/SiteAddressBook.h"
#include "net/CaresResolver.h"
#include "ui/qt/QtEventLoop.h"

namespace {

using namespace quorlan;

// Counts the answers the book gets, found or not.
class CountingResolver : public NameResolver {
public:
    explicit CountingResolver(NameResolver& inner) : inner_(inner) {}
    std::unique_ptr<ResolveRequest> resolve(const std::string& name, AddressFamily family, Done done) override {
        return inner_.resolve(name, family, [this, done = std::move(done)](const Resolution& r) {
            ++answered;
            found += r.status == Resolution::Status::Found;
            done(r);
        });
    }
    std::unique_ptr<ResolveRequest> nameOf(const IpAddress& a, std::chrono::milliseconds t, NameDone d) override {
        return inner_.nameOf(a, t, std::move(d));
    }
    int answered = 0;
    int found = 0;

private:
    NameResolver& inner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resolve_bench NAMES_FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::vector<SiteKey> sites;
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) sites.push_back({line, "Site"});

    QtEventLoop loop;
    CaresResolver cares(loop);
    CountingResolver counting(cares);
    SiteAddressBook book(counting, loop, [] { return AddressFamily::Any; });
    bench::TickWatch ticks(loop);

    // The same timer on the idle loop first: what the machine's own load costs.
    ticks.start();
    const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < idleEnd) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticks.stop();
    const auto idle = ticks.longest;

    ticks.start();
    const auto begin = std::chrono::steady_clock::now();
    book.load(sites);
    const double loadMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const int total = static_cast<int>(sites.size());
    while (counting.answered < total &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(120))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    ticks.stop();
    const auto msOf = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("names %d answered %d found %d time_ms %.1f longest_stall_ms %.2f idle_stall_ms %.2f load_call_ms %.2f\n",
                total, counting.answered, counting.found, ms, msOf(ticks.longest), msOf(idle), loadMs);
    return counting.answered == total ? 0 : 1;
}
