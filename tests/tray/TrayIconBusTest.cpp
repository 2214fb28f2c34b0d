// The tray on a real session bus: a private dbus-daemon, a virtual X server, and a
// StatusNotifierWatcher of the test's own, which makes Qt put the icon into "a tray" as a
// StatusNotifierItem. The item's properties are read back over the bus, as a desktop's
// panel reads them. Qt decides once per process whether a tray exists, so this is a
// program of its own, apart from the offscreen widget tests.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QMutex>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

namespace quorlan {

// Stands in for the desktop's panel: says a host is registered and records the items.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        QMutexLocker lock(&mutex_);
        return items_;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        QMutexLocker lock(&mutex_);
        items_ << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex mutex_;
    QStringList items_;
};

namespace {

// Set up by main() before the application object exists.
std::string busAddress;
StatusNotifierWatcher* watcher = nullptr;

struct ItemLook {
    QString toolTip;
    QImage icon;  // the largest image offered
};

QImage largest(const QDBusArgument& images) {
    QImage best;
    images.beginArray();
    while (!images.atEnd()) {
        int w = 0, h = 0;
        QByteArray argb;
        images.beginStructure();
        images >> w >> h >> argb;
        images.endStructure();
        if (w <= best.width() || argb.size() != w * h * 4) continue;
        // Network byte order ARGB, as the StatusNotifierItem specification has it.
        best = QImage(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const uchar*>(argb.constData()) + 4 * (y * w + x);
                best.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
    }
    images.endArray();
    return best;
}

class TrayIconBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!watcher) GTEST_SKIP() << "no private session bus or virtual X server (dbus-daemon, Xvfb)";
        reader = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(busAddress), QStringLiteral("reader")));
        ASSERT_TRUE(reader->isConnected());
    }

    // The property of the item, asked over the bus while the loop serves the item.
    std::optional<QVariant> property(const QString& item, const QString& name) {
        QDBusMessage get = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
        get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), name});
        QDBusPendingCall call = reader->asyncCall(get, 5000);
        if (!QTest::qWaitFor([&] { return call.isFinished(); }, 10000) || call.isError()) return std::nullopt;
        return call.reply().arguments().value(0).value<QDBusVariant>().variant();
    }
    std::optional<ItemLook> lookOf(const QString& item) {
        const auto tip = property(item, "ToolTip");
        const auto pixmap = property(item, "IconPixmap");
        if (!tip || !pixmap) return std::nullopt;
        ItemLook look;
        const QDBusArgument tipArg = tip->value<QDBusArgument>();
        QString iconName, title, text;
        tipArg.beginStructure();
        tipArg >> iconName;
        (void)largest(tipArg);
        tipArg >> title >> text;
        tipArg.endStructure();
        look.toolTip = title;
        look.icon = largest(pixmap->value<QDBusArgument>());
        return look;
    }
    // The item this process registered last, once the watcher has it. Qt 6.4 names its
    // item by the unique name of a connection of its own (the connection it calls
    // "org.kde.StatusNotifierItem-<pid>-<n>"), not by a well-known name on the bus.
    QString registeredItem(int count) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher->items().size() >= count; }, 10000));
        const QString item = watcher->items().value(count - 1);
        EXPECT_EQ(reader->interface()->servicePid(item).value(), static_cast<uint>(QCoreApplication::applicationPid()))
            << item.toStdString();
        return item;
    }
    bool looksLike(const QString& item, const QString& toolTip, TrayMark mark) {
        return QTest::qWaitFor(
            [&] {
                const auto look = lookOf(item);
                if (!look || look->toolTip != toolTip || look->icon.isNull()) return false;
                // The middle of the mark, in the icon's lower right quarter.
                const QColor seen = look->icon.pixelColor(look->icon.width() * 3 / 4, look->icon.height() * 3 / 4);
                const QColor want = trayMarkColor(mark);
                return qAbs(seen.red() - want.red()) < 8 && qAbs(seen.green() - want.green()) < 8 &&
                       qAbs(seen.blue() - want.blue()) < 8;
            },
            10000);
    }

    std::unique_ptr<QDBusConnection> reader;
};

TEST_F(TrayIconBusTest, TheIconIsAStatusNotifierItemWhoseToolTipAndMarkFollowTheSites) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    const int before = static_cast<int>(watcher->items().size());
    TrayIcon tray;
    tray.setWanted(true);
    ASSERT_TRUE(tray.shown());
    const QString item = registeredItem(before + 1);
    ASSERT_FALSE(item.isEmpty());

    EXPECT_TRUE(looksLike(item, "Quorlan: 0 Up, 0 DOWN", TrayMark::Grey));
    tray.setCounts({13, 12, 1, 0});
    EXPECT_TRUE(looksLike(item, "Quorlan: 12 Up, 1 DOWN", TrayMark::Red));
    tray.setCounts({13, 13, 0, 0});
    EXPECT_TRUE(looksLike(item, "Quorlan: 13 Up, 0 DOWN", TrayMark::Green));

    // A click on the icon, as the panel sends it, asks for the window.
    QSignalSpy shows(&tray, &TrayIcon::showRequested);
    QDBusMessage activate = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate.setArguments({0, 0});
    reader->asyncCall(activate);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows.count() == 1; }, 10000));

    tray.setWanted(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !reader->interface()->isServiceRegistered(item).value(); }, 10000));
}

// With a tray and "Keep running in the tray", closing the window hides it; a click on the
// icon brings it back; Exit in the tray's menu ends the program.
TEST_F(TrayIconBusTest, KeepRunningInTheTrayHidesOnCloseAndExitEnds) {
    test::TempDir dir;
    dir.write("trov.ini", "[Alerts]\nKeepInTray=1\n");
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 21, 5, 30, 7)};
    const int before = static_cast<int>(watcher->items().size());
    MainWindow form(MainWindow::Services{loop, echo, net, dir.folder(), QString(), &clock, dir.file("history.sqlite"), {}, &names});
    QSignalSpy closedDown(&form, &MainWindow::closedDown);
    form.show();
    ASSERT_TRUE(form.trayIcon().shown());
    const QString item = registeredItem(before + 1);
    ASSERT_FALSE(item.isEmpty());

    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(closedDown.count(), 0);

    QDBusMessage activate = QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate.setArguments({0, 0});
    reader->asyncCall(activate);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }, 10000));

    form.close();
    ASSERT_FALSE(form.isVisible());
    QStringList captions;
    for (const QAction* a : form.trayIcon().menu()->actions()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"&Show", "Silence all for 1 hour", "E&xit"}));
    QAction* exit = form.trayIcon().menu()->findChild<QAction*>("trayExitAction");
    ASSERT_NE(exit, nullptr);
    exit->trigger();
    EXPECT_EQ(closedDown.count(), 1);
    EXPECT_FALSE(form.trayIcon().shown());
}

}  // namespace
}  // namespace quorlan

int main(int argc, char** argv) {
    using quorlan::test::ServiceProcess;
    ::testing::InitGoogleTest(&argc, argv);
    ServiceProcess bus("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ServiceProcess x("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    const bool ready = !bus.firstLine().empty() && !x.firstLine().empty();
    if (ready) {
        quorlan::busAddress = bus.firstLine();
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.firstLine()));
        qputenv("DISPLAY", QByteArray::fromStdString(":" + x.firstLine()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("XDG_CURRENT_DESKTOP");  // Qt's plain desktop theme, whose tray is the bus's
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);

    QThread watcherThread;
    std::unique_ptr<quorlan::StatusNotifierWatcher> watcher;
    if (ready) {
        // A thread of its own: Qt asks the watcher with a blocking call from this thread.
        watcher = std::make_unique<quorlan::StatusNotifierWatcher>();
        watcher->moveToThread(&watcherThread);
        watcherThread.start();
        QDBusConnection conn = QDBusConnection::connectToBus(QString::fromStdString(bus.firstLine()), "watcher");
        if (conn.registerObject("/StatusNotifierWatcher", watcher.get(),
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
            conn.registerService("org.kde.StatusNotifierWatcher"))
            quorlan::watcher = watcher.get();
    }
    const int result = RUN_ALL_TESTS();
    watcherThread.quit();
    watcherThread.wait();
    QDBusConnection::disconnectFromBus("watcher");
    QDBusConnection::disconnectFromBus("reader");
    return result;
}

#include "TrayIconBusTest.moc"
