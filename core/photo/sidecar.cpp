#include "core/photo/sidecar.h"

#include <memory>
#include <optional>

#include <QByteArray>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/photo/xmp_packet.h"

namespace tessoral {

namespace {

// More than any sidecar holds; a larger file is no sidecar of ours to read.
constexpr qint64 kMaxSidecarSize = 16 * 1024 * 1024;

const QByteArray kExtensions[] = {".xmp", ".XMP"};

bool isRegularFile(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a file in `folder` other than `photo` and the sidecars is named `base` with an
// extension.
bool othersNamed(const QByteArray& folder, const QByteArray& base, const QByteArray& photo) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(
        ::opendir(folder.isEmpty() ? "." : folder.constData()), ::closedir);
    if (!dir)
        return true;  // unknown: the sidecar is not taken as the photo's
    const QByteArray prefix = base + '.';
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArrayView name(entry->d_name);
        if (!name.startsWith(prefix) || name == photo)
            continue;
        bool sidecar = false;
        for (const QByteArray& extension : kExtensions)
            sidecar = sidecar || name == base + extension || name == photo + extension;
        if (!sidecar)
            return true;
    }
    return false;
}

struct SidecarFile {
    QByteArray text;
    FileIdentity identity;
};

std::optional<SidecarFile> readSidecar(const QString& path) {
    const FileDescriptor fd(
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    SidecarFile file;
    file.identity = FileIdentity::ofDescriptor(fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSidecarSize)
        return std::nullopt;
    file.text.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < file.text.size()) {
        const ssize_t got =
            ::read(fd.get(), file.text.data() + done, size_t(file.text.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return file;
}

}  // namespace

QStringList sidecarsOf(const QString& path) {
    const QByteArray native = encodeFileName(path);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = native.left(slash + 1);
    const QByteArray photo = native.mid(slash + 1);
    QStringList found;
    for (const QByteArray& extension : kExtensions) {
        if (isRegularFile(folder + photo + extension))
            found << decodeFileName(folder + photo + extension);
    }
    const qsizetype dot = photo.lastIndexOf('.');
    if (dot <= 0)
        return found;
    const QByteArray base = photo.left(dot);
    bool others = false;
    bool asked = false;
    for (const QByteArray& extension : kExtensions) {
        if (!isRegularFile(folder + base + extension))
            continue;
        if (!asked)
            others = othersNamed(folder, base, photo);
        asked = true;
        if (!others)
            found << decodeFileName(folder + base + extension);
    }
    return found;
}

SidecarUpdate updateSidecars(const QString& path, const MetadataEdit& edit, bool keepFileDate,
                             bool keepInTrash) {
    SidecarUpdate update;
    // A sidecar speaks of the photo, not of one stream of it: its size and thumbnail stay.
    const XmpEdit xmpEdit = xmpEditFor(edit, false);
    for (const QString& sidecar : sidecarsOf(path)) {
        const std::optional<SidecarFile> file = readSidecar(sidecar);
        const std::optional<XmpPacket> packet = file ? XmpPacket::parse(file->text) : std::nullopt;
        if (!packet) {
            update.leftAlone << sidecar;
            continue;
        }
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
