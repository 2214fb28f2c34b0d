#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/NetworkFixture.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/QtJobs.h"
#include "tests/support/QtChild.h"
#include "tests/support/TempDir.h"
#include "ui/HelpWindow.h"
#include "ui/HistoryTableModel.h"
#include "ui/LogMemo.h"
#include "ui/MainWindow.h"

namespace quorlan::e2e {
namespace {

using test::EchoFilter;
using test::enterPrivateNetwork;

struct Site {
    std::string address;
    std::string location;
};

// Sorted by location, the order the grid shows them in.
const std::vector<Site> kSites = {
    {"127.0.0.2", "Alpha answers"},  {"127.0.0.3", "Bravo silent"},
    {"127.0.0.4", "Charlie lossy"},  {"127.0.0.5", "Delta switched off and on"},
    {"127.0.0.6", "Echo answers"},
};

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QTest::qWait(50);
    }
    return true;
}

std::string cell(MainWindow& form, int row, int column) {
    return test::child<QTableView>(form, "siteTable")->model()->index(row, column).data().toString().toStdString();
}

std::string statusOf(MainWindow& form, const std::string& address) {
    for (int r = 0; r < test::child<QTableView>(form, "siteTable")->model()->rowCount(); ++r)
        if (cell(form, r, 0) == address) return cell(form, r, 2);
    return "?";
}

std::vector<std::string> logLines(MainWindow& form) {
    std::vector<std::string> lines;
    std::istringstream in(test::child<LogMemo>(form, "logMemo")->toPlainText().toStdString());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// status, address, time, location: the lines of one address, in order.
std::map<std::string, std::vector<std::string>> transitionsByAddress(
    const std::vector<std::string>& lines) {
    static const std::regex format(
        R"(^(Up|DOWN)\t(127\.0\.0\.\d+)\t([A-Z][a-z]{2} [A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2})\t(.+)$)");
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& line : lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, format)) << "not a log line: " << line;
        if (m.empty()) continue;
        out[m[2]].push_back(m[1]);
        bool known = false;
        for (const auto& s : kSites) known |= s.address == m[2] && s.location == m[4];
        EXPECT_TRUE(known) << "address and location do not belong together: " << line;
    }
    return out;
}

// The History page's figure in `column` for `address`, "?" when the site is not listed.
std::string historyFigure(MainWindow& form, const std::string& address, int column) {
    const QAbstractItemModel* m = test::child<QTableView>(form, "historyTable")->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data().toString().toStdString() == address)
            return m->index(r, column).data().toString().toStdString();
    return "?";
}

// Everything the history file at `path` holds of one site, read as a fresh start would.
std::vector<StoredSample> storedSamples(const std::string& path, const SiteKey& site) {
    QtEventLoop loop;
    test::FakeWindowShell window;
    HistoryStore store(loop, window, HistorySettings{path});
    std::vector<StoredSample> samples;
    bool answered = false;
    store.querySamples(site, WallTime{}, std::chrono::system_clock::now() + std::chrono::hours(1),
                       [&](std::vector<StoredSample> rows) {
                           samples = std::move(rows);
                           answered = true;
                       });
    EXPECT_TRUE(waitUntil([&] { return answered; }, 10000)) << "the store did not answer";
    EXPECT_TRUE(window.messages.empty()) << window.messages.front().first;
    return samples;
}

// Answers the next file dialog the way a user does: fills in the name and presses Enter.
void answerNextFileDialog(const QString& path) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setFocus();
        // Set whole rather than typed: typing a path pops up the dialog's completer,
        // which would take the Enter for itself.
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
        QPointer<QFileDialog> open(dialog);
        QTimer::singleShot(5000, [open] {
            if (!open || !open->isVisible()) return;
            ADD_FAILURE() << "the file dialog did not take the name";
            open->reject();
        });
    });
    poll->start(20);
}

// Nothing in this run should ask the user anything: a message box is a failure, closed
// so that the run goes on and says what it showed.
class NoMessageBoxes {
public:
    NoMessageBoxes() {
        QObject::connect(&poll_, &QTimer::timeout, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ADD_FAILURE() << "message box: " << box->windowTitle().toStdString() << ": "
                          << box->text().toStdString();
            box->close();
        });
        poll_.start(100);
    }

private:
    QTimer poll_;
};

TEST(EndToEnd, MonitorsAPrivateNetworkAndSavesTheLogThroughTheMenu) {
    NoMessageBoxes noMessageBoxes;
    if (const auto why = enterPrivateNetwork(); !why.empty()) GTEST_SKIP() << why;
    EchoFilter filter;
    if (const auto why = filter.create(); !why.empty()) GTEST_SKIP() << why;
    filter.silence("127.0.0.3");
    filter.lose("127.0.0.4", 30);

    test::TempDir dir;
    std::string dat;
    for (auto it = kSites.rbegin(); it != kSites.rend(); ++it)  // unsorted on disk
        dat += it->address + "\t" + it->location + "\r\n";
    dir.write("sites.dat", dat);
    dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=50\r\nPing4=1\r\n"
                          "[DatFile]\r\nDatFile=" + dir.file("sites.dat") + "\r\n");
    ASSERT_EQ(chdir(dir.folder().c_str()), 0);
    // The real store, in a folder of the test's own.
    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.folder().c_str(), 1), 0);

    MainWindow form(locateHelpFile());
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    ASSERT_EQ(test::child<QTableView>(form, "siteTable")->model()->rowCount(), static_cast<int>(kSites.size()));
    for (int r = 0; r < static_cast<int>(kSites.size()); ++r) {
        EXPECT_EQ(cell(form, r, 0), kSites[r].address);
        EXPECT_EQ(cell(form, r, 1), kSites[r].location);
    }

    // The first pass: every row gets a status and the time it took it.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int r = 0; r < test::child<QTableView>(form, "siteTable")->model()->rowCount(); ++r)
                if (cell(form, r, 2).empty()) return false;
            return true;
        },
        30000));
    const std::regex clock(R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d{2}, \d{4} \d{2}:\d{2}:\d{2})");
    for (int r = 0; r < test::child<QTableView>(form, "siteTable")->model()->rowCount(); ++r)
        EXPECT_TRUE(std::regex_match(cell(form, r, 3), clock)) << "Since of row " << r;
    EXPECT_EQ(statusOf(form, "127.0.0.2"), "Up");
    EXPECT_EQ(statusOf(form, "127.0.0.3"), "DOWN");
    EXPECT_EQ(statusOf(form, "127.0.0.5"), "Up");
    EXPECT_EQ(statusOf(form, "127.0.0.6"), "Up");
    const std::string lossy = statusOf(form, "127.0.0.4");
    EXPECT_TRUE(lossy == "Up" || lossy == "DOWN") << lossy;

    // Switched off: DOWN at its next visit; switched on again: Up at the one after.
    filter.silence("127.0.0.5");
    ASSERT_TRUE(waitUntil([&] { return statusOf(form, "127.0.0.5") == "DOWN"; }, 30000));
    filter.unsilence("127.0.0.5");
    ASSERT_TRUE(waitUntil([&] { return statusOf(form, "127.0.0.5") == "Up"; }, 30000));

    // One line per transition: each address alternates, starting from its first state and
    // ending in what the grid shows now.
    const auto byAddress = transitionsByAddress(logLines(form));
    for (const auto& site : kSites) {
        auto it = byAddress.find(site.address);
        ASSERT_NE(it, byAddress.end()) << site.address << " has no log line";
        const auto& states = it->second;
        for (std::size_t i = 1; i < states.size(); ++i)
            EXPECT_NE(states[i], states[i - 1]) << site.address << " logged a non-change";
        EXPECT_EQ(states.back(), statusOf(form, site.address)) << site.address;
    }
    EXPECT_EQ(byAddress.at("127.0.0.3"), std::vector<std::string>{"DOWN"});
    EXPECT_EQ(byAddress.at("127.0.0.2"), std::vector<std::string>{"Up"});
    EXPECT_EQ(byAddress.at("127.0.0.5"), (std::vector<std::string>{"Up", "DOWN", "Up"}));

    // The History page shows the silent host losing every echo.
    test::child<QTabWidget>(form, "pages")->setCurrentWidget(test::child<QWidget>(form, "historyPage"));
    ASSERT_TRUE(waitUntil([&] { return historyFigure(form, "127.0.0.3", HistoryTableModel::Loss) == "100.0"; }, 2000))
        << "Loss % of 127.0.0.3: " << historyFigure(form, "127.0.0.3", HistoryTableModel::Loss);
    EXPECT_EQ(historyFigure(form, "127.0.0.2", HistoryTableModel::Loss), "0.0");
    test::child<QTabWidget>(form, "pages")->setCurrentWidget(test::child<QWidget>(form, "monitorPage"));

    // To the Log page with Ctrl+Tab, then Log > Save... from the keyboard, into a file
    // named without its extension.
    test::child<QTabWidget>(form, "pages")->setFocus();
    QTest::keyClick(test::child<QTabWidget>(form, "pages"), Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(test::child<QTabWidget>(form, "pages"), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(test::child<QTabWidget>(form, "pages")->currentWidget(), test::child<QWidget>(form, "logPage"));
    answerNextFileDialog(QString::fromStdString(dir.file("saved")));
    QTest::keyClick(&form, Qt::Key_L, Qt::AltModifier);
    QMenu* logMenu = test::child<QMenu>(form, "logMenu");
    ASSERT_TRUE(waitUntil([&] { return logMenu->isVisible(); }, 2000));
    QTest::keyClick(logMenu, Qt::Key_S);
    ASSERT_TRUE(test::finishJobs(form.jobs())) << "the save is written off the window's thread";
    const std::string shown = test::child<LogMemo>(form, "logMemo")->toPlainText().toStdString();
    const std::string saved = dir.read("saved.log");

    std::string expected;
    for (char c : shown) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(saved, expected);
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved.substr(saved.size() - 2), "\r\n");

    // Data > Monitor... switches to another list: fresh rows, an empty log, the choice
    // remembered in trov.ini, and the new site probed.
    dir.write("other.dat", "127.0.0.7\tFoxtrot\n");
    answerNextFileDialog(QString::fromStdString(dir.file("other.dat")));
    QApplication::setActiveWindow(&form);  // back from the save dialog
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return test::child<QMenu>(form, "dataMenu")->isVisible(); }, 2000));
    QTest::keyClick(test::child<QMenu>(form, "dataMenu"), Qt::Key_M);
    ASSERT_EQ(test::child<QTableView>(form, "siteTable")->model()->rowCount(), 1);
    EXPECT_EQ(cell(form, 0, 0), "127.0.0.7");
    EXPECT_EQ(cell(form, 0, 2), "");
    EXPECT_TRUE(test::child<LogMemo>(form, "logMemo")->toPlainText().isEmpty());
    ASSERT_TRUE(test::finishJobs(form.jobs()));
    EXPECT_NE(dir.read("trov.ini").find("DatFile=" + dir.file("other.dat")), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return statusOf(form, "127.0.0.7") == "Up"; }, 10000));
    EXPECT_EQ(logLines(form).size(), 1u);

    form.close();

    // Closing wrote what waited: the file holds the silent host's echoes, every one a timeout.
    const auto silent = storedSamples(dir.folder() + "quorlan/history.sqlite", {"127.0.0.3", "Bravo silent"});
    EXPECT_GE(silent.size(), 2u);
    for (const auto& s : silent) EXPECT_EQ(s.outcome, EchoOutcome::Timeout);
}

}  // namespace
}  // namespace quorlan::e2e
