#pragma once

#include <atomic>
#include <functional>

#include <QString>
#include <QStringList>

#include "core/files/native_name.h"

namespace tessoral {

struct RecoveryFile;
struct SignCommand;
struct SignSummary;

// What a command-line run tells as it goes, and how it is stopped.
struct SignCommandHooks {
    // A message for the user: an error or a notice. Never empty; an error may take several lines.
    std::function<void(const QString& line)> say;
    // After each photo saved: how many of the photos to sign are done, of how many.
    std::function<void(int done, int total, const FilePath& path)> progress;
    // Set from outside (a signal handler) to stop after the photo in hand.
    const std::atomic<bool>* stop = nullptr;
};

// Exit codes of a command-line run.
enum SignExit { kSignedAll = 0, kRunFailed = 1, kBadArguments = 2, kInterrupted = 130 };

// What the user is told of the saves a crash interrupted: the photos completed, or those left as
// they were (`completed` false). In the program's language.
QString recoveredText(const QStringList& photos, bool completed);
// ... and of the photos changed since, whose signed pictures were kept as files of their own.
QString keptAsideText(const QList<RecoveryFile>& files);
// ... and of the names passed over because their file was signed under another name.
QString passedOverText(int count);
// ... and of the signed copies checked that were not copied again.
QString copiesLeftText(int count);
// ... and of what the run could not reach and did not sign (SignSummary::unread): the photos and
// the folders, each with the first few paths. Empty when there are none.
QString unreadText(const QList<FilePath>& unread);
// ... and of the photos on which the stamp changes no pixel, left as they were.
QString nothingToStampText(int count);
// ... and of the photos whose text was drawn smaller than asked, so as to stay whole.
QString shrunkToFitText(int count);
// ... and of what the photos' information lost on the way: the blocks left out, the
// multi-picture indexes left out (with the photos), the photos that could not keep their quality
// (and why) and the sidecars left as they were, one line each.
// Empty when nothing was lost.
QString metadataLossText(const SignSummary& summary);

// Signs what `command` names with the Sign run the window uses, stamping each photo as the
// window's preview does. Needs a QGuiApplication for the fonts. Arguments that name no photo or
// no installed font family end it before any file is touched.
int runSignCommand(const SignCommand& command, const SignCommandHooks& hooks);

}  // namespace tessoral
