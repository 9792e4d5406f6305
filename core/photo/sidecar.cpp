#include "core/photo/sidecar.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <QByteArray>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/files/temp_file.h"
#include "core/photo/exif_orientation.h"
#include "core/photo/xmp_packet.h"

namespace tessoral {

namespace {

// More than any sidecar holds; a larger file is no sidecar of ours to read.
constexpr qint64 kMaxSidecarSize = 16 * 1024 * 1024;

const QLatin1String kExtensions[] = {QLatin1String(".xmp"), QLatin1String(".XMP")};

// Whether a file in `folder` is named `base` with an extension, other than `photo` and its
// sidecars.
bool othersNamed(const FilePath& folder, const QByteArray& base, const QByteArray& photo) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(
        ::opendir(folder.isEmpty() ? "." : folder.c_str()), ::closedir);
    if (!dir)
        return true;  // unknown: the sidecar is not taken as the photo's
    const QByteArray prefix = base + '.';
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArrayView name(entry->d_name);
        if (!name.startsWith(prefix) || name == photo)
            continue;
        if (std::none_of(std::begin(kExtensions), std::end(kExtensions), [&](QLatin1String e) {
                return name == base + e.data() || name == photo + e.data();
            }))
            return true;
    }
    return false;
}

struct SidecarFile {
    QByteArray text;
    FileIdentity identity;
};

std::optional<SidecarFile> readSidecar(const FilePath& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    SidecarFile file{{}, FileIdentity::ofStat(st)};
    if (!readAll(fd.get(), file.text, kMaxSidecarSize + 1) || file.text.size() > kMaxSidecarSize)
        return std::nullopt;
    return file;
}

// The sidecar's orientation once the pixels were turned upright from `turnedFrom`; nothing to
// set when it has none, or none that is an orientation.
std::optional<QByteArray> orientationAfter(const XmpPacket& packet, int turnedFrom) {
    const std::optional<QByteArray> value = packet.value({xmpns::kTiff, "Orientation"});
    bool number = false;
    const int orientation = value ? value->trimmed().toInt(&number) : 0;
    if (!number || orientation < 1 || orientation > 8)
        return std::nullopt;
    return QByteArray::number(orientationAfterTurn(orientation, turnedFrom));
}

}  // namespace

QList<FilePath> sidecarsOf(const FilePath& path) {
    const FilePath folder = path.folder();
    const QByteArray photo = path.fileName().native();
    QList<FilePath> found;
    for (const QLatin1String extension : kExtensions) {
        const FilePath sidecar = FilePath::fromNative(path.native() + extension.data());
        if (isFile(sidecar))
            found << sidecar;
    }
    const qsizetype dot = photo.lastIndexOf('.');
    if (dot <= 0)
        return found;
    const QByteArray base = photo.left(dot);
    std::optional<bool> others;  // asked once, when there is a NAME.xmp
    for (const QLatin1String extension : kExtensions) {
        const FilePath sidecar = folder.joined(FilePath::fromNative(base + extension.data()));
        if (!isFile(sidecar))
            continue;
        if (!others)
            others = othersNamed(folder, base, photo);
        if (!*others)
            found << sidecar;
    }
    return found;
}

SidecarUpdate updateSidecars(const FilePath& path, const SidecarEdit& edit, bool keepFileDate,
                             bool keepInTrash) {
    SidecarUpdate update;
    // A sidecar speaks of the photo, not of one stream of it: its size and thumbnail stay.
    const XmpEdit locationEdit = xmpEditFor(MetadataEdit{{}, false, edit.removeLocation}, false);
    for (const FilePath& sidecar : sidecarsOf(path)) {
        const std::optional<SidecarFile> file = readSidecar(sidecar);
        const std::optional<XmpPacket> packet = file ? XmpPacket::parse(file->text) : std::nullopt;
        if (!packet) {
            update.leftAlone << sidecar;
            continue;
        }
        XmpEdit xmpEdit = locationEdit;
        if (const std::optional<QByteArray> orientation =
                edit.turnedFrom != 1 ? orientationAfter(*packet, edit.turnedFrom) : std::nullopt)
            xmpEdit.set.push_back({{xmpns::kTiff, "Orientation"}, *orientation});
        const QByteArray changed = packet->edited(xmpEdit);
        if (changed == file->text)
            continue;
        try {
            replaceFileContents(
                sidecar, changed, file->identity,
                keepFileDate ? std::optional(file->identity.modified) : std::nullopt, keepInTrash);
            ++update.updated;
        } catch (const AppError&) {
            update.leftAlone << sidecar;
        }
    }
    return update;
}

}  // namespace tessoral
