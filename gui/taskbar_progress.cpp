#include "gui/taskbar_progress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace tessoral {

namespace {

// Where the session bus is: as the desktop says, else the per-user bus of systemd. Nothing else
// is tried: libdbus would start a bus of its own for an X display, which no dock listens to.
QString sessionBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (!runtime.isEmpty() && QFileInfo::exists(socket))
        return QStringLiteral("unix:path=") + socket;
    return {};
}

// The program's connection to the session bus, made at its first use, and again when the bus
// went away meanwhile; not connected where there is none.
QDBusConnection sessionBus() {
    const QString name = QStringLiteral("tessoral-taskbar");
    if (QDBusConnection bus(name); bus.isConnected())
        return bus;
    QDBusConnection::disconnectFromBus(name);
    const QString address = sessionBusAddress();
    return address.isEmpty() ? QDBusConnection(name) : QDBusConnection::connectToBus(address, name);
}

void send(double progress, bool visible) {
    const QString desktopFile = QGuiApplication::desktopFileName();
    if (desktopFile.isEmpty())
        return;
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage update = QDBusMessage::createSignal(
        QStringLiteral("/com/brovik/Tessoral"), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    update << QStringLiteral("application://%1.desktop").arg(desktopFile)
           << QVariantMap{{QStringLiteral("progress"), progress},
                          {QStringLiteral("progress-visible"), visible}};
    bus.send(update);
}

}  // namespace

TaskbarProgress::~TaskbarProgress() {
    if (shown_)
        send(0, false);
}

void TaskbarProgress::show(int done, int total) {
    send(total > 0 ? double(done) / total : 0, true);
    shown_ = true;
}

}  // namespace tessoral
