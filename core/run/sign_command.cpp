/*
 * Signs photos from the command line, without a window, and returns an exit code. runSignCommand
 * settles the font, finishes what an interrupted save left, turns the paths into a SignJob,
 * refuses copies that would clash, and then takes a SignRun to its end. The text functions before
 * it turn counts and lists of paths into the messages it hands to hooks.say. After the run a
 * failure is looked at first, then a stop, then unread photos, and the first that applies sets the
 * exit code.
 */
#include "core/run/sign_command.h"

#include <numeric>

#include <QFontDatabase>
#include <QLocale>
#include <QSet>
#include <sys/stat.h>

#include "core/app_state.h"
#include "core/files/journal.h"
#include "core/files/native_name.h"
#include "core/photo/folder_listing.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/command_line.h"
#include "core/run/sign_run.h"
#include "core/stamp/font_list.h"
#include "core/stamp/stamp.h"

namespace tessoral {

namespace {

// The face asked for, as the window's list names it; the window's first choice when none is.
std::optional<QString> chooseFamily(const QString& asked) {
    if (asked.isEmpty())
        return defaultStampFamily();
    for (const QString& family : sortedFontFamilies(QFontDatabase::families())) {
        // The list's own spelling is returned rather than the one asked for: "some sans" finds
        // "Some Sans".
        if (family.compare(asked, Qt::CaseInsensitive) == 0)
            return family;
    }
    return std::nullopt;
}

}  // namespace

// The heading says what became of the photos, and their names follow one a line. An empty list
// would leave the heading alone, so runSignCommand asks for the text only when there are photos to
// name.
QString recoveredText(const QStringList& photos, bool completed) {
    QString text =
        completed
            ? LangText(u"Messages", u"Completed",
                       QStringLiteral("Tessoral was stopped while it rewrote these photos. It has "
                                      "now finished them:"))
            : LangText(u"Messages", u"LeftAsTheyWere",
                       QStringLiteral("Tessoral was stopped before it rewrote these photos, or "
                                      "they have changed since. They were left as they are, "
                                      "unsigned:"));
    for (const QString& path : photos)
        text += QLatin1Char('\n') + displayFileName(path);
    return text;
}

QString keptAsideText(const QList<RecoveryFile>& files) {
    QString text = LangText(u"Messages", u"KeptAside",
                            QStringLiteral("Tessoral was stopped while it rewrote these photos, "
                                           "and they have been changed or removed since. They "
                                           "were left as they are, and their signed pictures kept "
                                           "as files of their own:"));
    for (const RecoveryFile& kept : files) {
        // Both names go in through one arg call: with two calls, a "%2" within the photo's name
        // would be filled in with the file's.
        text +=
            QLatin1Char('\n') + LangText(u"Messages", u"KeptAs", QStringLiteral("%1: kept as %2"))
                                    .arg(displayFileName(kept.photo), displayFileName(kept.file));
    }
    return text;
}

namespace {

// The [Run] text for `count` things, in the singular (`one`) for one of them.
QString counted(int count, QStringView one, const char* englishOne, QStringView many,
                const char* englishMany) {
    // Only a count of exactly 1 takes the singular, so 0 would read as many. The two wordings are
    // whole sentences with keys of their own, since more than the noun changes between them.
    return (count == 1 ? LangText(u"Run", one, QString::fromUtf8(englishOne))
                       : LangText(u"Run", many, QString::fromUtf8(englishMany)))
        .arg(count);
}

// `text` with the first ten of `paths` under it, one a line: enough to find the rest.
QString listed(QString text, const QList<FilePath>& paths) {
    static constexpr qsizetype kShown = 10;
    for (qsizetype i = 0; i < std::min(paths.size(), kShown); ++i)
        text += QLatin1Char('\n') + paths[i].display();
    // 12 paths show ten and end with "2 more"; exactly ten leave this line out.
    if (paths.size() > kShown)
        text += QLatin1Char('\n') + LangText(u"Run", u"AndMore", QStringLiteral("… and %1 more"))
                                        .arg(paths.size() - kShown);
    return text;
}

}  // namespace

QString passedOverText(int count) {
    return counted(count, u"PassedOver1",
                   "%1 other name of a photo signed in this run was passed over.", u"PassedOver",
                   "%1 other names of photos signed in this run were passed over.");
}

QString copiesLeftText(int count) {
    return counted(count, u"CopiesLeft1",
                   "%1 photo that is a signed copy itself was not copied again.", u"CopiesLeft",
                   "%1 photos that are signed copies themselves were not copied again.");
}

QString unreadText(const QList<FilePath>& unread) {
    QList<FilePath> photos, folders;
    // A trailing slash is all that tells a folder from a photo here, as in trip/ beside
    // trip/1.jpg. Whoever fills the list has to keep it on folders, or they are counted as photos.
    for (const FilePath& path : unread)
        (path.endsWithSlash() ? folders : photos) << path;
    QStringList lines;
    // Photos and folders each get a paragraph only when there are some, so an empty list gives an
    // empty text.
    if (!photos.isEmpty()) {
        lines << listed(counted(int(photos.size()), u"Unread1",
                                "%1 photo could not be read and was not signed: it was moved or "
                                "removed since the folder was read.",
                                u"Unread",
                                "%1 photos could not be read and were not signed: they were moved "
                                "or removed since the folder was read."),
                        photos);
    }
    if (!folders.isEmpty()) {
        lines << listed(
            counted(int(folders.size()), u"UnreadFolders1",
                    "%1 folder could not be read, and no photo in it was signed:", u"UnreadFolders",
                    "%1 folders could not be read, and no photo in them was signed:"),
            folders);
    }
    return lines.join(QLatin1Char('\n'));
}

QString nothingToStampText(int count) {
    return counted(
        count, u"NothingToStamp1", "%1 photo was left as it was: there was nothing to stamp on it.",
        u"NothingToStamp", "%1 photos were left as they were: there was nothing to stamp on them.");
}

QString shrunkToFitText(int count) {
    return counted(count, u"ShrunkToFit1",
                   "%1 photo was signed with its text drawn smaller, so that all of it fits on "
                   "the photo.",
                   u"ShrunkToFit",
                   "%1 photos were signed with their text drawn smaller, so that all of it fits "
                   "on the photos.");
}

// Each kind of loss adds a paragraph of its own. A summary without any gives an empty text, by
// which runSignCommand knows that there is nothing to say.
QString metadataLossText(const SignSummary& summary) {
    QStringList lines;
    if (summary.photosLosingBlocks > 0) {
        const std::pair<MetadataBlock, QString> names[] = {
            {kExifBlock, QStringLiteral("Exif")},
            {kXmpBlock, QStringLiteral("XMP")},
            {kExtendedXmpBlock, LangText(u"Run", u"ExtendedXmp", QStringLiteral("extended XMP"))},
            {kPhotoshopBlock, QStringLiteral("IPTC/Photoshop")},
        };
        QStringList blocks;
        for (const auto& [block, name] : names) {
            // blocksLost is one set of bits for the whole run, so the names tell what was lost
            // among the photos, not what each of them lost. One photo without Exif and another
            // without XMP read as 2 photos and "Exif, XMP".
            if (summary.blocksLost & block)
                blocks << name;
        }
        const int count = summary.photosLosingBlocks;
        lines << (count == 1 ? LangText(u"Run", u"LeftOut1",
                                        QStringLiteral("%1 photo was signed without part of its "
                                                       "information, which was damaged or too "
                                                       "large: %2."))
                             : LangText(u"Run", u"LeftOut",
                                        QStringLiteral("%1 photos were signed without part of "
                                                       "their information, which was damaged or "
                                                       "too large: %2.")))
                     .arg(count)
                     .arg(blocks.join(QStringLiteral(", ")));
    }
    // Photos signed in place are told apart from those copied below, because their originals fare
    // differently: here they are in the Trash, there they stay where they were.
    if (const QList<FilePath>& photos = summary.indexLeftOut; !photos.isEmpty()) {
        lines << listed(counted(int(photos.size()), u"IndexLeftOut1",
                                "%1 photo was signed without its multi-picture index (MPF), which "
                                "could not be made to point at its other pictures again; they "
                                "still follow the picture, and the original was kept in the Trash:",
                                u"IndexLeftOut",
                                "%1 photos were signed without their multi-picture index (MPF), "
                                "which could not be made to point at their other pictures again; "
                                "these still follow the picture, and the originals were kept in "
                                "the Trash:"),
                        photos);
    }
    if (const QList<FilePath>& photos = summary.indexLeftOutInCopies; !photos.isEmpty()) {
        lines << listed(counted(int(photos.size()), u"IndexLeftOutCopies1",
                                "%1 photo was copied without its multi-picture index (MPF), which "
                                "could not be made to point at its other pictures again; the "
                                "original was left as it was:",
                                u"IndexLeftOutCopies",
                                "%1 photos were copied without their multi-picture index (MPF), "
                                "which could not be made to point at their other pictures again; "
                                "the originals were left as they were:"),
                        photos);
    }
    // fellBack holds a count for each reason, and the sum decides whether there is a paragraph and
    // whether it is in the singular.
    if (const int count = std::accumulate(summary.fellBack.begin(), summary.fellBack.end(), 0);
        count > 0) {
        // The order has to match the indexes of fellBack, as the loop below uses one index for
        // both. A reason added to the kinds needs its text here too: an entry left out would be an
        // empty string.
        const QString reasons[kBlockFallbackKinds] = {
            LangText(u"Run", u"FallbackArithmetic", QStringLiteral("arithmetic coding")),
            LangText(u"Run", u"FallbackPrecision", QStringLiteral("12-bit or lossless coding")),
            LangText(u"Run", u"FallbackColour", QStringLiteral("CMYK or YCCK colours")),
            LangText(u"Run", u"FallbackLarge",
                     QStringLiteral("text covering more than a third of the photo")),
        };
        QStringList why;
        for (int i = 0; i < kBlockFallbackKinds; ++i) {
            // Reasons that did not occur are left out: 1 for arithmetic coding and 2 for CMYK give
            // "arithmetic coding (1), CMYK or YCCK colours (2)", under a count of 3 photos.
            if (const int n = summary.fellBack[std::size_t(i)]; n > 0)
                why << QStringLiteral("%1 (%2)").arg(reasons[i]).arg(n);
        }
        lines << (count == 1 ? LangText(u"Run", u"FellBack1",
                                        QStringLiteral("%1 photo could not keep its quality and "
                                                       "was saved in full at quality 90: %2."))
                             : LangText(u"Run", u"FellBack",
                                        QStringLiteral("%1 photos could not keep their quality "
                                                       "and were saved in full at quality 90: "
                                                       "%2.")))
                     .arg(count)
                     .arg(why.join(QStringLiteral(", ")));
    }
    if (!summary.sidecarsLeftAlone.isEmpty()) {
        const qsizetype count = summary.sidecarsLeftAlone.size();
        QString text = (count == 1 ? LangText(u"Run", u"SidecarsLeft1",
                                              QStringLiteral("%1 sidecar file was left as it "
                                                             "was, as it could not be read or "
                                                             "written:"))
                                   : LangText(u"Run", u"SidecarsLeft",
                                              QStringLiteral("%1 sidecar files were left as they "
                                                             "were, as they could not be read or "
                                                             "written:")))
                           .arg(count);
        // Sidecars are named in full, however many there are, unlike the photos above, which
        // listed cuts at ten.
        for (const FilePath& path : summary.sidecarsLeftAlone)
            text += QLatin1Char('\n') + path.display();
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

int runSignCommand(const SignCommand& command, const SignCommandHooks& hooks) {
    // The font comes before anything on disk is touched, so a mistyped name is refused with no
    // side effect.
    const std::optional<QString> family = chooseFamily(command.family);
    if (!family) {
        hooks.say(QStringLiteral("no font family \"%1\" is installed").arg(command.family));
        return kBadArguments;
    }

    // One folder, or photo files; each with the date the window's list would show for it.
    const QLocale locale = QLocale::system();  // LC_TIME's formats
    SignJob job;
    // Only a path given alone may be a folder. Two folders, or a folder among photos, end in the
    // refusal below, as isFile is asked of each path there.
    if (command.paths.size() == 1 && isDirectory(command.paths.first())) {
        job.folder = command.paths.first().asFolder();
    } else {
        // The paths are gone through before the recovery below, which may rewrite photos, so a bad
        // argument ends the command with nothing changed.
        for (const FilePath& path : command.paths) {
            if (!isFile(path)) {
                hooks.say(QStringLiteral("%1 is no file: give one folder, or photo files")
                              .arg(path.display()));
                return kBadArguments;
            }
        }
    }

    // What a crash left is settled first, as the window does at its start: a photo torn by an
    // interrupted save is completed (or left, when changed since) before it could be signed
    // again, and stray temporary files go.
    const Recovered recovered = completePendingCopies();
    if (!recovered.completed.isEmpty())
        hooks.say(recoveredText(recovered.completed, true));
    if (!recovered.leftAsTheyWere.isEmpty())
        hooks.say(recoveredText(recovered.leftAsTheyWere, false));
    if (!recovered.keptAside.isEmpty())
        hooks.say(keptAsideText(recovered.keptAside));
    // A signed picture kept aside just now carries its stamp already.
    QList<FileKey> keptAside;
    for (const RecoveryFile& kept : recovered.keptAside) {
        struct stat st {};
        // Device and inode are what a listed entry carries too, so a kept file is recognised below
        // whatever path it was listed under. One that cannot be examined is not noted.
        if (::stat(encodeFileName(kept.file).constData(), &st) == 0)
            keptAside.append({st.st_dev, st.st_ino});
    }

    if (!job.folder.isEmpty()) {
        // The listing is told of a copies' folder only when this run writes to one. With another
        // output it gets an empty path, whatever outputFolder holds.
        const FolderListing listing = listPhotos(
            job.folder, ListingOptions{.subfolders = command.recursive,
                                       .copiesFolder = command.options.output == SignOutput::Folder
                                                           ? command.options.outputFolder
                                                           : FilePath()});
        job.unreadFolders = listing.unread;
        for (const FolderEntry& entry : listing.entries) {
            if (!isFile(job.folder.joined(entry.name)))
                continue;  // a folder named like a photo
            if (keptAside.contains(FileKey{entry.file.device, entry.file.inode}))
                continue;
            // This applies to the Suffix output alone; with the others, a name ending in the
            // suffix is listed like any other.
            if (command.options.output == SignOutput::Suffix &&
                isSuffixed(entry.name, command.options.suffix))
                continue;  // a signed copy already
            // names, listed and fileDates run side by side: place i in each is the same photo.
            // They are filled together, after the last continue, so that a skipped entry leaves no
            // gap in one of them.
            job.names << entry.name;
            job.listed << entry.file;
            job.fileDates << entry.lastWrite;
        }
        if (job.names.isEmpty()) {
            hooks.say(QStringLiteral("no JPEG photos in %1").arg(job.folder.display()));
            QList<FilePath> unread;
            // Unread folders are held relative to the job's folder and need joining to it before
            // they are shown.
            for (const FilePath& folder : job.unreadFolders)
                unread << job.folder.joined(folder);
            // A folder without photos counts as success only when all of it could be read. An
            // unread folder may hold photos that were not signed, so the command fails then.
            if (unread.isEmpty())
                return kSignedAll;
            hooks.say(unreadText(unread));
            return kRunFailed;
        }
    } else {
        for (const FilePath& path : command.paths) {
            // By the name's bytes, as the folder's listing reads it: Qt's own classes would not
            // find a name that is not UTF-8.
            const FolderEntry entry = fileEntry(path);
            // The name is the path as it was given, and job.folder stays empty. The three lists
            // are filled in step here as well.
            job.names << path;
            job.listed << entry.file;
            job.fileDates << entry.lastWrite;
        }
    }
    // The options go into the job before the checks below, which ask it where its copies would go.
    job.options = command.options;
    job.replaceCopies = command.overwrite;
    if (job.options.output == SignOutput::Folder) {
        // Two photos named alike in different folders would make one copy.
        QSet<FilePath> targets;
        for (int i = 0; i < job.names.size(); ++i) {
            // With a/1.jpg and b/1.jpg copied to out, both targets are out/1.jpg: the first goes
            // into targets, the second is found there, and the command ends before either is
            // copied.
            if (targets.contains(job.targetOf(i))) {
                hooks.say(QStringLiteral("two photos would be copied to %1: give photos of "
                                         "different names, or one folder")
                              .arg(job.targetOf(i).display()));
                return kBadArguments;
            }
            targets.insert(job.targetOf(i));
        }
    }
    // A copy that would take a photo's place is refused before anything else is asked: no
    // --overwrite lets it through.
    const QList<bool> all(job.names.size(), true);
    if (const std::optional<AppError> refused = job.refusedCopies(all)) {
        hooks.say(refused->message());
        return kRunFailed;
    }
    if (!job.replaceCopies) {
        // Looked at for the whole job before the first photo is signed, so one copy in the way
        // stops the command at its start and not halfway. Each such path is named, as --overwrite
        // would replace them all.
        if (const QList<FilePath> there = job.existingCopies(all); !there.isEmpty()) {
            QString text = QStringLiteral(
                "signed copies are there already; nothing was changed. "
                "Give --overwrite to replace them:");
            for (const FilePath& path : there)
                text += QLatin1Char('\n') + path.display();
            hooks.say(text);
            return kRunFailed;
        }
    }
    // Comes after the refusals, so a refused command does not get here. A folder that is not there
    // is passed over; its photos are left for the run to deal with.
    for (const FilePath& folder : job.folders()) {
        if (isDirectory(folder))
            removeStrayTemporaries(folder);
    }

    // The command has its own Text type, mapped here: whatever is not Own becomes the date.
    // ownText is handed over in both cases. family holds a value by now, as the command returned
    // above when it had none.
    const Stamp stamp{
        .text = command.text == SignCommand::Text::Own ? Stamp::Text::Own : Stamp::Text::Date,
        .ownText = command.ownText,
        .family = *family,
        .size = StampSize{command.size, command.sizeShare},
        .color = command.color,
        .placement = command.placement,
        .outline = command.options.outline,
        .preferDateTaken = command.options.dateTaken,
        .dateFormat = command.options.dateFormat,
        .locale = locale,
        .margin = command.options.margin,
    };

    // No window to keep step with: the run tells its progress from its own threads.
    const int total = int(job.names.size());
    // Each entry counts as checked, since the command line has no list in which to untick one.
    SignRun run(job, stamp, QList<bool>(total, true));
    // hooks.stop is a flag that is polled: before the run, as a photo starts and after a photo is
    // saved. A stop asked for in between is passed on at the next of these points.
    const auto stopIfAsked = [&] {
        if (hooks.stop && hooks.stop->load())
            run.stop();
    };
    // A direct connection calls the slot at once, on the thread that sends the signal. A queued
    // call would wait for this thread's event loop, which this function does not turn itself.
    QObject::connect(&run, &SignRun::photoStarted, &run, stopIfAsked, Qt::DirectConnection);
    QObject::connect(
        &run, &SignRun::photoSaved, &run,
        [&](const SignProgress& progress) {
            // Called on the thread that sent the signal, so the hook has to cope with a thread
            // other than the one that called runSignCommand.
            if (hooks.progress)
                hooks.progress(progress.saved, total, job.pathOf(progress.index));
            stopIfAsked();
        },
        Qt::DirectConnection);
    // Passes on a stop that was asked for during the recovery or the checks, before the first
    // photo is begun.
    stopIfAsked();
    const SignRun::Outcome out = run.runToEnd();
    // A failure returns at once, without the remarks on the summary below. The message is given
    // the path of the entry whose index the error carries.
    if (out.failure) {
        hooks.say(out.failure->withPath(job.pathOf(out.failure->index()).display()).message());
        return kRunFailed;
    }
    // The remarks come before the tests for a stop and for unread photos, so a run that was
    // stopped tells of the photos it got through as well. Each is made only when there is
    // something to tell.
    const SignSummary& summary = out.summary;
    if (summary.passedOver > 0)
        hooks.say(passedOverText(summary.passedOver));
    if (summary.copiesLeft > 0)
        hooks.say(copiesLeftText(summary.copiesLeft));
    if (summary.nothingToStamp > 0)
        hooks.say(nothingToStampText(summary.nothingToStamp));
    if (summary.shrunkToFit > 0)
        hooks.say(shrunkToFitText(summary.shrunkToFit));
    if (const QString lost = metadataLossText(summary); !lost.isEmpty())
        hooks.say(lost);
    // Tested before the unread photos: a stopped run returns kInterrupted even when some could not
    // be read, and does not list them.
    if (out.stopped) {
        hooks.say(QStringLiteral("Stopped: %1 of %2 photos signed.").arg(summary.saved).arg(total));
        return kInterrupted;
    }
    // A photo left unsigned must not look signed.
    if (!summary.unread.isEmpty()) {
        hooks.say(unreadText(summary.unread));
        return kRunFailed;
    }
    // Photos passed over, left as copies or without anything to stamp do not make the command
    // fail; they have been told of above.
    return kSignedAll;
}

}  // namespace tessoral
