// One trace of the path to an address, as the program makes it: the echo service, the
// pacer at a given rate, the tracer. Prints the verdict and the time from the trace's
// start to it. Run inside the namespace whose path it traces.
//
//   trace_bench ADDRESS [ECHOES_PER_SECOND]
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "monitor/EchoPacer.h"
#include "net/EchoPathTracer.h"
#include "net/IcmpEchoService.h"
#include "platform/PollEventLoop.h"

int main(int argc, char** argv) {
    using namespace quorlan;
    if (argc < 2) {
        std::fprintf(stderr, "usage: trace_bench ADDRESS [ECHOES_PER_SECOND]\n");
        return 2;
    }
    in_addr target{};
    if (inet_pton(AF_INET, argv[1], &target) != 1) {
        std::fprintf(stderr, "trace_bench: %s is no IPv4 address\n", argv[1]);
        return 2;
    }
    const auto rate =
        static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : EchoPacer::DefaultRate);
    PollEventLoop loop;
    IcmpEchoService echo(loop);
    if (echo.method() == EchoMethod::None) {
        std::fprintf(stderr, "%s\n", echo.unavailableReason().c_str());
        return 1;
    }
    EchoPacer pacer(loop, rate);
    EchoPathTracer tracer({loop, echo,
                           [&](std::function<bool()> send) { pacer.requestKept(std::move(send)); },
                           [] { return 2000u; }});
    std::optional<PathTrace> result;
    const auto start = std::chrono::steady_clock::now();
    auto run = tracer.trace(IpAddress::v4(target.s_addr), [&](const PathTrace& t) { result = t; });
    loop.runUntil([&] { return result.has_value(); }, std::chrono::seconds(70));
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    if (!result) return 1;
    std::printf("%s\t%lld\n", result->verdict.c_str(), static_cast<long long>(us));
    return result->end == TraceEnd::Failed ? 1 : 0;
}
