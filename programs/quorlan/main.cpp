#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <clocale>
#include <exception>

#include "platform/SignalWatch.h"
#include "ui/qt/QtEventLoop.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"

namespace {

// Qt does not carry exceptions through its event loop: one that escapes a handler is
// shown here and the program goes on.
class QuorlanApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            showError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            showError(QStringLiteral("An unexpected error occurred."));
        }
        return false;
    }

private:
    void showError(const QString& text) {
        QMessageBox::critical(activeWindow(), applicationName(), text);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QuorlanApplication app(argc, argv);
    // The clock names days and months as the user's locale does.
    std::setlocale(LC_TIME, "");
    QApplication::setApplicationName(QStringLiteral("Quorlan"));
    QApplication::setDesktopFileName(QStringLiteral("quorlan"));

    try {
        // A desktop session that ends sends SIGTERM, a closed terminal SIGHUP: each closes
        // the window as Data > Exit does, so the history that waits is written. Leaving
        // every loop also ends a message box open at the time, start-up's included.
        quorlan::QtEventLoop signalLoop;
        quorlan::MainWindow* built = nullptr;
        bool stopAsked = false;
        quorlan::SignalWatch stopSignals(signalLoop, {SIGTERM, SIGINT, SIGHUP}, [&](int) {
            stopAsked = true;
            // Every loop is left first, so that a message box of the close itself (history
            // that could not be written) cannot hold the program open: it goes to stderr too.
            QApplication::exit(0);
            if (built) built->exit();
        });
        quorlan::MainWindow form(quorlan::locateHelpFile());
        built = &form;
        if (stopAsked) {
            form.exit();
            return 0;
        }
        // The program ends when the main window closes for good, and only then: with the
        // window hidden in the tray, closing a message box or the help would otherwise be
        // Qt's last window closing, and a hidden window's close is none.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&form, &quorlan::MainWindow::closedDown, &app, &QApplication::quit, Qt::QueuedConnection);
        form.show();
        app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Quorlan"), QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
