#include "core/photo/folder_listing.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/files/native_name.h"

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

QList<FolderEntry> listJpegEntries(const FilePath& folder) {
    QList<FolderEntry> entries;
    // Read by bytes: Qt's own listing would drop or garble a name that is not UTF-8.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArrayView native(entry->d_name);
        if (native == "." || native == "..")
            continue;
        const QString name = decodeFileName(native);
        if (!isJpegName(name))
            continue;
        entries.append(
            entryAt(::dirfd(dir.get()), entry->d_name, FilePath::fromNative(native.toByteArray())));
    }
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
