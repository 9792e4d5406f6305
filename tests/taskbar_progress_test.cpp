// A run's progress on the task bar: the launcher entry signal that docks read on the session bus.
#include "gui/taskbar_progress.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QVariantMap>

#include "tests/photo_folder_fixture.h"

namespace tessoral {
namespace {

// What a dock hears.
class LauncherEntryWatch : public QObject {
    Q_OBJECT
public:
    // The defaults differ from anything a visible update should carry, but updated() fills each
    // field, so they do not survive into the list.
    struct Update {
        QString app;
        double progress = -1;
        bool visible = false;
    };
    QList<Update> updates;

public Q_SLOTS:
    // A property missing from the map is recorded as 0.0 or false, because an invalid QVariant
    // converts to those.
    void updated(const QString& app, const QVariantMap& properties) {
        updates.append({app, properties.value(QStringLiteral("progress")).toDouble(),
                        properties.value(QStringLiteral("progress-visible")).toBool()});
    }
};

class TaskbarProgressTest : public test::PhotoFolderTest {};

TEST_F(TaskbarProgressTest, ARunShowsHowFarItIsOnTheDockAndTakesTheBarAwayAtTheEnd) {
    QProcess bus;  // a session bus of the test's own
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    if (!bus.waitForStarted(5000))
        GTEST_SKIP() << "no dbus-daemon here";
    // Guards run in reverse order of declaration, so the bus is killed last, after the dock has
    // disconnected and the environment is restored.
    const auto stopBus = qScopeGuard([&] {
        bus.kill();
        bus.waitForFinished();
    });
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    // The daemon prints its address as one line; the newline must go before the text can serve as
    // an address.
    const QByteArray address = bus.readLine().trimmed();
    const test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);
    const QString desktopFile = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QStringLiteral("tessoral"));
    const auto restore = qScopeGuard([&] { QGuiApplication::setDesktopFileName(desktopFile); });

    LauncherEntryWatch watch;
    // The dock gets a named connection of its own, opened by address, apart from the program's
    // session bus connection.
    QDBusConnection dock = QDBusConnection::connectToBus(QString::fromUtf8(address), "dock");
    const auto leave = qScopeGuard([] { QDBusConnection::disconnectFromBus("dock"); });
    ASSERT_TRUE(dock.isConnected());
    // The empty service and path match any sender and any object. The subscription is made before
    // the run starts, so that the first update is not missed.
    ASSERT_TRUE(dock.connect({}, {}, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), &watch,
                             SLOT(updated(QString, QVariantMap))));

    for (int i = 0; i < 3; ++i)
        home.writeFile(QStringLiteral("Photos/%1.jpg").arg(i),
                       test::makeJpeg(test::makePhoto({64, 48})));
    const auto form = startIn(folder);
    sign(*form);
    expectDone(informed, 3);
    // Signals arrive through the event loop, which qWaitFor keeps running until the latest update
    // hides the bar.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !watch.updates.isEmpty() && !watch.updates.last().visible; }, 5000));

    QList<double> shown;
    for (const LauncherEntryWatch::Update& update : watch.updates) {
        EXPECT_EQ(update.app, "application://tessoral.desktop");
        if (update.visible)
            shown << update.progress;
    }
    // Three photos give four visible steps: 0 before the first, then one after each. The hiding
    // update is left out of this list and checked on its own.
    EXPECT_EQ(shown, (QList<double>{0.0, 1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_FALSE(watch.updates.last().visible) << "the bar goes with the run";
}

}  // namespace
}  // namespace tessoral

#include "taskbar_progress_test.moc"
