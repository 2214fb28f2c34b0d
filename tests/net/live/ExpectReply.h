#pragma once

#include <gtest/gtest.h>

#include "tests/net/live/EchoRun.h"

namespace quorlan::nettest {

// An exchange with 127.0.0.1 that came back as a reply should: from the address pinged,
// with our 32 bytes, the kernel's default TTL, a round trip inside the time it took, and
// told on a later turn of the loop.
inline void expectLoopbackReply(const Observed& o) {
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.calledInsideSend);
    EXPECT_EQ(o.result->outcome, EchoOutcome::Reply) << o.result->detail;
    EXPECT_EQ(dotted(o.result->reply.address), "127.0.0.1");
    EXPECT_EQ(o.result->reply.dataSize, 32);
    EXPECT_EQ(o.result->reply.ttl, 64);
    EXPECT_LE(o.result->reply.roundTripMs, o.elapsedMs);
}

}  // namespace quorlan::nettest
