#include "core/run/sign_command.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>

#include "core/files/native_name.h"
#include "core/photo/folder_listing.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/command_line.h"
#include "core/run/sign_run.h"
#include "core/stamp/font_list.h"
#include "core/stamp/signature_date.h"
#include "core/stamp/signature_layout.h"
#include "core/stamp/signature_painter.h"
#include "core/stamp/stamped_image.h"

namespace tessoral {

namespace {

// The face asked for, as the window's list names it; the window's first choice when none is.
std::optional<QString> chooseFamily(const QString& asked) {
    const QStringList families = sortedFontFamilies(QFontDatabase::families());
    if (asked.isEmpty()) {
        const QString substitute = QFontInfo(QFont(QStringLiteral("Arial"))).family();
        const int index = defaultFontIndex(families, substitute);
        return families.value(index);
    }
    for (const QString& family : families) {
        if (family.compare(asked, Qt::CaseInsensitive) == 0)
            return family;
    }
    return std::nullopt;
}

}  // namespace

int runSignCommand(const SignCommand& command, const SignCommandHooks& hooks) {
    const std::optional<QString> family = chooseFamily(command.family);
    if (!family) {
        hooks.say(QStringLiteral("no font family \"%1\" is installed").arg(command.family));
        return kBadArguments;
    }

    // One folder, or photo files; each with the date the window's list would show for it.
    const QLocale locale = QLocale::system();  // LC_TIME's formats
    SignJob job;
    QStringList fileDates;
    if (command.paths.size() == 1 && isDirectory(command.paths.first())) {
        job.folder = command.paths.first();
        if (!job.folder.endsWith(QLatin1Char('/')))
            job.folder += QLatin1Char('/');
        for (const FolderEntry& entry : listJpegEntries(job.folder)) {
            if (!isFile(job.folder + entry.name))
                continue;  // a folder named like a photo
            job.names << entry.name;
            fileDates << listDateText(entry.lastWrite, locale);
        }
        if (job.names.isEmpty()) {
            hooks.say(QStringLiteral("no JPEG photos in %1").arg(displayFileName(job.folder)));
            return kSignedAll;
        }
    } else {
        for (const QString& path : command.paths) {
            if (!isFile(path)) {
                hooks.say(QStringLiteral("%1 is no file: give one folder, or photo files")
                              .arg(displayFileName(path)));
                return kBadArguments;
            }
            job.names << path;
            fileDates << listDateText(QFileInfo(path).lastModified(), locale);
        }
    }
    job.options = command.options;

    const int total = int(job.names.size());
    JpegCodec codec;
    QImage workBitmap;
    StampedImage stamped;
    int saved = 0;
    bool stopped = false;
    const auto stopAsked = [&] { return hooks.stop && hooks.stop->load(); };
    const auto isChecked = [&](int) {
        stopped = stopped || stopAsked();
        return !stopped;
    };
    try {
        runSign(job, codec, workBitmap,
                SignSteps{
                    .isChecked = isChecked,
                    .yield = [] {},
                    .stamp =
                        [&](int i) {
                            const QString text =
                                command.text == SignCommand::Text::Own
                                    ? command.ownText
                                    : signatureDate(fileDates[i], codec.loaded().dateTaken,
                                                    command.options.dateTaken, locale);
                            const int size =
                                command.sizeShare
                                    ? relativeCellHeight(workBitmap.size(), *command.sizeShare)
                                    : command.size;
                            stamped.reset(workBitmap);
                            const QPoint at = layoutSignature(workBitmap.size(), size,
                                                              measureText(referenceFont(), text),
                                                              command.placement)
                                                  .topLeft;
                            drawSignature(stamped, text, at,
                                          SignatureStyle{*family, size, command.color,
                                                         command.options.outline});
                        },
                    .stamped = [&]() -> const StampedImage& { return stamped; },
                    .progress =
                        [&](const SignProgress& progress) {
                            saved = progress.saved;
                            if (hooks.progress)
                                hooks.progress(saved, total, job.pathOf(progress.index));
                        },
                    .checkedAhead = [&](int) { return !stopAsked(); },
                });
    } catch (const SignRunError& failure) {
        hooks.say(failure.withPath(displayFileName(job.pathOf(failure.index()))).message());
        return kRunFailed;
    }
    if (stopped) {
        hooks.say(QStringLiteral("Stopped: %1 of %2 photos signed.").arg(saved).arg(total));
        return kInterrupted;
    }
    return kSignedAll;
}

}  // namespace tessoral
