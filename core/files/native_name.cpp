/*
 * Converts file names between raw bytes and QString text so that decodeFileName followed by
 * encodeFileName gives back the same bytes. FilePath stores the bytes and goes through those two
 * functions only when text is asked for or given. findFileByDecodedPath starts from text whose odd
 * bytes may already be lost, so it walks down from the root and matches folder entries by their
 * lossy look. The file checks and makeFolders pass the stored bytes straight to the system.
 * Nothing is kept between calls.
 */
#include "core/files/native_name.h"

#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace tessoral {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
// Bytes below 0x80 are valid UTF-8 by themselves, so only 0x80 to 0xFF are ever escaped: 0xE9
// becomes 0xDC00 + 0xE9 = U+DCE9.
constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

bool isEscape(QChar c) {
    return c.unicode() >= kFirstEscape && c.unicode() <= kLastEscape;
}

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0.
int sequenceLength(const uchar* p, qsizetype left, char32_t& code) {
    // Needs at least one byte at `p`; `code` means something only when the result is not 0.
    const uchar lead = p[0];
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the name
    // gives 0 and is not read past.
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // `min` refuses overlong forms: C0 AF would give 0x2F, a '/'. Surrogates must fail too: ED B2
    // 80 would decode to U+DC80, which encodes back as the single byte 80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8(QByteArray& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The one entry of `folder` whose name Qt would show as `shown`.
QString findEntry(const QString& folder, const QString& shown) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(encodeFileName(folder).constData()),
                                                  ::closedir);
    if (!dir)
        return {};
    QString found;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Both sides have been through Qt's lossy decoding, so the bytes "caf\xE9" match a `shown`
        // of "caf" and U+FFFD.
        if (QString::fromUtf8(entry->d_name) != shown)
            continue;
        if (!found.isEmpty())
            return {};  // two names look the same: neither can be told apart
        // Returned in the escaped form, from which encodeFileName can restore the entry's real
        // bytes.
        found = decodeFileName(entry->d_name);
    }
    return found;
}

bool statOf(const QString& path, struct stat& st) {
    return ::stat(encodeFileName(path).constData(), &st) == 0;
}

bool statOf(const FilePath& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

QString decodeFileName(QByteArrayView native) {
    QString out;
    // Enough for any name: a sequence never yields more UTF-16 units than it has bytes, four bytes
    // giving two.
    out.reserve(native.size());
    const auto* p = reinterpret_cast<const uchar*>(native.data());
    const qsizetype size = native.size();
    for (qsizetype i = 0; i < size;) {
        char32_t code = 0;
        if (const int length = sequenceLength(p + i, size - i, code)) {
            if (code < 0x10000) {
                out += QChar(char16_t(code));
            } else {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            }
            i += length;
        } else {
            // Only one byte is consumed, so decoding picks up again at the very next one: in 61 E9
            // 62 the E9 is escaped and the 62 is still read as 'b'.
            out += QChar(char16_t(kEscapeBase + p[i]));
            ++i;
        }
    }
    return out;
}

QByteArray encodeFileName(QStringView name) {
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (isEscape(c)) {
            // Undoes the escape: U+DCE9 - 0xDC00 is the byte 0xE9 again.
            out += char(c.unicode() - kEscapeBase);
        } else if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            appendUtf8(out, QChar::surrogateToUcs4(c, name[i + 1]));
            // The low half is skipped because it may lie in the escape range: U+1F480 is D83D
            // DC80, and its DC80 must not be written as a byte.
            ++i;
        } else if (c.isSurrogate()) {
            // A surrogate that is neither paired nor an escape stands for no byte, so it is
            // written as U+FFFD.
            appendUtf8(out, QChar::ReplacementCharacter);
        } else {
            appendUtf8(out, c.unicode());
        }
    }
    return out;
}

QString displayFileName(QStringView name) {
    QString out = name.toString();
    for (QChar& c : out) {
        if (isEscape(c))
            c = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

FilePath FilePath::fromNative(QByteArray native) {
    return FilePath(std::move(native));
}

FilePath FilePath::fromEscaped(QStringView escaped) {
    return FilePath(encodeFileName(escaped));
}

QString FilePath::display() const {
    return displayFileName(decodeFileName(native_));
}

QString FilePath::escaped() const {
    return decodeFileName(native_);
}

FilePath FilePath::fileName() const {
    // With no '/' the index is -1, so the copy starts at 0 and takes the whole path. "/a/b.jpg"
    // gives "b.jpg", and a path ending in '/' gives an empty name.
    return FilePath(native_.mid(native_.lastIndexOf('/') + 1));
}

FilePath FilePath::folder() const {
    return FilePath(native_.left(native_.lastIndexOf('/') + 1));
}

FilePath FilePath::asFolder() const {
    return endsWithSlash() ? *this : FilePath(native_ + '/');
}

FilePath FilePath::joined(const FilePath& name) const {
    if (native_.isEmpty())
        return name;
    if (native_.endsWith('/'))
        return FilePath(native_ + name.native_);
    return FilePath(native_ + '/' + name.native_);
}

FilePath findFileByDecodedPath(const QString& path) {
    struct stat st {};
    // A path that opens as given needs no search; this also accepts the escaped form.
    if (statOf(path, st))
        return FilePath::fromEscaped(path);
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    QString real;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString next = real + QLatin1Char('/') + part;
        // A folder is listed only for a part that does not exist as spelled, so an exact name wins
        // over a lookalike.
        if (statOf(next, st)) {
            real = next;
            continue;
        }
        const QString entry = findEntry(real.isEmpty() ? QStringLiteral("/") : real, part);
        if (entry.isEmpty())
            return {};
        real += QLatin1Char('/') + entry;
    }
    // The split dropped the empty last part, and with it the closing '/'.
    if (path.endsWith(QLatin1Char('/')))
        real += QLatin1Char('/');
    return FilePath::fromEscaped(real);
}

QUrl fileUrl(const FilePath& path) {
    const QString text = QString::fromUtf8(path.native());
    // Text that does not encode back to the same bytes has lost some, so the URL is then built
    // from the bytes: E9 becomes %E9, while each '/' stays.
    if (text.toUtf8() == path.native())
        return QUrl::fromLocalFile(text);
    return QUrl::fromEncoded("file://" + path.native().toPercentEncoding("/"));
}

bool isFile(const FilePath& path) {
    struct stat st {};
    return statOf(path, st) && S_ISREG(st.st_mode);
}

bool isDirectory(const FilePath& path) {
    struct stat st {};
    return statOf(path, st) && S_ISDIR(st.st_mode);
}

int makeFolders(const FilePath& path) {
    const QByteArray& native = path.native();
    // Starts at 1 to pass over a leading '/'. "/a/b" makes "/a", then "/a/b"; "/a/b/" makes the
    // same two and stops at its closing '/'.
    for (qsizetype end = native.indexOf('/', 1);; end = native.indexOf('/', end + 1)) {
        const QByteArray part = end < 0 ? native : native.left(end);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (end < 0 || end == native.size() - 1)
            break;
    }
    // EEXIST is also what mkdir gives when a plain file has the name, so the end result is
    // checked. An empty path makes nothing and ends here as ENOTDIR.
    return isDirectory(path) ? 0 : ENOTDIR;
}

}  // namespace tessoral
