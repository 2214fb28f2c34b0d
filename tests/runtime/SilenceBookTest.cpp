#include "runtime/SilenceBook.h"

#include <gtest/gtest.h>

#include <ctime>

#include "history/HistoryDatabase.h"
#include "planned/HoldRows.h"
#include "runtime/Runtime.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::ScriptedEchoService;

// One runtime on a history file, and a second program's connection to the same file.
struct BookRig {
    test::TempDir dir;
    test::SimEventLoop loop;
    ScriptedEchoService echo{loop};
    test::FakeNetworkServices net;
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::FakeWindowShell window;
    test::FakeSetupControls setup;
    test::FixedWallClock wall{test::localTime(2026, 12, 15, 14, 3, 7)};
    std::unique_ptr<Runtime> runtime;
    HistoryDatabase other;

    explicit BookRig(const std::string& router = "answers") {
        echo.script("10.0.0.1", router == "answers" ? ScriptedEchoService::answers()
                                                    : ScriptedEchoService::neverAnswers());
        echo.script("10.0.0.2", ScriptedEchoService::answers());
        dir.write("sites.dat", "10.0.0.1\tRouter\n10.0.0.2\tDepot\n");
        dir.write("trov.ini", "[Ping]\nPing1=1\nPing3=100\nPing4=1\nSitesAtOnce=1\n[DatFile]\nDatFile=" +
                                  dir.file("sites.dat") + "\n");
        RuntimeDeps deps{loop, echo, net, panels, log, window, setup, "quorlan-monitor",
                         dir.folder(), "", dir.file("history.sqlite"), "", &wall};
        deps.headless = true;  // what took effect is told, as on quorlan-monitor's standard error
        runtime = std::make_unique<Runtime>(std::move(deps));
        runtime->start();
        settle();
        EXPECT_TRUE(other.openForSilences(dir.file("history.sqlite"), std::chrono::milliseconds(2000)).ok());
    }
    ~BookRig() { runtime->close(); }

    SilenceBook& book() { return runtime->silences(); }
    // The writer thread's answers, and the reads they ask for, delivered on the loop.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            runtime->session().history().store().flush();
            loop.advance(150);
        }
    }
    // Past the next read of the table.
    void nextRead() {
        loop.advance(2100);
        settle();
    }
    std::optional<Hold> holdOn(const std::string& address, const std::string& location) {
        return runtime->session().planned().holdOn({address, location});
    }
    static std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }
};

StoredSilence silenceRow(const std::string& scope, std::int64_t from, std::int64_t to) {
    StoredSilence row;
    row.kind = "silence";
    row.scope = scope;
    row.startMs = from * 1000;
    row.endMs = to * 1000;
    row.reason = "router firmware";
    row.author = "ana";
    return row;
}

// A silence another program keeps in the file takes effect at the next read, and so does
// its early end; the running program says so on its standard error.
TEST(SilenceBook, TakesSilencesAnotherProgramKeepsAndTheirEarlyEnd) {
    BookRig rig;
    int notices = 0;
    rig.book().onChange([&] { ++notices; });
    std::int64_t id = 0;
    ASSERT_TRUE(rig.other.addSilence(silenceRow("10.0.0.1", BookRig::now() - 60, BookRig::now() + 3600), id).ok());
    EXPECT_FALSE(rig.holdOn("10.0.0.1", "Router"));
    rig.nextRead();
    const auto hold = rig.holdOn("10.0.0.1", "Router");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->kind, HoldKind::Silence);
    EXPECT_EQ(hold->id, id);
    EXPECT_EQ(hold->author, "ana");
    EXPECT_FALSE(rig.holdOn("10.0.0.2", "Depot"));
    EXPECT_EQ(notices, 1);
    ASSERT_FALSE(rig.window.messages.empty());
    EXPECT_NE(rig.window.messages.back().first.find("silence " + std::to_string(id) + " of 10.0.0.1 until"),
              std::string::npos)
        << rig.window.messages.back().first;

    bool found = false, ended = false;
    ASSERT_TRUE(rig.other.endSilence(id, BookRig::now() * 1000, found, ended).ok());
    EXPECT_TRUE(found && ended);
    rig.nextRead();
    EXPECT_FALSE(rig.holdOn("10.0.0.1", "Router"));
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(rig.window.messages.back().first, "silence " + std::to_string(id) + " ended");
}

// What the book makes is kept in the file, where another program reads it; what cannot
// stand is refused with its reason and keeps nothing.
TEST(SilenceBook, KeepsWhatItMakesAndRefusesWhatCannotStand) {
    BookRig rig;
    Hold all;
    all.scope = {everySite()};
    all.start = BookRig::now();
    all.end = all.start + 3600;
    all.reason = "Silence all for 1 hour";
    all.author = "ana";
    std::int64_t id = 0;
    std::string problem = "not answered";
    rig.book().add(all, [&](std::int64_t i, std::string p) {
        id = i;
        problem = std::move(p);
    });
    rig.settle();
    EXPECT_EQ(problem, "");
    ASSERT_GT(id, 0);
    EXPECT_TRUE(rig.holdOn("10.0.0.2", "Depot")) << "taken here at once, without waiting for the next read";
    std::vector<StoredSilence> rows;
    ASSERT_TRUE(rig.other.readSilenceRows(rows).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scope, "*");
    EXPECT_EQ(rows[0].kind, "silence");
    ASSERT_EQ(rig.book().holds(BookRig::now(), 0).size(), 1u);

    Hold badReason = all;
    badReason.reason = "line one\nline two";
    Hold forEver = all;
    forEver.end = forEver.start + kLongestHoldSeconds + 1;
    for (const Hold& bad : {badReason, forEver}) {
        problem.clear();
        rig.book().add(bad, [&](std::int64_t, std::string p) { problem = std::move(p); });
        EXPECT_NE(problem, "");
    }
    rig.settle();
    ASSERT_TRUE(rig.other.readSilenceRows(rows).ok());
    EXPECT_EQ(rows.size(), 1u) << "nothing refused reaches the file";

    problem = "not answered";
    rig.book().end(id, [&](std::string p) { problem = std::move(p); });
    rig.settle();
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(rig.holdOn("10.0.0.2", "Depot"));
    rig.book().end(id + 100, [&](std::string p) { problem = std::move(p); });
    rig.settle();
    EXPECT_NE(problem.find("there is no silence " + std::to_string(id + 100)), std::string::npos) << problem;
}

// A row edited by hand that cannot stand is refused with one message, however often the
// table is read; the rows beside it still hold.
TEST(SilenceBook, RefusesAHandEditedRowWithOneMessage) {
    BookRig rig;
    std::int64_t id = 0;
    StoredSilence noEnd = silenceRow("10.0.0.2", BookRig::now() - 60, 0);
    noEnd.endMs.reset();
    StoredSilence backwards = silenceRow("10.0.0.2", BookRig::now() + 60, BookRig::now() - 60);
    for (const StoredSilence& row : {noEnd, backwards, silenceRow("10.0.0.1", BookRig::now() - 1, BookRig::now() + 60)})
        ASSERT_TRUE(rig.other.addSilence(row, id).ok());
    const std::size_t before = rig.window.messages.size();
    for (int i = 0; i < 3; ++i) rig.nextRead();
    int refusals = 0;
    for (std::size_t i = before; i < rig.window.messages.size(); ++i) {
        const std::string& text = rig.window.messages[i].first;
        if (text.find("not used") == std::string::npos) continue;
        ++refusals;
        EXPECT_NE(text.find("no end"), std::string::npos) << text;
        EXPECT_NE(text.find("its end is not after its start"), std::string::npos) << text;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_FALSE(rig.holdOn("10.0.0.2", "Depot"));
    EXPECT_TRUE(rig.holdOn("10.0.0.1", "Router"));
}

// An acknowledgement holds a DOWN site; an Up one has nothing to acknowledge. One made
// where the state was not known (quorlan-monitor ack) takes the site's state here.
TEST(SilenceBook, AcknowledgesADownSiteOnly) {
    BookRig rig("fails");
    rig.loop.advance(20000);
    rig.settle();
    for (int row = 1; row < rig.runtime->session().grid().rowCount(); ++row) {
        const Site& site = rig.runtime->session().grid().site(row);
        ASSERT_EQ(site.status, site.key.address == "10.0.0.1" ? SiteStatus::Down : SiteStatus::Up) << site.key.address;
    }
    std::string problem = "not answered";
    rig.book().acknowledge({"10.0.0.2", "Depot"}, "known", "ana", [&](std::string p) { problem = std::move(p); });
    EXPECT_NE(problem.find("neither DOWN nor degraded"), std::string::npos) << problem;
    rig.book().acknowledge({"10.0.0.1", "Router"}, "known", "ana", [&](std::string p) { problem = std::move(p); });
    rig.settle();
    EXPECT_EQ(problem, "");
    const auto hold = rig.holdOn("10.0.0.1", "Router");
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->kind, HoldKind::Ack);
    std::vector<StoredSilence> rows;
    ASSERT_TRUE(rig.other.readSilenceRows(rows).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ackOf, "DOWN");

    // From another program, with the state left to the reader: the Up site's ends at once.
    StoredSilence ack = silenceRow("10.0.0.2", BookRig::now(), BookRig::now() + 3600);
    ack.kind = "ack";
    std::int64_t id = 0;
    ASSERT_TRUE(rig.other.addSilence(ack, id).ok());
    rig.nextRead();
    rig.nextRead();
    EXPECT_FALSE(rig.holdOn("10.0.0.2", "Depot"));
    ASSERT_TRUE(rig.other.readSilenceRows(rows).ok());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[1].endedMs) << "ended in the file, so that no program takes it again";
}

}  // namespace
}  // namespace quorlan
