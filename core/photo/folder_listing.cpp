#include "core/photo/folder_listing.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/native_name.h"
#include "core/files/temp_file.h"

namespace tessoral {

bool isJpegName(QStringView name) {
    return name.endsWith(u".jpg", Qt::CaseInsensitive) ||
           name.endsWith(u".jpeg", Qt::CaseInsensitive);
}

namespace {

// The entry for `native` in the folder open as `dir`; a link gives its target's date.
FolderEntry entryAt(int dir, const char* native, const FilePath& name) {
    FolderEntry entry{name, {}, {}};
    struct stat st {};
    if (::fstatat(dir, native, &st, 0) == 0) {
        entry.lastWrite = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec)
                              .addMSecs(st.st_mtim.tv_nsec / 1'000'000);
        entry.file = FileIdentity::ofStat(st);
    }
    return entry;
}

}  // namespace

FolderEntry fileEntry(const FilePath& path) {
    return entryAt(AT_FDCWD, path.c_str(), path);
}

namespace {

// Adds the photos of the folder open as `dir` to `entries`, their names after `prefix`; with
// `below`, goes on into its subfolders the same way: not into hidden ones, nor through links,
// nor onto another file system, nor twice into one folder.
void listFolder(int dir, const QByteArray& prefix, QList<FolderEntry>& entries,
                const std::optional<dev_t>& below, QList<FileKey>& visited, int depth) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(dir), ::closedir);
    if (!listing) {
        ::close(dir);
        return;
    }
    QList<QByteArray> subfolders;
    while (const dirent* entry = ::readdir(listing.get())) {
        const QByteArrayView native(entry->d_name);
        if (native == "." || native == "..")
            continue;
        if (below && !native.startsWith('.') &&
            (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            subfolders << native.toByteArray();
        if (!isJpegName(decodeFileName(native)))
            continue;
        entries.append(entryAt(::dirfd(listing.get()), entry->d_name,
                               FilePath::fromNative(prefix + native.toByteArray())));
    }
    // Deep enough for any shoot; deeper is a loop the checks below did not catch.
    constexpr int kMaxDepth = 64;
    if (!below || depth >= kMaxDepth)
        return;
    for (const QByteArray& name : subfolders) {
        const int sub = ::openat(::dirfd(listing.get()), name.constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;  // a link, a file, or not ours to read
        struct stat st {};
        if (::fstat(sub, &st) != 0 || st.st_dev != *below ||
            visited.contains(FileKey{st.st_dev, st.st_ino})) {
            ::close(sub);
            continue;
        }
        visited << FileKey{st.st_dev, st.st_ino};
        listFolder(sub, prefix + name + '/', entries, below, visited, depth + 1);
    }
}

}  // namespace

QList<FolderEntry> listJpegEntries(const FilePath& folder, bool subfolders) {
    QList<FolderEntry> entries;
    // Read by bytes: Qt's own listing would drop or garble a name that is not UTF-8.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return entries;
    struct stat st {};
    std::optional<dev_t> below;
    QList<FileKey> visited;
    if (subfolders && ::fstat(dir, &st) == 0) {
        below = st.st_dev;
        visited << FileKey{st.st_dev, st.st_ino};
    }
    listFolder(dir, {}, entries, below, visited, 0);
    // Each name upper-cased once, not at every comparison: folders hold thousands of photos.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i)
        keys.emplace_back(entries[i].name.escaped().toUpper(), i);
    std::sort(keys.begin(), keys.end());
    QList<FolderEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys)
        sorted.append(std::move(entries[key.second]));
    return sorted;
}

QString listDateText(const QDateTime& lastWrite, const QLocale& locale) {
    if (!lastWrite.isValid())
        return {};
    return locale.toString(lastWrite.toLocalTime().date(), QLocale::ShortFormat);
}

}  // namespace tessoral
