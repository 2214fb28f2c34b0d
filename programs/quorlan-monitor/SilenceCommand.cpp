/*
 * Adds, lists and ends silences and acknowledgements as rows of the history file. Each command's
 * words go through one parser into SilenceArguments, and the command checks them before it opens
 * the database, so a usage mistake is told without waiting for a lock. addSilence and runAck build
 * a Hold, turn it into a row and print the new ID; listSilences turns rows back into Holds. Holds
 * count in seconds since the epoch, while the database calls and the ISO writer take milliseconds,
 * hence the factors of 1000.
 */
#include "programs/quorlan-monitor/SilenceCommand.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "history/ExportText.h"
#include "history/HistoryDatabase.h"
#include "planned/HoldRows.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"
#include "programs/quorlan-monitor/HeadlessMonitor.h"
#include "rules/MaintenanceTimes.h"
#include "settings/HistorySettingsFile.h"

namespace quorlan {

namespace {

constexpr int CannotUseFile = 1;
// Another program (the monitor) may be writing a batch: as long as closing waits for it.
constexpr std::chrono::milliseconds kLockPatience{5000};

// What parse found, before a command has judged it. The optionals stay unset when their option is
// absent, so a command can tell "not given" from an empty text. When error is set the other fields
// may be incomplete, because parsing stopped there.
struct SilenceArguments {
    std::string configFile, historyFile;
    std::vector<Selector> scope;
    std::optional<std::string> forText, untilText;
    std::optional<std::string> reason, author;
    std::vector<std::string> plain;  // what is no option: the address, the id
    bool help = false;
    std::string error;
};

// Hands back the status it is given, so a caller can print and return in one statement. With
// status 0 it serves as a note that does not make the command fail.
int problem(std::FILE* err, const std::string& why, int status) {
    std::fprintf(err, "%s%s\n", ConsoleWindow::MessagePrefix, why.c_str());
    return status;
}

int usage(std::FILE* err, const std::string& why) {
    std::fprintf(err, "%s%s\nTry 'quorlan-monitor silence --help'.\n", ConsoleWindow::MessagePrefix, why.c_str());
    return UsageError;
}

// Each option except help takes the next argument as its value, whatever that looks like:
// "--reason --help" gives the reason "--help" and asks for no help.
SilenceArguments parse(const std::vector<std::string>& args) {
    SilenceArguments a;
    for (std::size_t i = 0; i < args.size() && a.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            a.help = true;
            continue;
        }
        // Only a double dash marks an option, so "-5" lands among the plain words and is left to
        // the command.
        if (arg.rfind("--", 0) != 0) {
            a.plain.push_back(arg);
            continue;
        }
        // Guards the ++i below, which would read past the end for an option in last place.
        if (i + 1 >= args.size()) {
            a.error = "option " + arg + " needs a value";
            break;
        }
        const std::string& value = args[++i];
        std::string why;
        if (arg == "--config") {
            a.configFile = value;
        } else if (arg == "--history") {
            a.historyFile = value;
        } else if (arg == "--site" || arg == "--cidr") {
            const auto s = textSelector(value, why);
            // The two sides of the != differ when --cidr got a single address or --site got a
            // network, so each option takes its own kind alone. Where textSelector left no reason,
            // the message is made here.
            if (!s || (arg == "--cidr") != (s->kind == Selector::Kind::Cidr))
                a.error = "option " + arg + ": " +
                          (why.empty() ? "'" + value + "' is not " + (arg == "--cidr" ? "a network" : "one address") : why);
            else
                a.scope.push_back(*s);
        } else if (arg == "--group" || arg == "--tag") {
            // listSilences shows newlines in a scope as commas, so a name containing one would
            // look like two names.
            if (value.empty() || value.find('\n') != std::string::npos)
                a.error = "option " + arg + " needs a name on one line";
            else
                a.scope.push_back(arg == "--group" ? groupSelector(value) : tagSelector(value));
        } else if (arg == "--for") {
            a.forText = value;
        } else if (arg == "--until") {
            a.untilText = value;
        } else if (arg == "--reason") {
            a.reason = value;
        } else if (arg == "--author") {
            a.author = value;
        } else {
            a.error = "unknown option " + arg;
        }
    }
    return a;
}

// "08:00": the next time the local clock shows it; else an ISO 8601 time.
std::optional<std::int64_t> untilSeconds(const std::string& text, std::int64_t now) {
    int hour = 0, minute = 0;
    char rest = 0;
    // The %c catches anything after the minutes: "08:00Z" matches three items and is left to the
    // ISO reading. The size test asks for the full five characters, so "8:00" is not taken as a
    // clock time.
    if (std::sscanf(text.c_str(), "%2d:%2d%c", &hour, &minute, &rest) == 2 && text.size() == 5 && hour < 24 &&
        minute < 60) {
        const std::time_t t = static_cast<std::time_t>(now);
        std::tm tm{};
        localtime_r(&t, &tm);
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = 0;
        // -1 makes mktime work out whether summer time holds at the wanted hour; the flag from
        // localtime_r belongs to `now` and could put the result an hour off.
        tm.tm_isdst = -1;
        std::int64_t at = std::mktime(&tm);
        // At 21:30 "08:00" has passed, so the day goes up by one; mktime carries 32 January over
        // to 1 February. An equal time counts as passed too, otherwise the silence would end as it
        // starts.
        if (at <= now) {
            ++tm.tm_mday;
            // The first mktime filled the flag in for today, which is wrong for tomorrow when the
            // clocks change in between.
            tm.tm_isdst = -1;
            at = std::mktime(&tm);
        }
        return at;
    }
    return localIsoSeconds(text);
}

std::string historyPath(const SilenceArguments& a, const std::string& currentFolder) {
    return historySettingsFor(currentFolder, a.configFile, a.historyFile).path;
}

// The file the monitor writes, opened for keeping silences; none and the exit status set
// when it cannot be.
bool openHistory(HistoryDatabase& db, const std::string& path, std::FILE* err, int& status) {
    std::error_code ec;
    // With an error code passed in, exists returns false instead of throwing, so a path that
    // cannot be examined is also reported as no file.
    if (!std::filesystem::exists(path, ec)) {
        status = problem(err, "no history file at " + path + " (start quorlan-monitor, or name it with --history)",
                         UsageError);
        return false;
    }
    if (const auto s = db.openForSilences(path, kLockPatience); !s.ok()) {
        status = problem(err, "cannot use the history file " + path + ": " + s.reason, CannotUseFile);
        return false;
    }
    return true;
}

// Overwrites `why`, leaving it empty when the author is fine. Callers therefore run this first and
// make further checks only while `why` is still empty. The login name has to pass the same test as
// a given author.
std::string checkedAuthor(const SilenceArguments& a, std::string& why) {
    const std::string author = a.author ? *a.author : loginName();
    why = holdTextProblem("author", author);
    return author;
}

int addSilence(const SilenceArguments& a, const std::string& currentFolder, std::int64_t now, std::FILE* out,
               std::FILE* err) {
    if (!a.plain.empty()) return usage(err, "'" + a.plain.front() + "' is no option of silence add");
    if (a.scope.empty()) return usage(err, "name what to silence: --site, --group, --tag or --cidr");
    // Equal means both were given or neither was; exactly one must be.
    if (a.forText.has_value() == a.untilText.has_value()) return usage(err, "give one of --for and --until");
    if (!a.reason) return usage(err, "give a --reason");
    Hold hold;
    hold.kind = HoldKind::Silence;
    hold.scope = a.scope;
    hold.start = now;
    if (a.forText) {
        const auto length = durationSeconds(*a.forText);
        if (!length) return usage(err, "option --for: '" + *a.forText + "' is not a duration (2h, 90m, 1h30m)");
        // With now = 1000000 and "90m" the end is 1000000 + 5400 = 1005400.
        hold.end = now + *length;
    } else {
        const auto until = untilSeconds(*a.untilText, now);
        if (!until) return usage(err, "option --until: '" + *a.untilText + "' is not a time (08:00, 2027-01-10T22:00)");
        hold.end = *until;
    }
    hold.reason = *a.reason;
    std::string why;
    hold.author = checkedAuthor(a, why);
    // Each check runs only while none before it failed, so the message names the first problem:
    // author, then reason, then the hold as a whole.
    if (why.empty()) why = holdTextProblem("reason", hold.reason);
    if (why.empty()) why = holdProblem(hold);
    if (!why.empty()) return usage(err, "the silence is not kept: " + why);

    HistoryDatabase db;
    int status = 0;
    const std::string path = historyPath(a, currentFolder);
    // openHistory has already printed the reason and set the status, so there is nothing to add
    // here.
    if (!openHistory(db, path, err, status)) return status;
    std::int64_t id = 0;
    if (const auto s = db.addSilence(rowOfHold(hold, now * 1000), id); !s.ok())
        return problem(err, "cannot keep the silence in " + path + ": " + s.reason, CannotUseFile);
    hold.id = id;
    // The bare number goes to `out` and messages go to `err`, so a script can capture the ID and
    // pass it to silence end.
    std::fprintf(out, "%lld\n", static_cast<long long>(id));
    return 0;
}

int endSilence(const SilenceArguments& a, const std::string& currentFolder, std::int64_t now, std::FILE* err) {
    if (a.plain.size() != 1) return usage(err, "silence end takes one ID");
    char* end = nullptr;
    const long long id = std::strtoll(a.plain[0].c_str(), &end, 10);
    // *end is the first character strtoll did not use, so "12x" is refused because of the x. Zero
    // and negative numbers are no IDs either.
    if (a.plain[0].empty() || *end != '\0' || id <= 0) return usage(err, "'" + a.plain[0] + "' is no silence ID");
    HistoryDatabase db;
    int status = 0;
    const std::string path = historyPath(a, currentFolder);
    if (!openHistory(db, path, err, status)) return status;
    // The two flags tell three outcomes apart: an unknown ID is an error with status 2, one that
    // had ended before gets a note and status 0, and one ended now is silent. Ending a silence
    // twice is therefore no failure.
    bool found = false, ended = false;
    if (const auto s = db.endSilence(id, now * 1000, found, ended); !s.ok())
        return problem(err, "cannot end silence " + a.plain[0] + " in " + path + ": " + s.reason, CannotUseFile);
    if (!found) return problem(err, "there is no silence " + a.plain[0] + " in " + path, UsageError);
    if (!ended) problem(err, "silence " + a.plain[0] + " had ended already", 0);
    return 0;
}

// Writes the tab before the text, so the first field of a line must be added without this
// function.
void appendField(std::string& line, const std::string& text) {
    line += '\t';
    for (const char c : cleanHoldText(text)) line += c;
}

// Collects the whole table in memory before printing, so a failed read prints no partial list. The
// file is opened for reading only, unlike for add and end, which go through openHistory.
int listSilences(const SilenceArguments& a, const std::string& currentFolder, std::int64_t now, std::FILE* out,
                 std::FILE* err) {
    if (!a.plain.empty()) return usage(err, "'" + a.plain.front() + "' is no option of silence list");
    const std::string path = historyPath(a, currentFolder);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return problem(err, "no history file at " + path, UsageError);
    HistoryDatabase db;
    if (const auto s = db.openForReading(path); !s.ok())
        return problem(err, "cannot read the history file " + path + ": " + s.reason, UsageError);
    std::vector<StoredSilence> rows;
    if (const auto s = db.readSilenceRows(rows); !s.ok())
        return problem(err, "cannot read the history file " + path + ": " + s.reason, CannotUseFile);
    std::string text = "id\tkind\tscope\tfrom\tuntil\tauthor\treason\n";
    IsoTimeWriter iso;
    std::vector<std::string> refused;
    for (const StoredSilence& row : rows) {
        std::string why;
        const auto hold = holdOfRow(row, why);
        // A row that gives no hold is left out either way; it is named in the warning below only
        // when holdOfRow gave a reason.
        if (!hold) {
            if (!why.empty()) refused.push_back("row " + std::to_string(row.id) + " (" + why + ")");
            continue;
        }
        // The end is exclusive: a hold that ends at this very second is no longer listed. The
        // start is not tested, so one that begins later still shows.
        if (hold->end <= now) continue;
        std::string scope = scopeText(hold->scope);
        // Each hold must stay on one line of the table, so a scope of several parts is joined by
        // commas.
        for (char& c : scope)
            if (c == '\n') c = ',';
        std::string line = std::to_string(row.id);
        appendField(line, holdKindText(hold->kind));
        appendField(line, scope);
        line += '\t';
        iso.append(line, hold->start * 1000);
        line += '\t';
        iso.append(line, hold->end * 1000);
        appendField(line, hold->author);
        appendField(line, hold->reason);
        text += line + '\n';
    }
    // Refused rows do not make the command fail: they are named together in one message on `err`,
    // and the table of the others is still printed.
    if (!refused.empty()) {
        std::string joined;
        for (const std::string& r : refused) joined += (joined.empty() ? "" : "; ") + r;
        problem(err, "the silences table of " + path + " has rows that are not used: " + joined, 0);
    }
    // fputs may only fill the buffer, so the flush is where a closed pipe can show. A reader that
    // has gone wanted no more, which counts as success.
    if (std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0)
        return errno == EPIPE ? 0 : problem(err, "standard output: cannot be written", CannotUseFile);
    return 0;
}

}  // namespace

// getlogin can find no name where there is no controlling terminal, as in a service or a cron job,
// so the account of the effective user is tried next and then USER. Empty names are passed over at
// each step, so the result is never empty.
std::string loginName() {
    if (const char* name = getlogin(); name && *name) return name;
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "unknown";
}

// Printed by runSilence and runAck alike, so it has to cover both commands.
std::string silenceUsage() {
    return "Usage: quorlan-monitor silence add (--site ADDRESS | --group NAME | --tag NAME | --cidr PREFIX)...\n"
           "                                  (--for DURATION | --until TIME) --reason TEXT [--author NAME]\n"
           "       quorlan-monitor silence list\n"
           "       quorlan-monitor silence end ID\n"
           "       quorlan-monitor ack ADDRESS --reason TEXT [--author NAME]\n"
           "       (each also takes --config FILE and --history FILE)\n"
           "\n"
           "Keeps a silence or an acknowledgement in the history file of the running monitor,\n"
           "which takes it within 5 seconds, as does every window on the same file. While it\n"
           "holds, the sites it covers are monitored, logged and stored as before; only their\n"
           "news (notifications, sound, the beep, the command, Alertmanager) is held back, and\n"
           "a site whose state changed meanwhile is told once when it ends.\n"
           "\n"
           "  --site ADDRESS   one site, by its address or name as the list writes it\n"
           "  --group NAME     a group of the rules file\n"
           "  --tag NAME       the sites with a tag of the rules file\n"
           "  --cidr PREFIX    the sites in a network, 10.99.2.0/24 or 2001:db8::/48\n"
           "                   (several of these cover every site any of them names)\n"
           "  --for DURATION   from now for 2h, 90m, 1h30m (at most 90 days)\n"
           "  --until TIME     until 08:00 (the next time the clock shows it) or an ISO 8601\n"
           "                   time, 2027-01-10T22:00 (local time unless it ends in Z or an offset)\n"
           "  --reason TEXT    why, on one line (at most 1000 bytes of UTF-8); required\n"
           "  --author NAME    who; the login name when left out\n"
           "\n"
           "silence add prints the new silence's ID. silence list prints what holds now or\n"
           "later as tab-separated lines: id, kind, scope, from, until, author, reason.\n"
           "silence end ID ends one early, a silence or an acknowledgement. ack ADDRESS\n"
           "acknowledges a site the running monitor has DOWN or degraded: it ends once the\n"
           "site has been Up for [Alerts] AckEnds= seconds (degraded: when it recovers).\n"
           "\n"
           "Exit status: 0 done, 1 the history file could not be read or written, 2 a usage\n"
           "error or no history file.\n";
}

int runSilence(const std::vector<std::string>& args, const std::string& currentFolder, std::int64_t now,
               std::FILE* out, std::FILE* err) {
    if (args.empty()) return usage(err, "silence needs add, list or end");
    const std::string verb = args.front();
    // begin() + 1 needs at least one argument, which the test for empty args ensures.
    const SilenceArguments a = parse(std::vector<std::string>(args.begin() + 1, args.end()));
    // Help is tested before the error. As parse stops at its first error, a --help in front of the
    // mistake wins, while one behind it was not reached.
    if (verb == "--help" || verb == "-h" || a.help) {
        std::fputs(silenceUsage().c_str(), out);
        return 0;
    }
    if (!a.error.empty()) return usage(err, a.error);
    if (verb == "add") return addSilence(a, currentFolder, now, out, err);
    if (verb == "list") return listSilences(a, currentFolder, now, out, err);
    if (verb == "end") return endSilence(a, currentFolder, now, err);
    return usage(err, "silence takes add, list or end, not '" + verb + "'");
}

// Works as silence add does, with three differences: the scope is one plain address, the user
// gives no end, and the site must already be in the history.
int runAck(const std::vector<std::string>& args, const std::string& currentFolder, std::int64_t now,
           std::FILE* out, std::FILE* err) {
    const SilenceArguments a = parse(args);
    if (a.help) {
        std::fputs(silenceUsage().c_str(), out);
        return 0;
    }
    if (!a.error.empty()) return usage(err, a.error);
    if (a.plain.size() != 1) return usage(err, "ack takes one ADDRESS");
    // The parser accepts these for silence add; here they would contradict the single address and
    // the end set below.
    if (!a.scope.empty() || a.forText || a.untilText)
        return usage(err, "ack takes an ADDRESS, --reason and --author; it ends when the site recovers");
    if (!a.reason) return usage(err, "give a --reason");
    std::string why;
    const auto site = textSelector(a.plain[0], why);
    // textSelector may also yield a network, which cannot be acknowledged as one site.
    if (!site || site->kind != Selector::Kind::Address) return usage(err, "'" + a.plain[0] + "' is not one address");
    Hold ack;
    ack.kind = HoldKind::Ack;
    ack.scope = {*site};
    ack.start = now;
    // No end is asked for, so the row carries the longest term allowed, as an upper bound.
    ack.end = now + kLongestHoldSeconds;
    ack.reason = *a.reason;
    // Replaces whatever textSelector left in `why`, so the test that follows sees only the
    // author's problem.
    ack.author = checkedAuthor(a, why);
    if (why.empty()) why = holdTextProblem("reason", ack.reason);
    if (!why.empty()) return usage(err, "the acknowledgement is not kept: " + why);

    HistoryDatabase db;
    int status = 0;
    const std::string path = historyPath(a, currentFolder);
    if (!openHistory(db, path, err, status)) return status;
    bool known = false;
    // Only the history's address is lower-cased here, so a match relies on textSelector giving
    // lower-case text. The location is not compared: the address is enough, wherever it is listed.
    for (const SiteKey& key : db.sites()) known = known || lowerCase(key.address) == site->text;
    if (!known) return problem(err, "no site " + a.plain[0] + " in the history file " + path, UsageError);
    std::int64_t id = 0;
    // Whether it is DOWN or degraded is for the running monitor to say, which knows.
    if (const auto s = db.addSilence(rowOfHold(ack, now * 1000), id); !s.ok())
        return problem(err, "cannot keep the acknowledgement in " + path + ": " + s.reason, CannotUseFile);
    std::fprintf(out, "%lld\n", static_cast<long long>(id));
    return 0;
}

}  // namespace quorlan
