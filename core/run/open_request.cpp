/*
 * Works out which folder, and which photos in it, a set of paths asks the window to open. The
 * first path settles the folder, and absolutePath() brings the others to the same form so that
 * their folders can be compared.
 */
#include "core/run/open_request.h"

namespace tessoral {

FilePath absolutePath(const FilePath& path, const FilePath& workingFolder) {
    const QByteArray whole = path.native().startsWith('/')
                                 ? path.native()
                                 : workingFolder.native() + '/' + path.native();
    QList<QByteArray> parts;
    for (const QByteArray& part : whole.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // "../c" from /a/b becomes /a/c. At the root there is nothing to remove, so "/../c"
        // becomes /c.
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return FilePath::fromNative('/' + parts.join('/'));
}

std::optional<OpenRequest> openRequestFor(const QList<FilePath>& paths,
                                          const FilePath& workingFolder) {
    if (paths.isEmpty())
        return std::nullopt;
    const FilePath first = absolutePath(paths.first(), workingFolder);
    // A folder in first place settles the request; the remaining paths are not looked at.
    if (isDirectory(first))
        return OpenRequest{first.asFolder(), {}};

    OpenRequest request{first.folder(), {}};
    for (const FilePath& given : paths) {
        const FilePath path = absolutePath(given, workingFolder);
        if (path.folder() == request.folder && !isDirectory(path) &&
            !request.photos.contains(path.fileName()))
            request.photos.append(path.fileName());
    }
    return request;
}

}  // namespace tessoral
