#pragma once

#include <functional>
#include <string>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// "resolver down: <reason>" or "resolver up".
std::string resolverLine(const ResolverChange& change);

// Tells of the resolver's episodes and the names' moves: each episode's beginning, and its
// end, once however many names it touched (a resolver that answers from the start has
// nothing to recover from); and "address changed <name>: <old> to <new>" once per move of
// a name, however many locations list it.
class ResolverLines : public MonitorEventListener {
public:
    using Episode = std::function<void(const ResolverChange&)>;
    using Write = std::function<void(const std::string&)>;

    // Either may be empty.
    ResolverLines(Episode episode, Write moved) : episode_(std::move(episode)), moved_(std::move(moved)) {}

    void onResolverChange(const ResolverChange& change) override;
    void onAddressChange(const AddressChange& change) override;
    // Only the resolver's failures from now on (--quiet): no recovery, no moves.
    void setQuiet(bool quiet) { quiet_ = quiet; }

private:
    Episode episode_;
    Write moved_;
    bool downTold_ = false;
    bool quiet_ = false;
    std::string lastMove_;
};

}  // namespace quorlan
