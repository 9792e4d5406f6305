#include "gui/main/run_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QShortcut>

#include "core/app_state.h"
#include "core/language/lang_file.h"
#include "core/run/sign_command.h"
#include "gui/shell_services.h"

namespace tessoral {

namespace {

RunWords runWords() {
    RunWords words;
    words.progress = LangText(u"Run", u"Progress", words.progress);
    words.left = LangText(u"Run", u"Left", words.left);
    words.signedMany = LangText(u"Run", u"Signed", words.signedMany);
    words.signedOne = LangText(u"Run", u"Signed1", words.signedOne);
    words.stopped = LangText(u"Run", u"Stopped", words.stopped);
    words.minutes = LangText(u"Run", u"Minutes", words.minutes);
    words.seconds = LangText(u"Run", u"Seconds", words.seconds);
    words.zeroIsOne = languageCode(appState().LangIndex) == QLatin1String("fr");
    return words;
}

// What Sign asks before a run: which of replacing and copying happens.
QString confirmationText(const SignOptions& options) {
    switch (options.output) {
        case SignOutput::Replace:
            break;
        case SignOutput::Folder:
            return LangText(u"Sign", u"Message3Folder",
                            QStringLiteral("Save signed copies of the photos in %1? The photos "
                                           "stay as they are."))
                .arg(options.outputFolder.display());
        case SignOutput::Suffix:
            return LangText(u"Sign", u"Message3Suffix",
                            QStringLiteral("Save signed copies beside the photos, their names "
                                           "ending in \"%1\"? The photos stay as they are."))
                .arg(options.suffix);
    }
    return LangText(u"Sign", u"Message3",
                    QStringLiteral("Are you sure to rewrite files with your text?"));
}

// With copies of the `checked` entries of which some are there already: asks once whether to
// replace them, and says so in `job`. False when the run is not to start.
bool askToReplaceCopies(SignJob& job, const QList<bool>& checked) {
    const QList<FilePath> there = job.existingCopies(checked, 4);
    if (there.isEmpty())
        return true;
    QString names;
    for (const FilePath& path : there)
        names += QLatin1Char('\n') + path.display();
    job.replaceCopies = shellServices().confirm(
        LangText(u"Sign", u"CopiesThere",
                 QStringLiteral("Signed copies are there already. Replace them?")) +
        names);
    return job.replaceCopies;
}

}  // namespace

RunView::RunView(const Controls& controls) : QObject(controls.window), controls_(controls) {
    stopKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), controls.window);
    stopKey_->setEnabled(false);
    connect(stopKey_, &QShortcut::activated, this, &RunView::stopPressed);
}

RunView::~RunView() {
    discard();
}

void RunView::discard() {
    delete std::exchange(run_, nullptr);  // stopped after the photo being saved
}

bool RunView::askBeforeRun(ListJob& made, const SignOptions& options) const {
    // A copy that would take a photo's place is refused before anything is asked: no answer
    // lets it through.
    if (const std::optional<AppError> refused = made.job.refusedCopies(made.marks))
        throw *refused;
    if (!shellServices().confirm(confirmationText(options)))
        return false;
    return askToReplaceCopies(made.job, made.marks);
}

void RunView::start(ListJob made, const Stamp& stamp, std::shared_ptr<BitmapPool> pool, QSize box,
                    qreal ratio) {
    checked_ = made.checked();
    checkedUpTo_ = std::move(made.checkedUpTo);
    words_ = runWords();
    signedInRun_.assign(size_t(made.marks.size()), false);
    run_ = new SignRun(std::move(made.job), stamp, made.marks, std::move(pool), this);
    run_->showIn(box, ratio);
    connect(run_, &SignRun::photoStarted, this, &RunView::photoStarted);
    connect(run_, &SignRun::photoSaved, this, &RunView::photoSaved);
    connect(run_, &SignRun::done, this,
            [this](const SignSummary& summary) { Q_EMIT ended(summary, false); });
    connect(run_, &SignRun::stopped, this,
            [this](const SignSummary& summary) { Q_EMIT ended(summary, true); });
    connect(run_, &SignRun::failed, this,
            [this](const SignRunError& failure, const SignSummary&) { Q_EMIT failed(failure); });
    stopAsked_ = false;
    clock_.start();
    showProgress(0);
    run_->start();
}

void RunView::stop() {
    stopAsked_ = true;  // the photo in hand is finished, the rest left as they are
    if (run_)
        run_->stop();
}

// Closing the window in the middle of a run asks whether to stop it; the window stays.
bool RunView::askToStop() {
    if (stopAsked_)
        return false;
    stopAsked_ = shellServices().confirm(LangText(
        u"Run", u"AskStop", QStringLiteral("Stop signing? The photo in hand is finished first.")));
    if (stopAsked_ && run_)
        run_->stop();
    return stopAsked_;
}

void RunView::countSaved(const SignProgress& progress, const QList<FileIdentity>& files) {
    // The entry, and every other name of its file, no longer holds a clean picture.
    signedInRun_[size_t(progress.index)] = true;
    for (qsizetype row = 0; row < files.size(); ++row) {
        if (files[row].sameAs(progress.after))
            signedInRun_[size_t(row)] = true;
    }
    showProgress(checkedUpTo_[size_t(progress.index) + 1]);
}

void RunView::leave() {
    showProgress(-1);
    if (run_) {
        run_->deleteLater();
        run_ = nullptr;
    }
}

QString RunView::endText(const SignSummary& summary, bool stopped) const {
    QString notes =
        summary.passedOver > 0 ? QLatin1Char('\n') + passedOverText(summary.passedOver) : QString();
    if (summary.copiesLeft > 0)
        notes += QLatin1Char('\n') + copiesLeftText(summary.copiesLeft);
    if (summary.nothingToStamp > 0)
        notes += QLatin1Char('\n') + nothingToStampText(summary.nothingToStamp);
    if (summary.shrunkToFit > 0)
        notes += QLatin1Char('\n') + shrunkToFitText(summary.shrunkToFit);
    // A photo left unsigned must not look signed.
    if (!summary.unread.isEmpty())
        notes += QLatin1Char('\n') + unreadText(summary.unread);
    if (const QString lost = metadataLossText(summary); !lost.isEmpty())
        notes += QLatin1Char('\n') + lost;
    if (stopped)
        return words_.stopped.arg(summary.saved).arg(checked_) + notes;
    return LangText(u"Sign", u"Message5", QStringLiteral("Done!")) + QLatin1Char('\n') +
           signedText(summary.saved, clock_.elapsed(), words_) + notes;
}

// During a run the band under the buttons shows how far it is, and Close and Escape stop it.
void RunView::showProgress(int done) {
    const bool running = done >= 0;
    if (running && !taskbar_)
        taskbar_.emplace();
    else if (!running)
        taskbar_.reset();
    controls_.progress->setVisible(running);
    controls_.caption->setVisible(running);
    stopKey_->setEnabled(running);
    controls_.closeCaption->setText(running
                                        ? LangText(u"Run", u"Stop", QStringLiteral("Stop"))
                                        : LangText(u"Buttons", u"Close", QStringLiteral("Close")));
    if (!running)
        return;
    controls_.progress->setRange(0, std::max(checked_, 1));
    controls_.progress->setValue(done);
    // The last photo's count and time left would stand only until "Done!" replaces them.
    if (done < checked_ || done == 0)
        controls_.caption->setText(progressText(done, checked_, clock_.elapsed(), words_));
    taskbar_->show(done, checked_);
}

}  // namespace tessoral
