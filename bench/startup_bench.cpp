// Start-up time and peak memory of Quorlan on a large site list, beside a bare Qt window
// with a tab widget, a table of the same size and a status bar.
//
//   startup_bench quorlan <folder>   start Quorlan in <folder> (its trov.ini names the list)
//   startup_bench bare <rows>        the bare window with a <rows> x 4 table
//
// Each prints "<mode> rows=<n> startup_ms=<ms> peak_rss_kb=<kb>" once the window has been shown and
// the event loop has gone idle, then exits.

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"

namespace {

std::unique_ptr<QWidget> bareWindow(int rows) {
    auto window = std::make_unique<QMainWindow>();
    auto* tabs = new QTabWidget;
    auto* table = new QTableWidget(rows, 4);
    table->setHorizontalHeaderLabels({"IP Address", "Location", "Status", "Since"});
    for (int r = 0; r < rows; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("10.%1.%2.1").arg(r / 256).arg(r % 256)));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("Site %1").arg(r)));
    }
    tabs->addTab(table, "Monitor");
    for (const char* name : {"Setup", "Log", "Ping"}) tabs->addTab(new QWidget, name);
    window->setCentralWidget(tabs);
    for (int i = 0; i < 3; ++i) window->statusBar()->addWidget(new QLabel("panel"), 1);
    window->resize(628, 300);
    return window;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "quorlan") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: %s quorlan <folder> | bare <rows>\n", argv[0]);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);

    std::unique_ptr<QWidget> window;
    int rowsShown = 0;
    if (std::strcmp(argv[1], "quorlan") == 0) {
        if (chdir(argv[2]) != 0) {
            std::perror(argv[2]);
            return 1;
        }
        auto form = std::make_unique<quorlan::MainWindow>(quorlan::locateHelpFile());
        rowsShown = form->grid().rowCount() - 1;
        window = std::move(form);
    } else {
        rowsShown = std::atoi(argv[2]);
        window = bareWindow(rowsShown);
    }
    window->show();
    QTimer::singleShot(0, &app, [&] {
        std::printf("%s rows=%d startup_ms=%.1f peak_rss_kb=%ld\n", argv[1], rowsShown,
                    clock.nsecsElapsed() / 1e6, peakRssKb());
        app.quit();
    });
    app.exec();
    return 0;
}
