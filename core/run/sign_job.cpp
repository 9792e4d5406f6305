#include "core/run/sign_job.h"

#include <QHash>
#include <QSet>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/app_state.h"
#include "core/files/file_errors.h"

namespace tessoral {

int firstChecked(const QList<bool>& checked) {
    const qsizetype first = checked.indexOf(true);
    return int(first < 0 ? checked.size() : first);
}

SignJob::CopyPlace SignJob::copyPlaceOf(int index) const {
    const FilePath& name = names.value(index);
    // Photos named one by one each go straight into the folder, or beside themselves; those of a
    // folder keep their path inside it.
    const FilePath inside = folder.isEmpty() ? name.fileName() : name;
    const FilePath from = folder.isEmpty() ? name.folder() : folder;
    const FilePath here = FilePath::fromNative("./");
    switch (options.output) {
        case SignOutput::Folder:
            return {options.outputFolder.asFolder(), inside};
        case SignOutput::Suffix:
        case SignOutput::Replace:
            break;
    }
    return {from.isEmpty() ? here : from, withSuffix(inside, options.suffix)};
}

FilePath SignJob::targetOf(int index) const {
    if (!makesCopies())
        return pathOf(index);
    const CopyPlace place = copyPlaceOf(index);
    // As the photos are named: "./" only where the photo's own name has it.
    return options.output == SignOutput::Suffix ? withSuffix(pathOf(index), options.suffix)
                                                : place.root.joined(place.relative);
}

bool SignJob::isCopy(int index) const {
    return options.output == SignOutput::Suffix && isSuffixed(names.value(index), options.suffix);
}

QList<FilePath> SignJob::folders() const {
    QList<FilePath> out;
    const auto add = [&](const FilePath& path) {
        const FilePath folder = path.folder();
        const FilePath in = folder.isEmpty() ? FilePath::fromNative(".") : folder;
        if (!out.contains(in))
            out << in;
    };
    for (int i = 0; i < names.size(); ++i) {
        add(pathOf(i));
        if (options.output == SignOutput::Folder)
            add(targetOf(i));
    }
    return out;
}

namespace {

// The folder and the name a copy's place comes to, found without following a link below the
// copies' folder; nothing when that folder is not there (yet), or a link is in the way.
struct CopySpot {
    FileDescriptor folder;
    FileKey folderKey;
    QByteArray name;
};

std::optional<CopySpot> findCopySpot(const SignJob::CopyPlace& place) {
    const FileDescriptor root(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return std::nullopt;
    CopySpot spot{openFolderBelow(root.get(), place.relative.folder(), false),
                  {},
                  place.relative.fileName().native()};
    struct stat st {};
    if (spot.folder.get() < 0 || ::fstat(spot.folder.get(), &st) != 0)
        return std::nullopt;
    spot.folderKey = {st.st_dev, st.st_ino};
    return spot;
}

std::optional<FileKey> folderKeyOf(const FilePath& path) {
    struct stat st {};
    const FilePath folder = path.folder();
    if (::stat(folder.isEmpty() ? "." : folder.c_str(), &st) != 0)
        return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<AppError> SignJob::refusedCopies(const QList<bool>& checked) const {
    if (!makesCopies())
        return std::nullopt;
    // The job's photos by their folder and name, and by their file: on a file system that folds
    // letter case, or through a hard link, another name may reach a photo.
    QHash<FilePath, std::optional<FileKey>> folderKeys;
    QHash<std::pair<FileKey, QByteArray>, int> byPlace;
    QHash<FileKey, int> byFile;
    for (int i = 0; i < names.size(); ++i) {
        if (isCopy(i))
            continue;  // a copy by its name, never signed: not a photo of the run
        const FilePath path = pathOf(i);
        const FilePath in = path.folder();
        if (!folderKeys.contains(in))
            folderKeys.insert(in, folderKeyOf(path));
        if (const std::optional<FileKey> key = folderKeys.value(in))
            byPlace.insert({*key, path.fileName().native()}, i);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            byFile.insert({st.st_dev, st.st_ino}, i);
    }
    for (int i = 0; i < names.size(); ++i) {
        if (!checked.value(i) || isCopy(i))
            continue;
        const std::optional<CopySpot> spot = findCopySpot(copyPlaceOf(i));
        if (!spot)
            continue;  // made when the run begins; a link in the way fails it then
        int photo = byPlace.value({spot->folderKey, spot->name}, -1);
        struct stat st {};
        if (photo < 0 &&
            ::fstatat(spot->folder.get(), spot->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            photo = byFile.value({st.st_dev, st.st_ino}, -1);
        if (photo < 0)
            continue;
        const AppError::Parts why{
            .outcome = LangText(u"Run", u"NothingChanged", QStringLiteral("Nothing was changed.")),
            .advice =
                errorText(u"ChooseOtherFolder", "Choose another folder for the copies in Options."),
        };
        if (options.output == SignOutput::Folder &&
            folderKeyOf(pathOf(i)) == std::optional(spot->folderKey)) {
            AppError::Parts parts = why;
            parts.what = errorText(u"CopiesInOwnFolder",
                                   "Signed copies cannot go into the folder the photos are in: "
                                   "they would replace them.");
            parts.path = targetOf(i).folder().display();
            return AppError(std::move(parts));
        }
        AppError::Parts parts = why;
        parts.what = errorText(u"CopyOverPhoto",
                               "The signed copy of %1 would replace %2, another photo of this "
                               "run.")
                         .arg(pathOf(i).display(), pathOf(photo).display());
        parts.path = targetOf(i).display();
        if (options.output == SignOutput::Folder && !folder.isEmpty())
            parts.advice = errorText(u"ChooseFolderOutside",
                                     "Choose a folder for the copies outside the photos' folder, "
                                     "or sign without Subfolders.");
        return AppError(std::move(parts));
    }
    return std::nullopt;
}

QList<FilePath> SignJob::existingCopies(const QList<bool>& checked, int limit) const {
    QList<FilePath> out;
    if (!makesCopies())
        return out;
    for (int i = 0; i < names.size() && out.size() < limit; ++i) {
        if (!checked.value(i) || isCopy(i))
            continue;
        const std::optional<CopySpot> spot = findCopySpot(copyPlaceOf(i));
        struct stat st {};
        // A folder, a pipe or a device there is no copy: the photo fails in its own words.
        if (spot &&
            ::fstatat(spot->folder.get(), spot->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            out << targetOf(i);
    }
    return out;
}

}  // namespace tessoral
