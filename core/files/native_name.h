#pragma once

#include <cstddef>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QUrl>

// File names as the system keeps them: any bytes but '/' and NUL. Most are UTF-8; those copied
// from old memory cards or archives are often Latin-1. A name's bytes that are not UTF-8 ride in
// a QString as lone surrogates U+DC80..U+DCFF, one a byte, so that every name read from a folder
// opens again by exactly its own bytes. Qt's own file classes would replace such bytes: along the
// photo's road a path is a FilePath, its bytes, and only text meant for the user or a store is a
// QString.
namespace tessoral {

// A file's path by its real bytes, from the folder listing to the save: what the system calls
// take. It never turns into a QString by itself: display() is what the user reads, escaped() the
// form with lone surrogates for what must carry it as text (a settings value, say); neither is
// ever handed to QFile, QFileInfo, QDir or QUrl.
class FilePath {
public:
    FilePath() = default;
    static FilePath fromNative(QByteArray native);
    // From the form decodeFileName gives, as names come back from the window or a test.
    static FilePath fromEscaped(QStringView escaped);

    const QByteArray& native() const { return native_; }
    // NUL-terminated, for the system calls.
    const char* c_str() const { return native_.constData(); }
    QString display() const;
    QString escaped() const;
    bool isEmpty() const { return native_.isEmpty(); }

    // The last part, after the last '/'; the whole path when it has none.
    FilePath fileName() const;
    // The folder part, up to and with the last '/'; empty when there is none.
    FilePath folder() const;
    // `name` inside this folder: a '/' between the two unless this ends in one already; `name`
    // alone when this is empty.
    FilePath joined(const FilePath& name) const;
    bool endsWithSlash() const { return native_.endsWith('/'); }
    // This path as a folder, ending in '/', as a folder's entries are joined to it.
    FilePath asFolder() const;

    friend bool operator==(const FilePath& a, const FilePath& b) { return a.native_ == b.native_; }
    friend bool operator!=(const FilePath& a, const FilePath& b) { return a.native_ != b.native_; }
    friend bool operator<(const FilePath& a, const FilePath& b) { return a.native_ < b.native_; }

private:
    explicit FilePath(QByteArray native) : native_(std::move(native)) {}

    QByteArray native_;
};

inline size_t qHash(const FilePath& path, size_t seed = 0) {
    return qHash(path.native(), seed);
}

QString decodeFileName(QByteArrayView native);
QByteArray encodeFileName(QStringView name);
// The name as the user reads it: each byte that is not UTF-8 shown as U+FFFD.
QString displayFileName(QStringView name);

// The real path behind a path that came through Qt's own decoding of names (a file dialog's
// answer, say), where bytes that are not UTF-8 became U+FFFD: each folder along the way is
// searched for the one entry that decodes to the same text. Empty when none, or more than one,
// does.
FilePath findFileByDecodedPath(const QString& path);

// A file: URL that names the file by its real bytes.
QUrl fileUrl(const FilePath& path);

// stat(2) by the name's bytes, following links.
bool isFile(const FilePath& path);
bool isDirectory(const FilePath& path);
// Makes the folder `path` and those on the way to it that are not there yet, as mkdir -p does,
// with the mode the umask leaves. 0, or the errno of the step that failed.
int makeFolders(const FilePath& path);

}  // namespace tessoral
