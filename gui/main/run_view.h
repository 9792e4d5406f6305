#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QObject>

#include "core/run/list_job.h"
#include "core/run/run_report.h"
#include "core/run/sign_run.h"
#include "gui/taskbar_progress.h"

class QLabel;
class QProgressBar;
class QShortcut;
class QWidget;

namespace tessoral {

class BitmapPool;
struct Stamp;

// The window's side of a Sign run: the questions before it, the run itself, its progress under
// the buttons, Stop, and the words after it. The window hears of each photo through the signals
// and keeps what it shows.
class RunView : public QObject {
    Q_OBJECT

public:
    // What the run shows on: the progress bar and its caption, the bottom Close button's caption
    // (Stop during a run) and the window that takes Escape.
    struct Controls {
        QProgressBar* progress;
        QLabel* caption;
        QLabel* closeCaption;
        QWidget* window;
    };

    explicit RunView(const Controls& controls);
    ~RunView() override;

    // What Sign asks before a run, for `made`'s copies too. Throws when a copy would take the
    // place of a photo, whatever the answer; false when the user says no.
    bool askBeforeRun(ListJob& made, const SignOptions& options) const;
    // Starts `made`, its photos shown in a box of `box` layout pixels at `ratio`.
    void start(ListJob made, const Stamp& stamp, std::shared_ptr<BitmapPool> pool, QSize box,
               qreal ratio);
    SignRun* run() const { return run_; }

    // Stops the run after the photo in hand; asked first, when the window is being closed.
    void stop();
    bool askToStop();

    // Counts the photo `progress` saved, as entry `progress.index` and as any entry of `files`
    // (the list's files, as the run left them) that is the same file now.
    void countSaved(const SignProgress& progress, const QList<FileIdentity>& files);
    // Each entry whose file the last run signed, under this name or another.
    const std::vector<bool>& signedInRun() const { return signedInRun_; }

    // The run is over: the progress goes, the run object is let go.
    void leave();
    // The window goes: a run still going ends after the photo being saved.
    void discard();
    // What "Done!" or the stopped note tells of the run.
    QString endText(const SignSummary& summary, bool stopped) const;

Q_SIGNALS:
    void photoStarted(int index, const RunPicture& picture);
    void photoSaved(const SignProgress& progress);
    void ended(const SignSummary& summary, bool stopped);
    void failed(const SignRunError& failure);
    void stopPressed();

private:
    // `done` below 0 puts the window back as it is between runs.
    void showProgress(int done);

    Controls controls_;
    SignRun* run_ = nullptr;
    int checked_ = 0;               // photos checked as the run started
    std::vector<int> checkedUpTo_;  // of them, those up to each entry
    QElapsedTimer clock_;
    RunWords words_;
    bool stopAsked_ = false;
    std::vector<bool> signedInRun_;
    QShortcut* stopKey_ = nullptr;            // Escape, during a run
    std::optional<TaskbarProgress> taskbar_;  // during a run
};

}  // namespace tessoral
