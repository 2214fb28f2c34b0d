/*
 * Filters resolver and address events down to those worth telling and passes them to two optional
 * callbacks, remembering between events whether a failure is open and which move came last.
 */
#include "alerts/ResolverLines.h"

namespace quorlan {

std::string resolverLine(const ResolverChange& change) {
    return change.up ? "resolver up" : "resolver down: " + change.reason;
}

void ResolverLines::onResolverChange(const ResolverChange& change) {
    if (change.up && !downTold_) return;
    downTold_ = !change.up;
    if (episode_ && !(change.up && quiet_)) episode_(change);
}

void ResolverLines::onAddressChange(const AddressChange& change) {
    std::string line = "address changed " + change.site.address + ": " + toString(change.oldAddress) + " to " +
                       toString(change.newAddress);
    // The book tells each location of a name in a row.
    if (line == lastMove_) return;
    // Only the latest move is compared, so a name that goes from A to B, back to A and to B again
    // gives three lines.
    lastMove_ = line;
    if (moved_ && !quiet_) moved_(line);
}

}  // namespace quorlan
