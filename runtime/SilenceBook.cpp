/*
 * Carries silences and acknowledgements between the history store's table and the model of planned
 * holds in memory. A new one goes to the store first and reaches the model through a later read,
 * the same way as a row another program wrote. A timer repeats the read; take() turns the rows
 * into holds, settles which acknowledgements still stand, records maintenance windows and tells
 * what changed. Store callbacks hold only a weak reference to the book, so an answer that comes
 * after its end does not touch it.
 */
#include "runtime/SilenceBook.h"


#include "planned/HoldRows.h"
#include "platform/LocalTimeText.h"
#include "rules/Selector.h"

namespace quorlan {

namespace {

// How far ahead Data > Silences... and `silence list` look for what is planned.
constexpr std::int64_t kChangeHorizon = 7 * 86400;

// Gives a scope on one line: line breaks become commas, then each comma gets a space, so "a\nb,c"
// reads "a, b, c".
std::string scopeInWords(const std::vector<Selector>& scope) {
    std::string words = scopeText(scope);
    for (char& c : words)
        if (c == '\n') c = ',';
    std::string spaced;
    for (const char c : words) spaced += c == ',' ? std::string(", ") : std::string(1, c);
    return spaced;
}

// Whether the site of a row is DOWN or degraded here; none while it is not listed or not
// visited yet.
struct AckState {
    bool listed = false;
    bool down = false;
    bool degraded = false;
};

// Rows match by address alone, letter case aside, and their states are merged: an address listed
// twice with one row DOWN counts as DOWN.
AckState ackStateOf(const SiteGrid& grid, const std::string& address) {
    AckState state;
    const std::string lowered = lowerCase(address);
    grid.forEachSite(1, [&](int, const Site& site) {
        if (lowerCase(site.key.address) != lowered || site.status == SiteStatus::NotVisited) return;
        state.listed = true;
        state.down = state.down || site.status == SiteStatus::Down;
        state.degraded = state.degraded || site.degraded;
    });
    return state;
}

}  // namespace

std::string holdSummary(const Hold& hold) {
    std::string what = hold.kind == HoldKind::Silence ? "silence " + std::to_string(hold.id)
                       : hold.kind == HoldKind::Ack   ? "acknowledgement " + std::to_string(hold.id)
                                                      : "maintenance \"" + hold.name + "\"";
    return what + " of " + scopeInWords(hold.scope) + " until " + localTimeText(hold.end, "%Y-%m-%d %H:%M") + " by " + hold.author + ": " +
           hold.reason;
}

SilenceBook::SilenceBook(SilenceBookDeps deps) : d_(std::move(deps)) {
    timer_ = d_.loop.createTimer();
    timer_->setOnTimer([this] { readNow(); });
    timer_->setInterval(static_cast<std::uint32_t>(d_.readEvery.count()));
    timer_->setEnabled(true);
    // The first read does not wait for the timer's first interval.
    readNow();
}

SilenceBook::~SilenceBook() = default;

void SilenceBook::readNow() {
    if (reading_) {
        readAgain_ = true;  // what was just written must be in the next read
        return;
    }
    // Set before the query and cleared in take(), so one read runs at a time; however many calls
    // come meanwhile, they add up to a single further read.
    reading_ = true;
    d_.store.querySilences([alive = std::weak_ptr<SilenceBook*>(alive_)](HistoryStore::SilenceRows read) {
        if (const auto book = alive.lock()) (*book)->take(std::move(read));
    });
}

// The first problem found, reason before author; empty when both texts will do.
std::string SilenceBook::problemOfText(const Hold& hold) const {
    if (std::string p = holdTextProblem("reason", hold.reason); !p.empty()) return p;
    return holdTextProblem("author", hold.author);
}

// The caller's kind and id are overwritten: the id comes from the store and reaches the caller
// through `done`. A silence with a problem never gets to the store, and `done` then runs with id 0
// before add() returns.
void SilenceBook::add(Hold silence, Added done) {
    silence.kind = HoldKind::Silence;
    silence.id = 0;
    std::string problem = holdProblem(silence);
    if (problem.empty()) problem = problemOfText(silence);
    if (!problem.empty()) {
        done(0, "The silence is not kept: " + problem + ".");
        return;
    }
    // Holds count in seconds, rows in milliseconds.
    d_.store.addSilence(rowOfHold(silence, d_.nowSeconds() * 1000),
                        [alive = std::weak_ptr<SilenceBook*>(alive_), done = std::move(done)](std::int64_t id,
                                                                                              std::string why) {
                            if (const auto book = alive.lock()) (*book)->readNow();
                            done(id, why.empty() ? why : "The silence is not kept in the history file: " + why + ".");
                        });
}

// The model is not touched here; it learns of the ending from the read that follows.
void SilenceBook::end(std::int64_t id, Done done) {
    d_.store.endSilence(id, d_.nowSeconds() * 1000,
                        [alive = std::weak_ptr<SilenceBook*>(alive_), done = std::move(done)](std::string why) {
                            if (const auto book = alive.lock()) (*book)->readNow();
                            done(why.empty() ? why : "The silence is not ended: " + why + ".");
                        });
}

void SilenceBook::acknowledge(const SiteKey& site, std::string reason, std::string author, Done done) {
    const AckState state = ackStateOf(d_.grid, site.address);
    if (!state.down && !state.degraded) {
        done(site.address + " is neither DOWN nor degraded: there is nothing to acknowledge.");
        return;
    }
    Hold ack;
    ack.kind = HoldKind::Ack;
    Selector address;
    address.text = lowerCase(site.address);
    ack.scope = {address};
    ack.start = d_.nowSeconds();
    // Only the latest possible end: take() ends the acknowledgement in the store sooner, once the
    // model no longer holds it.
    ack.end = ack.start + kLongestHoldSeconds;
    ack.reason = std::move(reason);
    ack.author = std::move(author);
    if (const std::string problem = problemOfText(ack); !problem.empty()) {
        done("The acknowledgement is not kept: " + problem + ".");
        return;
    }
    StoredSilence row = rowOfHold(ack, ack.start * 1000);
    // DOWN wins when the address is both. With the state written in the row,
    // applyAcknowledgement() need not look it up in the grid.
    row.ackOf = state.down ? "DOWN" : "degraded";
    d_.store.addSilence(std::move(row), [alive = std::weak_ptr<SilenceBook*>(alive_), done = std::move(done)](
                                            std::int64_t, std::string why) {
        if (const auto book = alive.lock()) (*book)->readNow();
        done(why.empty() ? why : "The acknowledgement is not kept in the history file: " + why + ".");
    });
}

std::vector<Hold> SilenceBook::holds(std::int64_t now, std::int64_t horizon) const {
    return d_.planned.model().holdsAround(now, horizon);
}

// Hands an acknowledgement to the model once, though every read brings its row again while it is
// in effect. endedAcks_ also keeps out one whose ending was sent to the store but may not show in
// the rows yet.
void SilenceBook::applyAcknowledgement(const Hold& hold, const StoredSilence& row, std::int64_t now) {
    if (appliedAcks_.count(hold.id) || endedAcks_.count(hold.id) || hold.scope.empty()) return;
    const std::string& address = hold.scope.front().text;
    bool degraded = row.ackOf == "degraded";
    if (row.ackOf.empty()) {
        // Made where the site's state was not known (quorlan-monitor ack): as it stands here.
        const AckState state = ackStateOf(d_.grid, address);
        // The id goes into neither set, so the next read tries again.
        if (!state.listed) return;  // another program's site, or not visited yet
        if (!state.down && !state.degraded) {
            endedAcks_.insert(hold.id);
            d_.store.endSilence(hold.id, now * 1000, [](std::string) {});
            if (d_.note) d_.note("acknowledgement " + std::to_string(hold.id) + " of " + address +
                                 " ended at once: the site is neither DOWN nor degraded");
            return;
        }
        // As in acknowledge(), a site both DOWN and degraded is acknowledged as DOWN.
        degraded = !state.down;
    }
    d_.planned.model().acknowledge(address, degraded, hold);
    appliedAcks_.insert(hold.id);
}

void SilenceBook::take(HistoryStore::SilenceRows read) {
    // Cleared for a failed read too, or no later read would start. Such a read leaves the model
    // and the sets as they were.
    reading_ = false;
    if (read.problem.empty()) {
        const std::int64_t now = d_.nowSeconds();
        PlannedModel& model = d_.planned.model();
        std::vector<Hold> silences;
        std::set<std::int64_t> liveAcks;
        std::string refused;
        for (const StoredSilence& row : read.rows) {
            if (row.kind == "maintenance") {
                // Not made into a hold here: the row only marks the window as recorded, so that
                // keepMaintenance() writes no second row for it, even after a restart.
                keptWindows_.insert({row.name, row.startMs.value_or(0), row.scope});
                continue;
            }
            std::string why;
            const auto hold = holdOfRow(row, why);
            if (!hold) {
                // Each bad row is told once by its id, not at every read.
                if (!why.empty() && toldBad_.insert(row.id).second)
                    refused += std::string(refused.empty() ? "" : "; ") + "row " + std::to_string(row.id) + " (" + why + ")";
                continue;
            }
            // Silences are passed on whatever their time, so planned ones reach the model as well;
            // acknowledgements count only while in effect.
            if (hold->kind == HoldKind::Silence) {
                silences.push_back(*hold);
            } else if (hold->kind == HoldKind::Ack && inEffect(*hold, now)) {
                liveAcks.insert(hold->id);
                applyAcknowledgement(*hold, row, now);
            }
        }
        // Asked after the loop above, so that acknowledgements just applied are among them. Taken
        // earlier, the list would make those look recovered and they would be ended at once.
        std::set<std::int64_t> held;
        for (const Hold& ack : model.acknowledgements()) held.insert(ack.id);
        // Settles each applied acknowledgement. With 4, 5 and 6 applied, 5 and 6 live in the rows
        // and 4 and 6 held by the model: 4 is dropped from the model, 5 is ended in the store, and
        // 6 alone stays in appliedAcks_.
        for (auto it = appliedAcks_.begin(); it != appliedAcks_.end();) {
            if (!liveAcks.count(*it)) {
                model.dropAcknowledgement(*it);  // ended elsewhere, or its time is over
            } else if (!held.count(*it)) {
                // The model ended it (the site recovered): so it stays ended after a restart.
                endedAcks_.insert(*it);
                d_.store.endSilence(*it, now * 1000, [](std::string) {});
            } else {
                ++it;
                continue;
            }
            it = appliedAcks_.erase(it);
        }
        model.setSilences(std::move(silences));
        keepMaintenance(now);
        if (!refused.empty())
            d_.tell("The silences table of " + d_.store.path() + " has rows that are not used: " + refused + ".");
        // Maintenance is left out: noteChanges() tells holds apart by row id, while windows are
        // known here by name, start and scope.
        std::vector<Hold> inEffectNow;
        for (const Hold& h : model.holdsAround(now, 0))
            if (h.kind != HoldKind::Maintenance && inEffect(h, now)) inEffectNow.push_back(h);
        noteChanges(inEffectNow);
    }
    if (readAgain_) {
        // Cleared before the call, which may set it again. This stands outside the check for a
        // problem, so a read asked for during a failed one still runs.
        readAgain_ = false;
        readNow();
    }
}

// Writes a row for each maintenance window once it is in effect, not while it is only planned.
void SilenceBook::keepMaintenance(std::int64_t now) {
    for (const Hold& h : d_.planned.model().holdsAround(now, 0)) {
        if (h.kind != HoldKind::Maintenance || !inEffect(h, now)) continue;
        StoredSilence row = rowOfHold(h, now * 1000);
        // The same three values take() keeps from stored rows. The start is one of them, so a
        // later window of the same name and scope gets its own row.
        const auto key = std::make_tuple(row.name, *row.startMs, row.scope);
        // Entered before the write is answered, so a read in between does not add the window
        // twice.
        if (!keptWindows_.insert(key).second) continue;
        d_.store.addSilence(std::move(row), [alive = std::weak_ptr<SilenceBook*>(alive_), key](std::int64_t,
                                                                                              std::string why) {
            // Tried again at the next read when the file could not take it.
            if (const auto book = alive.lock(); book && !why.empty()) (*book)->keptWindows_.erase(key);
        });
    }
}

// Compares the holds in effect with those of the last good read, so a beginning or an end is
// noticed at a read, not at its exact second. After a start inEffect_ is empty, and all holds in
// effect are noted as new.
void SilenceBook::noteChanges(const std::vector<Hold>& inEffectNow) {
    std::map<std::int64_t, Hold> now;
    for (const Hold& h : inEffectNow) now.emplace(h.id, h);
    for (const auto& [id, hold] : now) {
        // A hold already known is noted again only when its end has moved.
        const auto before = inEffect_.find(id);
        if (d_.note && (before == inEffect_.end() || before->second.end != hold.end))
            d_.note(holdSummary(hold));
    }
    for (const auto& [id, hold] : inEffect_)
        if (!now.count(id) && d_.note)
            d_.note((hold.kind == HoldKind::Ack ? "acknowledgement " : "silence ") + std::to_string(id) + " ended");
    // The sizes are compared first because std::equal is given no end for the second map and would
    // run past a shorter one.
    const bool changed = now.size() != inEffect_.size() ||
                         !std::equal(now.begin(), now.end(), inEffect_.begin(), [](const auto& a, const auto& b) {
                             return a.first == b.first && a.second.end == b.second.end && a.second.start == b.second.start;
                         });
    inEffect_ = std::move(now);
    // What is planned (a silence to begin later, the next maintenance) changes the list too.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> shown;
    // A silence added to begin in two days (172800 s) lies within the horizon of 604800 s: it
    // alters this list though nothing in effect has changed.
    for (const Hold& h : holds(d_.nowSeconds(), kChangeHorizon)) shown.emplace_back(h.id, h.start, h.end);
    const bool listChanged = shown != shown_;
    shown_ = std::move(shown);
    // Told last, with inEffect_ and shown_ already up to date, and once per read even when both
    // comparisons differ.
    if (changed || listChanged)
        for (const auto& heard : changed_) heard();
}

}  // namespace quorlan
