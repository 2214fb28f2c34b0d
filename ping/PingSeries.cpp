/*
 * Runs a series of echoes one at a time, paced by a timer. start resets the series and arms the
 * timer; each tick sends one echo or first looks up a name, and each result ends in counted, which
 * arms the timer again or closes the series with a summary. The target is read from the edit field
 * at every tick, so an edit during a series redirects the echoes that follow.
 */
#include "ping/PingSeries.h"

#include "net/AddressText.h"
#include "platform/Inet.h"
#include "ping/PingHistory.h"

namespace quorlan {
namespace {

std::string replyLine(const EchoReply& reply) {
    // The reply record's four address bytes hold IPv4 alone.
    const std::string from = reply.from.isV6() ? toString(reply.from) : InetNtoa(reply.address);
    return "Reply from " + from + ": bytes=" + std::to_string(reply.dataSize) +
           " time=" + std::to_string(reply.roundTripMs) + "ms TTL=" + std::to_string(reply.ttl);
}

}  // namespace

PingSeries::PingSeries(PingDeps deps)
    : d_(deps), runner_(deps.echo, deps.state.echoPayload[1], deps.state.pingReplyBuffer.get()) {
    d_.pingTimer.setOnTimer([this] { nextEcho(); });
}

// The timer's callback holds this, so it must be taken off before the object goes.
PingSeries::~PingSeries() { d_.pingTimer.setOnTimer(nullptr); }

void PingSeries::start() {
    const std::string text = d_.view.editText();
    // Empty text returns before anything is touched, so a running series goes on.
    if (text.empty()) return;
    // An echo of the old series must not write into the new one.
    runner_.cancel();
    d_.view.clearResults();
    d_.view.setButtonEnabled(false);
    d_.state.manualPingCount = 0;
    summary_.clear();
    // Forgetting the lookup makes each series resolve its name afresh.
    lookup_.reset();
    lookedUp_.clear();
    answer_.reset();
    // While a countdown runs this changes nothing: the next echo keeps its time.
    d_.pingTimer.setEnabled(true);
    d_.view.setHistoryItems(updatedPingHistory(d_.view.historyItems(), text));
}

void PingSeries::addressKeyPressed(char& key) {
    if (key != EnterKey) return;
    // Zeroing the caller's character marks the key as handled.
    key = 0;
    start();
}

void PingSeries::nextEcho() {
    // The timer stays off while an echo or lookup is pending, so no tick can start a second one;
    // counted turns it on again.
    d_.pingTimer.setEnabled(false);
    echoOnce();
}

void PingSeries::echoOnce() {
    // The reply buffer is gone once the window has closed; no echo may write into it.
    if (!d_.state.pingReplyBuffer) return;
    const std::string addressText = d_.view.editText();
    const AddressText parsed = classifyAddress(addressText);
    switch (parsed.kind) {
        case AddressText::Kind::IPv4:
        case AddressText::Kind::IPv6:
            echoTo(addressText, parsed.address);
            return;
        case AddressText::Kind::Name:
            if (d_.resolver) {
                echoToName(addressText);
                return;
            }
            break;
        case AddressText::Kind::None:
            break;
    }
    // Refused by the runner: "invalid Address.".
    runner_.start(addressText, d_.state.settings.pingTimeout,
                  [this, addressText](const ExchangeOutcome& outcome) { echoDone(outcome, addressText); });
}

void PingSeries::echoTo(const std::string& addressText, const IpAddress& address) {
    runner_.start(address, d_.state.settings.pingTimeout,
                  [this, addressText](const ExchangeOutcome& o) { echoDone(o, addressText); });
}

// Looks a name up once and reuses the answer for the rest of the series, until the edit field
// holds another name. A failure is kept as well, so each later echo repeats the message without a
// new lookup. A Found answer must hold at least one address.
void PingSeries::echoToName(const std::string& name) {
    const auto withAnswer = [this, name] {
        if (answer_->status == Resolution::Status::Found) {
            echoTo(name, answer_->addresses.front());
            return;
        }
        d_.view.appendResult("Cannot resolve " + name + ": " + answer_->reason + ".");
        // An empty outcome has a reply count of 0, so the failed lookup uses up one echo and the
        // series still comes to its end.
        counted(ExchangeOutcome{});
    };
    if (answer_ && lookedUp_ == name) {
        withAnswer();
        return;
    }
    lookedUp_ = name;
    answer_.reset();
    lookup_ = d_.resolver->resolve(name, d_.state.settings.addressFamily, [this, name, withAnswer](const Resolution& r) {
        answer_ = r;
        if (r.status == Resolution::Status::Found)
            d_.view.appendResult("Pinging " + name + " [" + toString(r.addresses.front()) + "]");
        withAnswer();
    });
}

// The order of the tests matters: a refused address also has handleOpened false and would
// otherwise be reported as a missing ICMP handle. A reply whose data size is not 32 fails valid()
// and is shown as not reachable.
void PingSeries::echoDone(const ExchangeOutcome& outcome, const std::string& addressText) {
    if (!outcome.addressAccepted)
        d_.view.appendResult(addressText + ": invalid Address.");
    else if (!outcome.handleOpened)
        d_.view.appendResult("Can't create ICMP handle.  Check Winsock paramters.");
    else if (outcome.valid())
        d_.view.appendResult(replyLine(outcome.firstReply));
    else
        d_.view.appendResult(d_.view.editText() + ": not reachable.");
    counted(outcome);
}

void PingSeries::counted(const ExchangeOutcome& outcome) {
    summary_.add(outcome);
    ++d_.state.manualPingCount;
    if (d_.state.manualPingCount >= EchoesPerSeries) {
        d_.view.appendResult(summary_.line());
        d_.view.setButtonEnabled(true);
    } else {
        d_.pingTimer.setEnabled(true);
    }
}

// Stops the series without a summary line and gives the button back, which counted would otherwise
// do after the last echo.
void PingSeries::cancel() {
    shutdown();
    d_.view.setButtonEnabled(true);
}

// Leaves the view alone, unlike cancel, and drops the pending lookup and echo as well as the
// timer, since any of the three could carry the series on.
void PingSeries::shutdown() {
    lookup_.reset();
    runner_.cancel();
    d_.pingTimer.setEnabled(false);
}

}  // namespace quorlan
