#include "tests/e2e/desktop.h"

#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace tessoral::e2e {

namespace {

QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000)) {
        ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " did not finish";
        process.kill();
        process.waitForFinished();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QList<WindowId> parseIds(const QString& listing) {
    QList<WindowId> ids;
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts))
        ids << line.trimmed().toULongLong();
    return ids;
}

QRect readRect(QXmlStreamReader& xml) {
    QRect rect;
    while (xml.readNextStartElement()) {
        const int value = xml.readElementText().toInt();
        if (xml.name() == u"x")
            rect.moveLeft(value);
        else if (xml.name() == u"y")
            rect.moveTop(value);
        else if (xml.name() == u"width")
            rect.setWidth(value);
        else if (xml.name() == u"height")
            rect.setHeight(value);
    }
    return rect;
}

}  // namespace

QRect controlRect(const QString& layoutFile, const QString& control) {
    QFile file(QStringLiteral(TESSORAL_LAYOUT_DIR "/") + layoutFile);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no layout " << layoutFile.toStdString();
        return {};
    }
    // Each open <widget> with its place in its parent; the outermost one is the window itself.
    struct Open {
        QString name;
        QPoint origin;
    };
    QList<Open> open;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"widget") {
            open.append({xml.attributes().value(QLatin1String("name")).toString(), {}});
        } else if (xml.isEndElement() && xml.name() == u"widget") {
            open.removeLast();
        } else if (xml.isStartElement() && xml.name() == u"property" &&
                   xml.attributes().value(QLatin1String("name")) == u"geometry" &&
                   open.size() > 1) {
            xml.readNextStartElement();  // <rect>
            const QRect rect = readRect(xml);
            open.last().origin = rect.topLeft();
            if (open.last().name == control) {
                QPoint inWindow;
                for (qsizetype i = 1; i < open.size(); ++i)
                    inWindow += open[i].origin;
                return QRect(inWindow, rect.size());
            }
        }
    }
    ADD_FAILURE() << "no control " << control.toStdString() << " in " << layoutFile.toStdString();
    return {};
}

QList<WindowId> windowsTitled(const QString& title) {
    return parseIds(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"),
                             QLatin1Char('^') + QRegularExpression::escape(title) + '$'}));
}

QList<WindowId> windowsOfProcess(qint64 pid) {
    return parseIds(
        xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)}));
}

QString describeWindows() {
    QString out;
    for (const WindowId window : parseIds(xdotool(
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral(".")}))) {
        out += QString::number(window) + QLatin1Char(' ') +
               xdotool({QStringLiteral("getwindowname"), QString::number(window)});
    }
    return out;
}

QRect windowGeometry(WindowId window) {
    QRect rect;
    const QString shell = xdotool(
        {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    for (const QString& line : shell.split('\n', Qt::SkipEmptyParts)) {
        const QString name = line.section('=', 0, 0);
        const int value = line.section('=', 1).toInt();
        if (name == u"X")
            rect.moveLeft(value);
        else if (name == u"Y")
            rect.moveTop(value);
        else if (name == u"WIDTH")
            rect.setWidth(value);
        else if (name == u"HEIGHT")
            rect.setHeight(value);
    }
    return rect;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeout.count())
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

WindowId waitForWindow(const QString& title) {
    WindowId found = 0;
    waitUntil([&] {
        const QList<WindowId> windows = windowsTitled(title);
        found = windows.size() == 1 ? windows.first() : 0;
        return found != 0;
    });
    // Mapped is not yet drawn and ready for input: give the window a moment to settle.
    std::this_thread::sleep_for(300ms);
    return found;
}

bool waitForNoWindow(const QString& title) {
    return waitUntil([&] { return windowsTitled(title).isEmpty(); });
}

void clickAt(QPoint screenPoint) {
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
             QString::number(screenPoint.x()), QString::number(screenPoint.y())});
    std::this_thread::sleep_for(50ms);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void clickControl(WindowId window, const QString& layoutFile, const QString& control,
                  std::optional<QPoint> at) {
    const QRect rect = controlRect(layoutFile, control);
    const QPoint inControl = at.value_or(QPoint(rect.width() / 2, rect.height() / 2));
    clickAt(windowGeometry(window).topLeft() + rect.topLeft() + inControl);
}

void pressKey(const QString& key) {
    xdotool({QStringLiteral("key"), key});
}

Program::Program(const QString& home) : home_(home) {
    for (const char* sub : {"home", "config", "run", "app", "bin"})
        QDir().mkpath(home + '/' + QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program finds its language files in its working folder, as installed.
    const QString languages = home + QStringLiteral("/app/Languages");
    if (!QFileInfo::exists(languages))
        QFile::link(QStringLiteral(TESSORAL_BIN_DIR "/Languages"), languages);
    // xdg-open would start a browser or a file manager; this one writes down what it got.
    QFile opener(home + QStringLiteral("/bin/xdg-open"));
    if (!opener.exists() && opener.open(QIODevice::WriteOnly)) {
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$(dirname \"$0\")/opened.log\"\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFile::ExeOwner);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // the real display, as a user has it
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("PATH"),
               home + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home + QStringLiteral("/app"));
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

Program::~Program() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

void Program::installHelpFile() {
    QFile::copy(QStringLiteral(TESSORAL_BIN_DIR "/Tessoral.chm"),
                home_ + QStringLiteral("/app/Tessoral.chm"));
}

bool Program::start() {
    process_.start(QStringLiteral(TESSORAL_BIN_DIR "/tessoral"), {});
    return process_.waitForStarted();
}

bool Program::waitForExit(std::chrono::milliseconds timeout) {
    return process_.waitForFinished(int(timeout.count()));
}

QStringList Program::opened() const {
    QFile log(home_ + QStringLiteral("/bin/opened.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString Program::output() {
    return QString::fromLocal8Bit(process_.readAll());
}

}  // namespace tessoral::e2e
