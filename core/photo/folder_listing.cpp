#include "core/photo/folder_listing.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/copy_register.h"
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

// Deep enough for any shoot; deeper is a loop the checks below did not catch.
constexpr int kMaxDepth = 64;

// One listing's walk down the folders.
class Walk {
public:
    Walk(const ListingOptions& options, FolderListing& out) : options_(options), out_(out) {}

    // Adds the photos of the folder open as `dir` (taken over), their names after `prefix`; with
    // subfolders, goes on into those below it the same way: not into hidden ones, nor through
    // links, nor onto another file system, nor twice into one folder.
    void list(int dir, const QByteArray& prefix, int depth, bool inCopies) {
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(dir), ::closedir);
        if (!listing) {
            ::close(dir);
            unread(prefix);
            return;
        }
        QList<QByteArray> subfolders;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (!entry) {
                if (errno != 0)  // the folder could not be read to its end
                    unread(prefix);
                break;
            }
            const QByteArrayView native(entry->d_name);
            if (native == "." || native == "..")
                continue;
            if (below_ && !native.startsWith('.') &&
                (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
                subfolders << native.toByteArray();
            if (!isJpegName(decodeFileName(native)))
                continue;
            FolderEntry found = entryAt(::dirfd(listing.get()), entry->d_name,
                                        FilePath::fromNative(prefix + native.toByteArray()));
            if (!inCopies || !copies().isOurCopy(found.file))
                out_.entries.append(std::move(found));
        }
        if (!below_)
            return;
        for (const QByteArray& name : subfolders) {
            const int sub = ::openat(::dirfd(listing.get()), name.constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                // A link, or a file the folder's listing could not tell from a folder, is no
                // folder of the shoot; one that cannot be opened is.
                if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT)
                    unread(prefix + name + '/');
                continue;
            }
            struct stat st {};
            if (::fstat(sub, &st) != 0 || st.st_dev != *below_ ||
                visited_.contains(FileKey{st.st_dev, st.st_ino})) {
                ::close(sub);
                continue;
            }
            if (depth >= kMaxDepth) {
                ::close(sub);
                unread(prefix + name + '/');
                continue;
            }
            visited_ << FileKey{st.st_dev, st.st_ino};
            list(sub, prefix + name + '/', depth + 1,
                 inCopies || (copiesFolder_ && *copiesFolder_ == FileKey{st.st_dev, st.st_ino}));
        }
    }

    // Lists the folder open as `dir` (taken over).
    void start(int dir) {
        struct stat st {};
        if (options_.subfolders && ::fstat(dir, &st) == 0) {
            below_ = st.st_dev;
            visited_ << FileKey{st.st_dev, st.st_ino};
            if (!options_.copiesFolder.isEmpty() &&
                ::stat(options_.copiesFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                copiesFolder_ = FileKey{st.st_dev, st.st_ino};
        }
        list(dir, {}, 0, false);
    }

private:
    void unread(const QByteArray& folder) {
        if (!folder.isEmpty())
            out_.unread << FilePath::fromNative(folder);
    }

    // Read once, when a copies folder is found inside.
    const CopyRegister& copies() {
        if (!copies_)
            copies_ = CopyRegister::read();
        return *copies_;
    }

    const ListingOptions& options_;
    FolderListing& out_;
    std::optional<dev_t> below_;
    std::optional<FileKey> copiesFolder_;
    QList<FileKey> visited_;
    std::optional<CopyRegister> copies_;
};

}  // namespace

FolderListing listPhotos(const FilePath& folder, const ListingOptions& options) {
    FolderListing out;
    // Read by bytes: Qt's own listing would drop or garble a name that is not UTF-8.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return out;
    Walk(options, out).start(dir);
    QList<FolderEntry>& entries = out.entries;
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
    entries = std::move(sorted);
    std::sort(out.unread.begin(), out.unread.end());
    return out;
}

QList<FolderEntry> listJpegEntries(const FilePath& folder, bool subfolders) {
    return listPhotos(folder, ListingOptions{.subfolders = subfolders, .copiesFolder = {}}).entries;
}

QString listDateText(const QDateTime& lastWrite, const QLocale& locale) {
    if (!lastWrite.isValid())
        return {};
    return locale.toString(lastWrite.toLocalTime().date(), QLocale::ShortFormat);
}

}  // namespace tessoral
