#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QList>
#include <QMargins>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What a user does at a desktop, done to the real program in a real X server: windows found by
// their titles, clicks sent as input events through xdotool at places read from the layouts.
namespace tessoral::e2e {

using namespace std::chrono_literals;

// A control's rectangle in its window, from the layout file the window is built from.
QRect controlRect(const QString& layoutFile, const QString& control);

using WindowId = qulonglong;

// The mapped windows whose title is exactly `title`.
QList<WindowId> windowsTitled(const QString& title);
QList<WindowId> windowsOfProcess(qint64 pid);
// Every mapped window with its title, one a line, for failure messages.
QString describeWindows();
// The window's place and size on the screen.
QRect windowGeometry(WindowId window);
// The window the window manager made the active one; 0 when none is.
WindowId activeWindow();
// Minimised as the window manager shows it: iconic, or with _NET_WM_STATE_HIDDEN.
bool isMinimized(WindowId window);
// Asks the window manager to minimise the window, as its title bar button does.
void minimize(WindowId window);

// Calls `condition` until it holds or `timeout` runs out; true when it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(15));
// The one window titled `title`, once it is there; 0 when none came in time.
WindowId waitForWindow(const QString& title);
// True once no window titled `title` is mapped.
bool waitForNoWindow(const QString& title);

// A left click at a place on the screen.
void clickAt(QPoint screenPoint);
// A left click in a control of a window: `at` is relative to the control, its centre when unset.
void clickControl(WindowId window, const QString& layoutFile, const QString& control,
                  std::optional<QPoint> at = {});
// Keys as xdotool names them ("Return"), typed into the window that has the focus.
void pressKey(const QString& key);
// The pointer to a place on the screen, without a click.
void movePointer(QPoint screenPoint);
// A press at `from`, a move in steps to `from + by` and the release there, as a hand drags.
void dragBy(QPoint from, QPoint by);

// The whole X screen as it shows now.
QImage grabScreen();
// The frame a window manager put around `window` (its title bar is the top), or none.
QMargins frameExtents(WindowId window);

// The program started as a user starts it: from its own folder (languages, and the help file
// when asked for), with the settings, runtime folder and home of one test, and with a stand-in
// for xdg-open that only writes down what it was asked to open.
class Program {
public:
    // `home` is the test's private folder: home/, config/, run/ and app/ are used below it.
    explicit Program(const QString& home);
    ~Program();

    void installHelpFile();
    void setEnvironment(const QString& name, const QString& value);
    // Starts it with `arguments`, as a menu or a file manager would.
    bool start(const QStringList& arguments = {});
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    int exitCode() const { return process_.exitCode(); }
    bool crashed() const { return process_.exitStatus() != QProcess::NormalExit; }
    qint64 pid() const { return process_.processId(); }
    // What the program was asked to open, one line a request.
    QStringList opened() const;
    QString output();

private:
    QString home_;
    QProcess process_;
};

// A private X server for one test, and what runs on it as the desktop. DISPLAY names it while
// the object lives; make the Program after it.
class Desktop {
public:
    enum class Kind {
        Bare,           // nothing: the program moves its windows by itself
        WindowManager,  // openbox, which moves windows for the program
        Compositor,     // xcompmgr: the transparency of windows shows
        Wayland,        // weston, showing its output in a window of the X server
    };
    // The colour of weston's desktop.
    static constexpr QRgb kWaylandBackground = 0xff00c000;

    explicit Desktop(Kind kind, QSize screen = {1280, 1024});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // What keeps the desktop from running (a program not installed, one that failed); empty
    // when it runs.
    const QString& problem() const { return problem_; }
    // Makes `program` a client of this desktop: on Wayland, of the compositor.
    void host(Program& program) const;
    // Where weston shows its output on the X screen.
    QRect output() const { return output_; }

private:
    QProcess& run(
        const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    bool startX(QSize screen);
    void startWayland();

    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QString problem_;
    std::optional<QByteArray> oldDisplay_;
    QString waylandSocket_;
    QRect output_;
};

}  // namespace tessoral::e2e
