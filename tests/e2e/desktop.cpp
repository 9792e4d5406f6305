/*
 * Drives the built program on an X server of its own, as a user would, and reads back what the
 * screen shows. A Desktop starts Xvfb and, by kind, a window manager or compositor, then points
 * DISPLAY at it; a Program runs there with its own home folder. The free functions find windows,
 * click, drag and grab the screen through xdotool or a short-lived XCB connection, which both
 * follow DISPLAY. So the Desktop must come first and outlive the Program. Trouble in starting the
 * Desktop is kept as text in problem_.
 */
#include "tests/e2e/desktop.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace tessoral::e2e {

namespace {

// Runs one xdotool command to its end and returns what it printed. A command that cannot start or
// takes over ten seconds fails the test, but the caller still gets whatever output there is.
QString xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000)) {
        ADD_FAILURE() << "xdotool " << arguments.join(' ').toStdString() << " did not finish";
        process.kill();
        // Waits for the killed process to be gone, since a QProcess should not be destroyed while
        // it still runs.
        process.waitForFinished();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Reads one window number from each line that is not empty. A line that is not a number would give
// 0.
QList<WindowId> parseIds(const QString& listing) {
    QList<WindowId> ids;
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts))
        ids << line.trimmed().toULongLong();
    return ids;
}

// Expects the reader to stand on the opening <rect> and leaves it on the closing one. The children
// may come in any order, because moving the rectangle keeps its size and setting a size keeps its
// corner.
QRect readRect(QXmlStreamReader& xml) {
    QRect rect;
    while (xml.readNextStartElement()) {
        // Reading the text moves on to the child's end tag, which has the same name, so name()
        // below still tells which value this was.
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

// A connection to the X server DISPLAY names, for what xdotool does not tell.
class XConnection {
public:
    // xcb_connect returns a connection object even when it fails, so success is asked of ok(), and
    // the destructor disconnects in both cases. Without success screen_ stays null.
    XConnection() : connection_(xcb_connect(nullptr, nullptr)) {
        if (ok())
            screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~XConnection() { xcb_disconnect(connection_); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool ok() const { return !xcb_connection_has_error(connection_); }
    xcb_connection_t* get() const { return connection_; }
    // This and size() follow screen_, so they may be called only when ok() is true.
    xcb_window_t root() const { return screen_->root; }
    QSize size() const { return {screen_->width_in_pixels, screen_->height_in_pixels}; }

    // Turns a name into the server's number for it. The 0 in the request makes the server create
    // an atom that does not exist yet, so XCB_ATOM_NONE comes back only when the request fails.
    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // The 32-bit values of a window's property; empty when it has none.
    QList<quint32> cardinals(xcb_window_t window, const char* name) const {
        // The 64 counts units of 32 bits, so at most 64 values are fetched.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr);
        QList<quint32> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
            // The length is in bytes: 16 bytes make 4 values. They are copied into the list
            // because the reply is freed next.
            values = QList<quint32>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return values;
    }

    // A selection with an owner is how some X programs, compositors among them, announce that they
    // are running.
    bool selectionOwned(const char* name) const {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            connection_, xcb_get_selection_owner(connection_, atom(name)), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        free(reply);
        return owned;
    }

private:
    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
};

}  // namespace

// Finds where a control lies inside its window by reading the layout file, so that clicks follow
// the layout and need no fixed coordinates. An unknown control or a file that cannot be opened
// fails the test and gives an empty rectangle.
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
            // The origin starts at (0, 0), so a container without a geometry of its own shifts
            // nothing.
            open.append({xml.attributes().value(QLatin1String("name")).toString(), {}});
        } else if (xml.isEndElement() && xml.name() == u"widget") {
            open.removeLast();
        } else if (xml.isStartElement() && xml.name() == u"property" &&
                   xml.attributes().value(QLatin1String("name")) == u"geometry" &&
                   open.size() > 1) {
            xml.readNextStartElement();  // <rect>
            const QRect rect = readRect(xml);
            // Kept for the children too: a parent's geometry has to come before them in the file,
            // because the sum below is taken as soon as the control's own is read.
            open.last().origin = rect.topLeft();
            if (open.last().name == control) {
                QPoint inWindow;
                // Adds up the places of all open widgets but the window: a group at (10, 20) with
                // a button at (5, 30) inside puts the button at (15, 50).
                for (qsizetype i = 1; i < open.size(); ++i)
                    inWindow += open[i].origin;
                return QRect(inWindow, rect.size());
            }
        }
    }
    ADD_FAILURE() << "no control " << control.toStdString() << " in " << layoutFile.toStdString();
    return {};
}

// The title is matched as a pattern, so it is escaped and tied to both ends. Otherwise a search
// for Help would also find Help Index.
QList<WindowId> windowsTitled(const QString& title) {
    return parseIds(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"),
                             QLatin1Char('^') + QRegularExpression::escape(title) + '$'}));
}

// Unlike the search by title, this one includes windows that are not visible.
QList<WindowId> windowsOfProcess(qint64 pid) {
    return parseIds(
        xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid)}));
}

// Meant for failure messages: one line for each visible window with a name, its number first. The
// line break comes from xdotool's own output.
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
    // Asked of the server: xdotool counts a window manager's frame twice in the place.
    const XConnection x;
    if (!x.ok())
        return {};
    const auto id = xcb_window_t(window);
    xcb_get_geometry_reply_t* size =
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), id), nullptr);
    // Translates the window's corner (0, 0) to the root window. The place in the geometry reply
    // would be relative to the parent, which can be a window manager's frame.
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), id, x.root(), 0, 0), nullptr);
    QRect rect;
    if (size && place)
        rect = QRect(place->dst_x, place->dst_y, size->width, size->height);
    free(size);
    free(place);
    return rect;
}

// Gives 0 when there is no X server or when nothing has set the property, as on a bare desktop
// without a window manager.
WindowId activeWindow() {
    const XConnection x;
    const QList<quint32> active =
        x.ok() ? x.cardinals(x.root(), "_NET_ACTIVE_WINDOW") : QList<quint32>();
    return active.isEmpty() ? 0 : active.first();
}

bool isMinimized(WindowId window) {
    const XConnection x;
    if (!x.ok())
        return false;
    // The value that the X conventions give to an iconified window in WM_STATE. Window managers
    // may mark it there or in _NET_WM_STATE, so either sign is enough.
    constexpr quint32 kIconicState = 3;
    const QList<quint32> wmState = x.cardinals(xcb_window_t(window), "WM_STATE");
    return (!wmState.isEmpty() && wmState.first() == kIconicState) ||
           x.cardinals(xcb_window_t(window), "_NET_WM_STATE")
               .contains(x.atom("_NET_WM_STATE_HIDDEN"));
}

// Returns without waiting for the effect, so follow it with waitUntil and isMinimized.
void minimize(WindowId window) {
    xdotool({QStringLiteral("windowminimize"), QString::number(window)});
}

// The condition is tried before the clock is looked at, so it runs at least once even with a
// timeout of 0. The wait can exceed the timeout by one pause and one run of the condition.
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
        // Two windows with the same title count as none, because the caller could not tell which
        // one it got. A timeout therefore returns 0.
        found = windows.size() == 1 ? windows.first() : 0;
        return found != 0;
    });
    // Mapped is not yet drawn and ready for input: give the window a moment to settle.
    std::this_thread::sleep_for(300ms);
    return found;
}

// Only visible windows are counted, so a window that is merely hidden is gone for this check.
bool waitForNoWindow(const QString& title) {
    return waitUntil([&] { return windowsTitled(title).isEmpty(); });
}

void clickAt(QPoint screenPoint) {
    movePointer(screenPoint);
    std::this_thread::sleep_for(50ms);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// Adds three offsets: the window on the screen, the control in the window and the point in the
// control, which is the centre by default. A window at (100, 50) with an 80 by 24 control at (15,
// 50) is clicked at (155, 112). This holds only while a layout unit is one screen pixel.
void clickControl(WindowId window, const QString& layoutFile, const QString& control,
                  std::optional<QPoint> at) {
    const QRect rect = controlRect(layoutFile, control);
    const QPoint inControl = at.value_or(QPoint(rect.width() / 2, rect.height() / 2));
    clickAt(windowGeometry(window).topLeft() + rect.topLeft() + inControl);
}

// No window is named, so the key goes to the one that has the focus; make sure that it is the
// right one first.
void pressKey(const QString& key) {
    xdotool({QStringLiteral("key"), key});
}

void movePointer(QPoint screenPoint) {
    const QStringList to = {QString::number(screenPoint.x()), QString::number(screenPoint.y())};
    // --sync waits for the pointer to move, for ever when it is already there.
    const QString now = xdotool({QStringLiteral("getmouselocation")});
    // The space after the second number matters: without it, a wanted y of 20 would match a
    // pointer at 200 and the move would be left out.
    if (!now.startsWith(QStringLiteral("x:%1 y:%2 ").arg(to[0], to[1])))
        xdotool(QStringList{QStringLiteral("mousemove"), QStringLiteral("--sync")} + to);
}

// Goes in four small moves with pauses, so that the program sees a drag and not one jump. The
// pointer has to be in place before the button goes down.
void dragBy(QPoint from, QPoint by) {
    movePointer(from);
    xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    std::this_thread::sleep_for(100ms);
    constexpr int kSteps = 4;
    for (int step = 1; step <= kSteps; ++step) {
        // Not --sync while the button is down: a window manager moving the window may hold the
        // pointer's report back.
        const QPoint at = from + by * step / kSteps;
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        std::this_thread::sleep_for(50ms);
    }
    xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    std::this_thread::sleep_for(300ms);  // a window manager finishes the move
}

// Takes the whole root window, with all windows on it as they appear. The result is a null image,
// and the test fails, when the screen cannot be read.
QImage grabScreen() {
    const XConnection x;
    if (!x.ok()) {
        ADD_FAILURE() << "no X server to grab";
        return {};
    }
    const QSize size = x.size();
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(x.get(),
                            xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, 0,
                                          uint16_t(size.width()), uint16_t(size.height()), ~0u),
                            nullptr);
    QImage image;
    // A 24-bit screen comes as 32-bit pixels, blue first: Qt's RGB32 on this machine.
    if (reply && xcb_get_image_data_length(reply) == size.width() * size.height() * 4) {
        // The first QImage only wraps the reply's memory, and copy() makes one that outlives the
        // free() below.
        image = QImage(xcb_get_image_data(reply), size.width(), size.height(), QImage::Format_RGB32)
                    .copy();
        // The server leaves the fourth byte as it likes; an RGB32 pixel is opaque.
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] |= 0xff000000;
        }
    } else {
        ADD_FAILURE() << "the screen cannot be read as 32-bit pixels";
    }
    free(reply);
    return image;
}

QMargins frameExtents(WindowId window) {
    const XConnection x;
    if (!x.ok())
        return {};
    const QList<quint32> e = x.cardinals(xcb_window_t(window), "_NET_FRAME_EXTENTS");
    if (e.size() != 4)
        return {};
    // The property lists left, right, top, bottom, whereas QMargins takes left, top, right,
    // bottom. So 1, 1, 20, 5 becomes a left of 1, a top of 20, a right of 1 and a bottom of 5.
    return {int(e[0]), int(e[2]), int(e[1]), int(e[3])};
}

// Prepares the folders and the environment but starts nothing. What is there already is kept, so a
// second Program can use the same home and find the settings of the first.
Program::Program(const QString& home) : home_(home) {
    for (const char* sub : {"home", "config", "run", "app", "bin"})
        QDir().mkpath(home + '/' + QLatin1String(sub));
    // The runtime folder has to belong to the user alone, as the XDG rules ask.
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program finds its language files in its working folder, as installed.
    const QString languages = home + QStringLiteral("/app/Languages");
    if (!QFileInfo::exists(languages))
        QFile::link(QStringLiteral(TESSORAL_BIN_DIR "/Languages"), languages);
    // xdg-open would start a browser or a file manager; this one writes down what it got.
    QFile opener(home + QStringLiteral("/bin/xdg-open"));
    if (!opener.exists() && opener.open(QIODevice::WriteOnly)) {
        // The script appends its arguments as one line to opened.log in its own folder, which is
        // where opened() looks.
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$(dirname \"$0\")/opened.log\"\n");
        opener.close();
        opener.setPermissions(opener.permissions() | QFile::ExeOwner);
    }

    // DISPLAY is copied here with the rest, so a Desktop created after this point would not be
    // seen by the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The real display at its own scale, as a user has it.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    // The home's bin folder comes first, so the xdg-open written above is found before the
    // system's.
    env.insert(QStringLiteral("PATH"),
               home + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home + QStringLiteral("/app"));
    // Error output joins the normal output, so output() returns both in one text.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

Program::~Program() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

// Call it before the program needs its help. QFile::copy does not overwrite, so a help file that
// is already there stays.
void Program::installHelpFile() {
    QFile::copy(QStringLiteral(TESSORAL_BIN_DIR "/Tessoral.chm"),
                home_ + QStringLiteral("/app/Tessoral.chm"));
}

// The environment is handed over when the process starts, so a change after start() does not reach
// the running program.
void Program::setEnvironment(const QString& name, const QString& value) {
    QProcessEnvironment env = process_.processEnvironment();
    env.insert(name, value);
    process_.setProcessEnvironment(env);
}

// True means only that the process runs; its window may still be to come, which waitForWindow
// waits for.
bool Program::start(const QStringList& arguments) {
    process_.start(QStringLiteral(TESSORAL_BIN_DIR "/tessoral"), arguments);
    return process_.waitForStarted();
}

bool Program::waitForExit(std::chrono::milliseconds timeout) {
    return process_.waitForFinished(int(timeout.count()));
}

// The log belongs to the home folder, so it also holds what earlier programs with the same home
// opened. No log yet gives an empty list.
QStringList Program::opened() const {
    QFile log(home_ + QStringLiteral("/bin/opened.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Reading takes the text away, so each call returns only what has arrived since the last one.
QString Program::output() {
    return QString::fromLocal8Bit(process_.readAll());
}

Desktop::Desktop(Kind kind, QSize screen) {
    if (!startX(screen))
        return;
    // Opened only after startX, which sets the DISPLAY that this connection uses.
    const XConnection x;
    switch (kind) {
        case Kind::Bare:
            break;
        case Kind::WindowManager:
            run(QStringLiteral("openbox"), {});
            // A window manager sets this property on the root window once it is in charge, so a
            // started process alone is not taken as ready.
            if (!waitUntil(
                    [&] { return !x.cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK").isEmpty(); }))
                problem_ = QStringLiteral("openbox did not start");
            break;
        case Kind::Compositor:
            run(QStringLiteral("xcompmgr"), {});
            // A compositor owns this selection for screen 0 while it runs.
            if (!waitUntil([&] { return x.selectionOwned("_NET_WM_CM_S0"); }))
                problem_ = QStringLiteral("xcompmgr did not start");
            break;
        case Kind::Wayland:
            startWayland();
            break;
    }
}

Desktop::~Desktop() {
    // Stops in reverse order, so that the programs on the display end before Xvfb, which was
    // started first. Each gets three seconds to end by itself before it is killed.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        (*it)->terminate();
        if (!(*it)->waitForFinished(3000)) {
            (*it)->kill();
            (*it)->waitForFinished();
        }
    }
    // Tells a DISPLAY that was never set from an empty one, so the test process gets back exactly
    // what it had.
    if (oldDisplay_)
        qputenv("DISPLAY", *oldDisplay_);
    else
        qunsetenv("DISPLAY");
}

// Starts a helper that lives until the Desktop ends. The list holds pointers, so the returned
// reference stays good when more helpers are added.
QProcess& Desktop::run(const QString& program, const QStringList& arguments,
                       const QProcessEnvironment& environment) {
    // Keeps the first problem, as a later one may only follow from it.
    if (QStandardPaths::findExecutable(program).isEmpty() && problem_.isEmpty())
        problem_ = program + QStringLiteral(" is not installed (scripts/install-deps.sh test)");
    auto& process = *processes_.emplace_back(std::make_unique<QProcess>());
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(dir_.filePath(program + QStringLiteral(".log")));
    // After a problem nothing more is started. The idle process stays in the list, where stopping
    // it does no harm.
    if (problem_.isEmpty())
        process.start(program, arguments);
    return process;
}

bool Desktop::startX(QSize screen) {
    if (qEnvironmentVariableIsSet("DISPLAY"))
        oldDisplay_ = qgetenv("DISPLAY");
    // Xvfb picks a free display and writes its number when it is ready for clients.
    const QString number = dir_.filePath(QStringLiteral("display"));
    // Looked up here because run() is given sh and would check only for that.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        problem_ = QStringLiteral("Xvfb is not installed (scripts/install-deps.sh test)");
        return false;
    }
    // The shell opens descriptor 3 on the file, and Xvfb writes its display number there. The path
    // comes in as $0, so it needs no quoting inside the script. exec puts Xvfb in the shell's
    // place, so ending this process ends the server itself.
    run(QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 %1x%2x24 3>\"$0\"")
             .arg(screen.width())
             .arg(screen.height()),
         number});
    QByteArray display;
    waitUntil([&] {
        QFile file(number);
        display = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
        return !display.isEmpty();
    });
    if (display.isEmpty()) {
        problem_ = QStringLiteral("Xvfb did not start");
        return false;
    }
    // The number alone becomes a display name: 99 turns into :99.
    qputenv("DISPLAY", ':' + display);
    return true;
}

void Desktop::startWayland() {
    const QString runtime = dir_.filePath(QStringLiteral("wayland"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(dir_.filePath(QStringLiteral("weston.ini")));
    if (config.open(QIODevice::WriteOnly)) {
        // The plain background is what the readiness check below looks for, so its colour must
        // agree with kWaylandBackground. No panel, lock or animation may cover the corners.
        config.write(
            "[core]\nidle-time=0\n[shell]\nbackground-color=0xff00c000\npanel-position=none\n"
            "locking=false\nanimation=none\nstartup-animation=none\n");
        config.close();
    }
    // Taken after startX has set DISPLAY, because weston opens its output as a window on that X
    // server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    run(QStringLiteral("weston"),
        {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
         QStringLiteral("--width=1200"), QStringLiteral("--height=900"),
         QStringLiteral("--socket=wayland-test"), QStringLiteral("--config=") + config.fileName()},
        env);
    waylandSocket_ = runtime + QStringLiteral("/wayland-test");
    // With no window manager its output window lies at the screen's corner; ready once it
    // shows the desktop's colour.
    output_ = QRect(0, 0, 1200, 900);
    // Looks at two opposite corners, (0, 0) and (1199, 899), so a half-drawn output does not count
    // as ready. The X screen has to be at least as large as the output. An earlier problem skips
    // the wait.
    const bool ready = problem_.isEmpty() && waitUntil([&] {
                           const QImage screen = grabScreen();
                           return screen.pixel(output_.topLeft()) == kWaylandBackground &&
                                  screen.pixel(output_.bottomRight()) == kWaylandBackground;
                       });
    if (!ready && problem_.isEmpty()) {
        QFile log(dir_.filePath(QStringLiteral("weston.log")));
        // The end of the log goes into the message, since the folder it lies in belongs to this
        // Desktop.
        problem_ = QStringLiteral("weston did not start: ") +
                   (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(600))
                                                  : QString());
    }
}

// Sends the program to the Wayland compositor, and leaves it on X for the other kinds. It has to
// be called before the program starts.
void Desktop::host(Program& program) const {
    if (waylandSocket_.isEmpty())
        return;
    program.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    // A full path, because a bare socket name would be looked up in XDG_RUNTIME_DIR, which the
    // Program has set to a folder of its own.
    program.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), waylandSocket_);
}

}  // namespace tessoral::e2e
