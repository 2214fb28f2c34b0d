/*
 * Drives an export from the history page end to end: the button asks for options, then for a file,
 * then starts a job whose progress and end show on the page. The fixture writes a real history
 * file, and the fakes answer the page from values set before each click. Some tests run the file
 * exporter and read back what it wrote; others hold the job still and move its state by hand. Job
 * ends reach the page through the event loop, so tests must run the loop before they look. The
 * last test works the real options dialog from inside its own modal loop.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <deque>
#include <mutex>

#include "history/HistoryDatabase.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/QtChild.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"
#include "ui/ExportDialog.h"
#include "ui/HistoryPage.h"

namespace quorlan {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;  // 2027-01-15T08:00:00Z
constexpr std::int64_t kMinute = 60'000;

// The comma and the quotes make the CSV writer quote this field and double the inner quotes, which
// gives "Plant, ""north""" in the expected file.
const SiteKey Plant{"127.0.0.1", "Plant, \"north\""};
const SiteKey Depot{"127.0.0.2", "Depot"};

// Two sites in the table; the page asks nothing else of it here.
class TwoSites : public HistoryQuery {
public:
    std::uint64_t version() const override { return 1; }
    std::vector<SiteFigures> statistics() const override {
        std::vector<SiteFigures> rows(2);
        rows[0].site = Plant;
        rows[1].site = Depot;
        return rows;
    }
    // Neither request calls its callback, so no plot and no span figures arrive in these tests;
    // waiting for them would time out.
    void requestPlot(const SiteKey&, std::int64_t, std::int64_t, int, PlotReady) override {}
    void requestSpanFigures(std::vector<SiteKey>, std::int64_t, std::int64_t, SpanFiguresReady) override {}
};

// Stands in for the options dialog: it notes what was offered and returns the preset answer at
// once. An empty answer means the dialog was cancelled.
struct ScriptedOptions : ExportOptions {
    std::optional<ExportChoice> ask(const ExportOffer& offer) override {
        offers.push_back(offer);
        return answer;
    }
    // The default choice is the selected site's samples as CSV, as the first export below shows.
    std::optional<ExportChoice> answer = ExportChoice{};
    std::vector<ExportOffer> offers;
};

// A job the test moves on by hand, so that a cancel meets it surely under way.
struct HeldJob : ExportJob {
    // Copies the whole state under the lock, so rows, total and outcome come from the same moment.
    ExportState state() const override {
        std::lock_guard lock(mutex);
        return current;
    }
    // Only notes the request. The job stays unfinished until the test sets an outcome, as a real
    // job may need time to stop.
    void cancel() override { cancelled = true; }
    mutable std::mutex mutex;
    ExportState current;
    bool cancelled = false;
};

struct HeldExporter : HistoryExporter {
    std::unique_ptr<ExportJob> start(const ExportRequest& request, const std::string& path) override {
        requests.push_back(request);
        paths.push_back(path);
        auto job = std::make_unique<HeldJob>();
        // Not owned: the job belongs to whoever called start(), so the pointer may be used only
        // until the export has ended.
        last = job.get();
        return job;
    }
    std::vector<ExportRequest> requests;
    std::vector<std::string> paths;
    HeldJob* last = nullptr;
};

ProbeSample reply(const SiteKey& site, std::int64_t ms) {
    ProbeSample s;
    s.site = site;
    // inet_addr gives the address in network byte order, the form this call is handed elsewhere in
    // the tests too.
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.at.wall = WallTime(std::chrono::milliseconds(ms));
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    // 1500 microseconds is what the CSV shows as 1.500 ms.
    s.roundTripUs = 1500;
    s.ttl = 64;
    s.dataSize = 32;
    return s;
}

class HistoryPageExport : public ::testing::Test {
protected:
    // The page's hour runs from 07:00 to 08:00. Plant's sample of 90 minutes ago (06:30) falls
    // outside, those of 30 minutes and of 1 ms before the end fall inside, and so does Depot's of
    // 10 minutes ago. That makes 2 rows for Plant, 1 for Depot and 3 for both.
    void SetUp() override {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(historyPath).ok());
        // Inside the page's hour and before it, for both sites.
        ASSERT_TRUE(db.write({reply(Plant, kNow - 90 * kMinute), reply(Plant, kNow - 30 * kMinute),
                              reply(Plant, kNow - 1), reply(Depot, kNow - 10 * kMinute)},
                             {})
                        .ok());
    }

    // The clock is fixed so that span and file contents can be compared exactly. The page has to
    // be shown, since the children of a hidden page never count as visible.
    void makePage(HistoryExporter& exporter) {
        page = std::make_unique<HistoryPage>(history, [] { return kNow; });
        page->enableExport({exporter, options, fileDialog, window});
        page->resize(900, 600);
        page->show();
    }
    QPushButton* button(const char* name) { return test::child<QPushButton>(*page, name); }
    QProgressBar* progress() { return test::child<QProgressBar>(*page, "historyExportProgress"); }
    QString result() { return test::child<QLabel>(*page, "historyExportResult")->text(); }
    // Runs the loop until the export has ended; false after ten seconds without.
    bool waitForEnd() {
        auto* control = test::child<HistoryExportControl>(*page, "historyExportControl");
        bool ended = false;
        // Connected after the click, so this relies on the end being signalled from a later turn
        // of the loop and not from within click().
        auto c = QObject::connect(control, &HistoryExportControl::finished, [&] { ended = true; });
        QElapsedTimer waited;
        waited.start();
        while (!ended && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The lambda holds a reference to a local variable, while the control lives on after this
        // function.
        QObject::disconnect(c);
        return ended;
    }
    // Runs the loop for at least this long whatever happens, for timers that must fire without
    // ending the export.
    void turns(int ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Span text and exported times are written in local time; UTC makes them 07:00 to 08:00 and
    // +00:00 on every machine.
    test::ScopedTimeZone zone{"UTC0"};
    // Declared before the path, whose initializer needs the folder.
    test::TempDir dir;
    std::string historyPath = dir.file("history.sqlite");
    TwoSites history;
    ScriptedOptions options;
    test::FakeFileDialog fileDialog;
    test::FakeWindowShell window;
    // Declared last and so destroyed first, before the history, options and dialogs it was given.
    std::unique_ptr<HistoryPage> page;
};

TEST_F(HistoryPageExport, WritesTheSelectedSiteOverThePagesSpanToTheChosenFile) {
    FileHistoryExporter exporter(historyPath);
    makePage(exporter);
    page->showSite(Plant);
    fileDialog.choose(dir.file("plant"));  // the extension is added
    button("historyExport")->click();
    ASSERT_TRUE(waitForEnd());

    ASSERT_EQ(options.offers.size(), 1u);
    EXPECT_EQ(options.offers[0].selected, Plant);
    EXPECT_EQ(options.offers[0].span, "the last 1 h (2027-01-15 07:00 to 2027-01-15 08:00)");
    ASSERT_EQ(fileDialog.shown.size(), 1u);
    EXPECT_EQ(fileDialog.shown[0].title, "Export");
    // Nothing has been exported yet, so the name is offered without a folder; the second export
    // below gets one.
    EXPECT_EQ(fileDialog.shown[0].fileName, "quorlan-echoes.csv");
    EXPECT_EQ(dir.read("plant.csv"),
              "time,address,location,address_used,outcome,round_trip_ms,ttl,evidence\r\n"
              "2027-01-15T07:30:00.000+00:00,127.0.0.1,\"Plant, \"\"north\"\"\",127.0.0.1,reply,1.500,64,\r\n"
              "2027-01-15T07:59:59.999+00:00,127.0.0.1,\"Plant, \"\"north\"\"\",127.0.0.1,reply,1.500,64,\r\n");
    EXPECT_EQ(result(), QString("2 rows written to %1").arg(QString::fromStdString(dir.file("plant.csv"))));
    EXPECT_TRUE(window.messages.empty());

    // All sites as JSON the next time, in the folder chosen before.
    options.answer = ExportChoice{ExportContent::Samples, ExportFormat::Json, true};
    fileDialog.choose(dir.file("all.json"));
    button("historyExport")->click();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(fileDialog.shown[1].fileName, dir.folder() + "quorlan-echoes.json");
    EXPECT_EQ(fileDialog.shown[1].defaultExtension, "json");
    EXPECT_NE(dir.read("all.json").find("\"location\":\"Depot\""), std::string::npos);
    EXPECT_EQ(result(), QString("3 rows written to %1").arg(QString::fromStdString(dir.file("all.json"))));
}

TEST_F(HistoryPageExport, SaysWhenTheFileLacksWhatThisRunKeptInMemory) {
    FileHistoryExporter exporter(historyPath);
    page = std::make_unique<HistoryPage>(history, [] { return kNow; });
    // The fifth entry tells whether the file holds all of this run's history; returning false adds
    // the remark in brackets to the result. makePage leaves it out, hence the page built here.
    page->enableExport({exporter, options, fileDialog, window, [] { return false; }});
    page->show();
    fileDialog.choose(dir.file("out.csv"));
    button("historyExport")->click();
    ASSERT_TRUE(waitForEnd());
    // One row, because showing the page selects Depot, the first by location, with its single
    // sample.
    EXPECT_EQ(result(), QString("1 row written to %1 (without this run's history since the file could not be written)")
                            .arg(QString::fromStdString(dir.file("out.csv"))));
}

TEST_F(HistoryPageExport, ShowsProgressAndCanBeCancelled) {
    HeldExporter exporter;
    makePage(exporter);
    fileDialog.choose(dir.file("out.csv"));
    options.answer = ExportChoice{ExportContent::Outages, ExportFormat::Csv, false};
    button("historyExport")->click();
    // The job is started within the click itself, so no loop is needed before this check.
    ASSERT_NE(exporter.last, nullptr);
    // The page shown selects its first row (by location), which "selected site" means.
    EXPECT_EQ(exporter.requests[0].sites.address, Depot.address);
    EXPECT_EQ(exporter.requests[0].sites.location, Depot.location);
    EXPECT_EQ(exporter.requests[0].content, ExportContent::Outages);
    EXPECT_EQ(exporter.requests[0].toMs - exporter.requests[0].fromMs, 3600'000);
    EXPECT_TRUE(progress()->isVisible());
    EXPECT_TRUE(button("historyExportCancel")->isVisible());
    EXPECT_FALSE(button("historyExport")->isEnabled());

    {
        // The lock must be released before the loop runs: state() takes the same mutex, which
        // cannot be locked twice.
        std::lock_guard lock(exporter.last->mutex);
        exporter.last->current.totalRows = 1000;
        exporter.last->current.rows = 250;
    }
    // Three poll periods leave room for at least one poll to pick up the new numbers.
    turns(3 * HistoryExportControl::kPollMs);
    EXPECT_EQ(progress()->maximum(), 1000);
    EXPECT_EQ(progress()->value(), 250);

    button("historyExportCancel")->click();
    // The cancel has reached the job, but the page goes back to idle only once the job reports its
    // outcome.
    EXPECT_TRUE(exporter.last->cancelled);
    {
        std::lock_guard lock(exporter.last->mutex);
        exporter.last->current.outcome = ExportOutcome{ExportOutcome::End::Cancelled, "", 250};
    }
    ASSERT_TRUE(waitForEnd());
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_FALSE(button("historyExportCancel")->isVisible());
    EXPECT_TRUE(button("historyExport")->isEnabled());
    EXPECT_EQ(result(),
              QString("Export cancelled; %1 was not written").arg(QString::fromStdString(dir.file("out.csv"))));
    EXPECT_TRUE(window.messages.empty());
}

TEST_F(HistoryPageExport, AFailureIsToldAndNothingStartsWhenEitherDialogIsCancelled) {
    FileHistoryExporter exporter(historyPath);
    makePage(exporter);
    // The folder does not exist, so opening the file fails and the system's reason ends up in the
    // message.
    fileDialog.choose("/nonexistent/out.csv");
    button("historyExport")->click();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].first,
              "The history could not be exported to /nonexistent/out.csv: cannot write /nonexistent/out.csv: No such "
              "file or directory.");

    HeldExporter held;
    // Destroys the old page before the new one is built; plain assignment would build the new one
    // first.
    page = nullptr;
    makePage(held);
    // First the options are cancelled, then they are accepted and the file dialog is cancelled.
    // Neither click may reach start().
    options.answer = std::nullopt;
    button("historyExport")->click();
    options.answer = ExportChoice{};
    fileDialog.cancel();
    button("historyExport")->click();
    EXPECT_TRUE(held.requests.empty());
    EXPECT_FALSE(progress()->isVisible());
}

TEST(ExportDialog, OffersTheSelectedSiteOnlyWhenThereIsOneAndRemembersTheChoice) {
    QWidget parent;
    QtExportOptions options(&parent);
    bool selectedEnabled = true;
    // ask() blocks in the dialog's modal loop, so the clicks are queued beforehand and run once
    // that loop turns.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        selectedEnabled = test::child<QRadioButton>(*dialog, "exportSites0")->isEnabled();
        test::child<QRadioButton>(*dialog, "exportWhat1")->click();
        test::child<QRadioButton>(*dialog, "exportFormat1")->click();
        dialog->accept();
    });
    const auto first = options.ask({std::nullopt, "the last 1 h"});
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(selectedEnabled);
    EXPECT_EQ(first->content, ExportContent::Outages);
    EXPECT_EQ(first->format, ExportFormat::Json);
    // Nobody clicked this: without a selected site, all sites is the one choice left.
    EXPECT_TRUE(first->allSites);

    bool outagesChecked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The same options object asks again, and the earlier choice of outages is already
        // checked. Rejecting then gives no answer at all.
        outagesChecked = test::child<QRadioButton>(*dialog, "exportWhat1")->isChecked();
        dialog->reject();
    });
    EXPECT_FALSE(options.ask({Plant, "the last 1 h"}).has_value());
    EXPECT_TRUE(outagesChecked);
}

}  // namespace
}  // namespace quorlan
