/*
 * Keeps settings as registry-style values in one text file and gives typed access to single
 * values. Parsing turns bytes into text, text into physical lines and those into classified lines;
 * the key list used for lookups is derived from the classified lines, and serialising joins them
 * again, so untouched lines survive a write exactly. Nothing is cached: a read loads and parses
 * the file anew, and a write does its reading, changing and replacing under a lock on the store's
 * folder. The free functions at the end turn failed reads into empty or zero results and ignore
 * failed writes.
 */
#include "core/settings/settings_store.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <fcntl.h>

#include "core/files/atomic_file.h"
#include "core/files/temp_file.h"
#include "core/files/user_folders.h"

namespace tessoral {

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");

// Key and value names compare without regard to case, as registry names do, so lookups go through
// here and not through ==.
bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---- parsing ---------------------------------------------------------------------------------

QByteArray encodeUtf16Le(const QString& text) {
    // Without the WriteBom flag the encoder adds no mark. decodeText relies on that when it
    // compares with the bytes after the mark, and serializeRegDocument puts the mark in front
    // itself.
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::Stateless);
    return encoder(text);
}

struct DecodedText {
    QString text;
    bool utf16 = false;
    bool bom = false;
};

std::optional<DecodedText> decodeText(const QByteArray& bytes) {
    DecodedText out;
    QByteArrayView body(bytes);
    if (body.startsWith("\xFF\xFE")) {  // what regedit itself writes
        out.utf16 = out.bom = true;
        body = body.sliced(2);
    } else if (body.startsWith("\xEF\xBB\xBF")) {
        out.bom = true;
        body = body.sliced(3);
    }
    // A further mark is text, not something to drop silently.
    QStringDecoder decoder(
        out.utf16 ? QStringDecoder::Utf16LE : QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    out.text = decoder(body);
    // The conversion runs when the decoder's result is assigned to the string, so the error state
    // can only be asked for afterwards.
    if (decoder.hasError())
        return std::nullopt;
    // Only text that comes back byte for byte can be rewritten without loss.
    const QByteArray again = out.utf16 ? encodeUtf16Le(out.text) : out.text.toUtf8();
    if (again != body)
        return std::nullopt;
    return out;
}

struct PhysicalLine {
    QString text;
    QString end;
};

// Splits at "\r\n", "\n" or "\r", keeping each line's own break.
std::vector<PhysicalLine> splitLines(const QString& text) {
    std::vector<PhysicalLine> lines;
    qsizetype start = 0;
    // A "\r\n" pair is one break of size 2, so "a\r\nb" gives {"a", "\r\n"} and {"b", ""}. Texts
    // and breaks joined in order give the input back, which serialising depends on.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        const qsizetype breakSize =
            c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? 2
                                                                                              : 1;
        lines.push_back({text.sliced(start, i - start), text.sliced(i, breakSize)});
        i += breakSize - 1;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back({text.sliced(start), QString()});
    return lines;
}

// Reads a quoted string starting at text[pos] == '"'; leaves pos after the closing quote.
std::optional<QString> readQuoted(QStringView text, qsizetype& pos) {
    // The only escapes are the two that quoted() writes, for backslash and quote. Another escape
    // or a missing closing quote fails, so the caller treats the text as unreadable instead of
    // guessing.
    QString out;
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text[pos];
        if (c == QLatin1Char('"')) {
            ++pos;
            return out;
        }
        if (c == QLatin1Char('\\')) {
            if (++pos >= text.size())
                return std::nullopt;
            const QChar escaped = text[pos];
            if (escaped != QLatin1Char('\\') && escaped != QLatin1Char('"'))
                return std::nullopt;
            out += escaped;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> parseHexBytes(QStringView list) {
    QByteArray out;
    const QString compact = list.toString().remove(QLatin1Char(' ')).remove(QLatin1Char('\t'));
    if (compact.isEmpty())
        return out;
    // "0a, ff" gives the bytes 0A FF. A trailing or doubled comma leaves an empty item, which
    // fails the whole list, as does an item of three or more digits.
    for (const QString& item : compact.split(QLatin1Char(','))) {
        bool ok = false;
        const uint byte = item.toUInt(&ok, 16);
        if (!ok || item.size() > 2 || byte > 0xFF)
            return std::nullopt;
        out.append(static_cast<char>(byte));
    }
    return out;
}

std::optional<RegValue> parseValueData(QString name, QStringView data) {
    RegValue value;
    value.name = std::move(name);
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        const auto text = readQuoted(data, pos);
        if (!text || !data.sliced(pos).trimmed().isEmpty())
            return std::nullopt;
        return RegValue::string(value.name, *text);
    }
    if (data.startsWith(QLatin1String("dword:"))) {
        const QStringView digits = data.sliced(6);
        bool ok = false;
        const uint number = digits.toUInt(&ok, 16);
        // toUInt would accept a leading plus sign, so it is refused here. Up to 8 digits fit 32
        // bits, and fewer are fine: "dword:1f" is 31.
        if (!ok || digits.isEmpty() || digits.size() > 8 || digits.startsWith(QLatin1Char('+')))
            return std::nullopt;
        return RegValue::dword(value.name, number);
    }
    qsizetype colon = -1;
    if (data.startsWith(QLatin1String("hex:"))) {
        value.type = RegType::Binary;
        colon = 3;
    } else if (data.startsWith(QLatin1String("hex("))) {
        const qsizetype close = data.indexOf(QLatin1String("):"));
        bool ok = false;
        // In "hex(2):" the bracket closes at 5, so the type is the single digit at 4 and the colon
        // is at 6. A position below 5 means no digits between the brackets, or -1 for no "):" at
        // all.
        if (close < 5)
            return std::nullopt;
        // The type number is hexadecimal, so "hex(b):" is type 11; types without a name in RegType
        // are kept too.
        value.type = data.sliced(4, close - 4).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        colon = close + 1;
    } else {
        return std::nullopt;  // includes "-", the deletion form, which a store never holds
    }
    auto bytes = parseHexBytes(data.sliced(colon + 1));
    if (!bytes)
        return std::nullopt;
    value.data = std::move(*bytes);
    return value;
}

// ---- writing ---------------------------------------------------------------------------------

QString quoted(const QString& text) {
    QString out = text;
    // Backslashes are doubled first; in the other order, the backslash put before each quote would
    // be doubled as well and the quote would end the string.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// A REG_SZ that the quoted form can carry exactly: whole UTF-16 units, one terminating NUL and no
// other, no line breaks.
bool fitsQuotedForm(const RegValue& value) {
    const QByteArray& d = value.data;
    if (d.size() < 2 || d.size() % 2 != 0 || d.at(d.size() - 1) != 0 || d.at(d.size() - 2) != 0)
        return false;
    const QString text = value.text();
    // text() stops at the first NUL, so an inner one shows as a size mismatch: "ab" takes 6 bytes
    // and 2 * 2 + 2 is 6, but a, NUL, b, NUL takes 8 and its text of 1 gives 4. Unpaired
    // surrogates are refused because UTF-8 cannot carry them.
    if (text.size() * 2 + 2 != d.size() || !text.isValidUtf16())
        return false;
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

QString hexForm(const RegValue& value, qsizetype lineStart) {
    QString out = value.type == RegType::Binary ? QStringLiteral("hex:")
                                                : QStringLiteral("hex(%1):").arg(value.type, 0, 16);
    qsizetype column = lineStart + out.size();
    for (qsizetype i = 0; i < value.data.size(); ++i) {
        out +=
            QStringLiteral("%1").arg(static_cast<uchar>(value.data.at(i)), 2, 16, QLatin1Char('0'));
        column += 2;
        if (i + 1 < value.data.size()) {
            out += QLatin1Char(',');
            ++column;
            // With 4 characters of name and "=", "hex:" brings the column to 8 and 23 bytes bring
            // it to 8 + 23 * 3 = 77, which wraps; later rows start at 2 and hold 25 bytes. The
            // break is a plain "\n" here, and setValue changes it to the document's own.
            if (column > 76) {  // wrap as regedit does, so long values stay readable
                out += QLatin1String("\\\n  ");
                column = 2;
            }
        }
    }
    return out;
}

// Picks the most readable form that loses nothing. A string with an inner NUL falls through to
// "hex(1):" and a REG_DWORD that is not 4 bytes long to "hex(4):", so parseValueData gets back the
// same type and bytes.
QString valueLine(const RegValue& value) {
    QString line = value.name.isEmpty() ? QStringLiteral("@") : quoted(value.name);
    line += QLatin1Char('=');
    if (value.type == RegType::Sz && fitsQuotedForm(value))
        return line + quoted(value.text());
    if (value.type == RegType::Dword && value.data.size() == 4)
        return line +
               QStringLiteral("dword:%1")
                   .arg(static_cast<std::uint32_t>(*value.integer()), 8, 16, QLatin1Char('0'));
    return line + hexForm(value, line.size());
}

// ---- the file --------------------------------------------------------------------------------

enum class FileState { Missing, Unreadable, Read };

// Missing and Unreadable are kept apart because writeValue starts a new document for the first and
// refuses to write for the second.
FileState readFile(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.exists())
        return FileState::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Unreadable;
    bytes = file.readAll();
    // readAll returns what it got even if reading fails part way, so the error is checked after
    // it; a partial file must not pass for the whole.
    return file.error() == QFileDevice::NoError ? FileState::Read : FileState::Unreadable;
}

}  // namespace

// ---- RegValue, RegKey, RegDocument -----------------------------------------------------------

RegValue RegValue::string(QString name, QStringView text, std::uint32_t type) {
    // The extra unit stays zero and is the terminator. Units are stored low byte first whatever
    // the machine's own order, so "A" becomes 41 00 00 00.
    QByteArray data(static_cast<qsizetype>((text.size() + 1) * 2), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        data[2 * i] = static_cast<char>(unit & 0xFF);
        data[2 * i + 1] = static_cast<char>(unit >> 8);
    }
    return RegValue{std::move(name), type, std::move(data)};
}

RegValue RegValue::dword(QString name, std::uint32_t value) {
    // Low byte first as well: 258 is stored as 02 01 00 00.
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return RegValue{std::move(name), RegType::Dword, std::move(data)};
}

QString RegValue::text() const {
    if (type != RegType::Sz && type != RegType::ExpandSz)
        return {};
    QString out;
    // A unit needs both its bytes, so an odd byte at the end is ignored; data without a terminator
    // is read to its end.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const char16_t unit = static_cast<uchar>(data[i]) | (static_cast<uchar>(data[i + 1]) << 8);
        if (unit == 0)
            break;
        out += QChar(unit);
    }
    return out;
}

std::optional<std::int32_t> RegValue::integer() const {
    if (type != RegType::Dword || data.size() != 4)
        return std::nullopt;
    std::uint32_t v = 0;
    // Goes from the high byte down, so 02 01 00 00 runs through 0, 0, 1 and 258. Numbers from
    // 80000000 up come out negative: ffffffff is -1.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uchar>(data[i]);
    return static_cast<std::int32_t>(v);
}

// The pointer leads into values and lasts only while that vector is unchanged. An empty name finds
// the default value.
const RegValue* RegKey::find(QStringView name) const {
    for (const RegValue& v : values) {
        if (sameName(v.name, name))
            return &v;
    }
    return nullptr;
}

// Finds only keys that have a line of their own; one that exists just as a parent shows up in
// hasKey alone. The next setValue rebuilds keys_ and ends the pointer's life.
const RegKey* RegDocument::findKey(QStringView path) const {
    for (const RegKey& k : keys_) {
        if (sameName(k.path, path))
            return &k;
    }
    return nullptr;
}

bool RegDocument::hasKey(QStringView path) const {
    for (const RegKey& k : keys_) {
        if (sameName(k.path, path))
            return true;
        // A longer path counts if a backslash follows the asked part: "A\B" makes "A" exist, while
        // "AB" does not.
        if (k.path.size() > path.size() && k.path[path.size()] == QLatin1Char('\\') &&
            sameName(QStringView(k.path).first(path.size()), path))
            return true;
    }
    return false;
}

// Has to run after lines_ changes, since lookups see only keys_. Sections that repeat a key are
// merged into one entry.
void RegDocument::rebuildKeys() {
    keys_.clear();
    const auto keyNamed = [&](const QString& path) {
        auto key = std::find_if(keys_.begin(), keys_.end(),
                                [&](const RegKey& k) { return sameName(k.path, path); });
        // push_back may move the vector's storage, so the iterator is taken afresh after it.
        if (key == keys_.end()) {
            keys_.push_back(RegKey{path, {}});
            key = std::prev(keys_.end());
        }
        return key;
    };
    for (const Line& line : lines_) {
        if (line.kind == Line::Kind::Key) {
            keyNamed(line.key);
        } else if (line.kind == Line::Kind::Value && line.value) {
            auto key = keyNamed(line.key);
            auto same =
                std::find_if(key->values.begin(), key->values.end(),
                             [&](const RegValue& v) { return sameName(v.name, line.value->name); });
            // A later line replaces the value but keeps its place in the order. Lines whose data
            // did not read are skipped above, so they do not hide an earlier readable one.
            if (same != key->values.end())
                *same = *line.value;
            else
                key->values.push_back(*line.value);
        }
    }
}

void RegDocument::insertLine(std::size_t at, Line line) {
    // The line before gains the break a file's last line may lack.
    if (at > 0 && lines_[at - 1].end.isEmpty())
        lines_[at - 1].end = newline_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void RegDocument::setValue(const QString& keyPath, RegValue value) {
    Line line;
    line.kind = Line::Kind::Value;
    line.text = valueLine(value);
    // hexForm wraps with "\n"; the wrapped rows have to use the same break as the rest of the
    // file.
    if (newline_ != QLatin1String("\n"))
        line.text.replace(QLatin1Char('\n'), newline_);
    line.end = newline_;
    line.name = value.name;
    line.value = std::move(value);

    std::optional<std::size_t> named;
    std::optional<std::size_t> lastOfKey;
    bool hasHeader = false;
    // The scan does not stop at the first match, because rebuildKeys lets the last readable line
    // win; changing an earlier one could leave the old value in force.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& l = lines_[i];
        hasHeader = hasHeader || l.kind == Line::Kind::Header;
        if ((l.kind != Line::Kind::Key && l.kind != Line::Kind::Value) || !sameName(l.key, keyPath))
            continue;
        // The key line counts too, so a key without values gets its first one right below its
        // heading. Blank and comment lines do not, so a new value goes above the gap before the
        // next key.
        lastOfKey = i;
        if (l.kind == Line::Kind::Value && sameName(l.name, line.name))
            named = i;
    }

    if (named) {
        Line& old = lines_[*named];
        // The key's spelling and the line's break stay as the file has them. A wrapped hex value
        // that was read is one Line, so all its rows are replaced together.
        line.key = old.key;
        line.end = old.end;
        old = std::move(line);
    } else if (lastOfKey) {
        line.key = lines_[*lastOfKey].key;
        insertLine(*lastOfKey + 1, std::move(line));
    } else {
        const auto append = [&](Line::Kind kind, QString text, const QString& key = {}) {
            insertLine(lines_.size(), Line{kind, std::move(text), newline_, key, {}, {}});
        };
        // Before it only blank and comment lines can stand, so the header goes after them.
        if (!hasHeader)
            append(Line::Kind::Header, kHeader);
        // lines_ is not empty here: a header was either found or just added. A new file becomes
        // header, blank line, key line, value line.
        if (!lines_.back().text.trimmed().isEmpty())
            append(Line::Kind::Other, QString());
        append(Line::Kind::Key, QLatin1Char('[') + keyPath + QLatin1Char(']'), keyPath);
        line.key = keyPath;
        insertLine(lines_.size(), std::move(line));
    }
    rebuildKeys();
}

namespace {

// The name a value line starts with ("@" for the default value) and the position after it.
std::optional<QString> readValueName(QStringView line, qsizetype& pos) {
    // An empty name means the default value and is not the same as nullopt, which means that the
    // line names no value.
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
        return QString();
    }
    if (line.startsWith(QLatin1Char('"')))
        return readQuoted(line, pos);
    return std::nullopt;
}

}  // namespace

// Classifies the lines in one pass, carrying the current key along. Only the encoding and the
// header can fail the parse; another line that does not read is kept and the pass goes on.
std::optional<RegDocument> parseRegDocument(const QByteArray& bytes) {
    using Line = RegDocument::Line;
    const auto decoded = decodeText(bytes);
    if (!decoded)
        return std::nullopt;
    const std::vector<PhysicalLine> lines = splitLines(decoded->text);

    RegDocument doc;
    doc.encoding_ = decoded->utf16 ? RegDocument::Encoding::Utf16Le
                    : decoded->bom ? RegDocument::Encoding::Utf8WithBom
                                   : RegDocument::Encoding::Utf8;
    // The first break found is used for lines added later, while existing lines keep their own.
    for (const PhysicalLine& l : lines) {
        if (!l.end.isEmpty()) {
            doc.newline_ = l.end;
            break;
        }
    }

    bool headerSeen = false;
    QString currentKey;  // empty outside a key, also after a key line that names none
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line line{Line::Kind::Other, lines[i].text, lines[i].end, {}, {}, {}};
        const QString trimmed = line.text.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) {
            doc.lines_.push_back(std::move(line));
            continue;
        }
        if (!headerSeen) {
            if (trimmed != kHeader)
                return std::nullopt;
            headerSeen = true;
            line.kind = Line::Kind::Header;
            doc.lines_.push_back(std::move(line));
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('['))) {
            // A key line we cannot read (or one deleting its key) ends the key before it: the
            // values after it are not that key's.
            currentKey.clear();
            // The size test refuses "[]", whose empty path would look like being outside a key.
            if (trimmed.endsWith(QLatin1Char(']')) && trimmed.size() > 2 &&
                trimmed[1] != QLatin1Char('-')) {
                currentKey = trimmed.mid(1, trimmed.size() - 2);
                line.kind = Line::Kind::Key;
                line.key = currentKey;
            }
            doc.lines_.push_back(std::move(line));
            continue;
        }

        qsizetype pos = 0;
        auto name = currentKey.isEmpty() ? std::nullopt : readValueName(trimmed, pos);
        while (name && pos < trimmed.size() &&
               (trimmed[pos] == QLatin1Char(' ') || trimmed[pos] == QLatin1Char('\t')))
            ++pos;
        if (!name || pos >= trimmed.size() || trimmed[pos] != QLatin1Char('=')) {
            doc.lines_.push_back(std::move(line));
            continue;
        }
        // From here the line is a Value even if its data does not read, so that setValue can find
        // it by name and replace it.
        line.kind = Line::Kind::Value;
        line.key = currentKey;
        line.name = std::move(*name);
        const QString data = trimmed.mid(pos + 1).trimmed();
        if (data.startsWith(QLatin1String("hex")) && data.endsWith(QLatin1Char('\\'))) {
            // A hex list continues on the lines after; if the whole does not read, the first line
            // alone is the value's and the rest are read for what they are.
            QString joined = data;
            std::size_t last = i;
            // Each join drops the backslash and the indentation: "hex:01,\" and "  02" give
            // "hex:01,02". A blank line or the end of the file leaves the backslash in place, and
            // the value then does not read.
            while (joined.endsWith(QLatin1Char('\\')) && last + 1 < lines.size() &&
                   !lines[last + 1].text.trimmed().isEmpty()) {
                joined.chop(1);
                joined += lines[++last].text.trimmed();
            }
            if (auto value = parseValueData(line.name, joined)) {
                // The text is built from the raw rows and their breaks, not from joined, so it is
                // written back unchanged. Moving i to last keeps these rows from being read again
                // as lines of their own.
                for (std::size_t k = i + 1; k <= last; ++k)
                    line.text += lines[k - 1].end + lines[k].text;
                line.end = lines[last].end;
                line.value = std::move(value);
                i = last;
            }
        } else {
            line.value = parseValueData(line.name, data);
        }
        doc.lines_.push_back(std::move(line));
    }
    doc.rebuildKeys();
    return doc;
}

QByteArray serializeRegDocument(const RegDocument& document) {
    QString text;
    for (const RegDocument::Line& line : document.lines_)
        text += line.text + line.end;
    switch (document.encoding_) {
        case RegDocument::Encoding::Utf8:
            return text.toUtf8();
        case RegDocument::Encoding::Utf8WithBom:
            // decodeText cut the mark off, so it is put back by hand, here and for UTF-16.
            return "\xEF\xBB\xBF" + text.toUtf8();
        case RegDocument::Encoding::Utf16Le:
            return "\xFF\xFE" + encodeUtf16Le(text);
    }
    return {};
}

// ---- SettingsStore ---------------------------------------------------------------------------

namespace {

// The store's path is Qt's own (from QStandardPaths) and goes to Qt's file classes elsewhere, so
// it crosses to the system's bytes the way Qt itself would.
FilePath nativePath(const QString& path) {
    return FilePath::fromNative(QFile::encodeName(path));
}

QString qtPath(const FilePath& path) {
    return QFile::decodeName(path.native());
}

}  // namespace

QString SettingsStore::userStorePath() {
    return userFolder(UserFolder::Config) + QStringLiteral("/Brovik/Tessoral.reg");
}

std::optional<RegKey> SettingsStore::openKey(const QString& keyPath, Access access) const {
    const QString target = qtPath(followLinks(nativePath(path_)));
    QByteArray bytes;
    if (readFile(target, bytes) != FileState::Read)
        return std::nullopt;
    // Swapping in a new file takes write access to the folder that holds it, so a writable file
    // alone is not enough for full access.
    if (access == Access::Full && !(isWritableByUs(nativePath(target)) &&
                                    isWritableByUs(nativePath(QFileInfo(target).absolutePath()))))
        return std::nullopt;
    const auto doc = parseRegDocument(bytes);
    if (!doc || !doc->hasKey(keyPath))
        return std::nullopt;
    if (const RegKey* key = doc->findKey(keyPath))
        return *key;
    // The key is there only as the parent of a written one, so it opens without values.
    return RegKey{keyPath, {}};
}

bool SettingsStore::writeValue(const QString& keyPath, RegValue value) const {
    // A link to the store (a dotfiles checkout, say) stays a link; its target is rewritten.
    const QString target = qtPath(followLinks(nativePath(path_)));
    const QString folder = QFileInfo(target).absolutePath();
    // The folder is made before it is checked, since a first write may find none; mkpath also
    // succeeds when it exists.
    if (!QDir().mkpath(folder) || !isWritableByUs(nativePath(folder)))
        return false;

    // Serialises writers of the folder; the lock goes with the descriptor, also on a crash.
    FileDescriptor lock(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The lock is on the folder because the file gets replaced: a lock on the old file would not
    // hold off a writer that opens the new one.
    if (lock.get() < 0 || !lockFile(lock.get()))
        return false;

    // Reading starts only once the lock is held; otherwise two writers could begin from the same
    // contents and the second would undo the first one's change.
    RegDocument doc;
    QByteArray bytes;
    switch (readFile(target, bytes)) {
        case FileState::Unreadable:
            return false;
        case FileState::Read: {
            auto parsed = parseRegDocument(bytes);
            if (!parsed)
                return false;  // never replace what we cannot read with less than it held
            doc = std::move(*parsed);
            break;
        }
        // The document stays empty, so the new file is UTF-8 without a mark, with "\n" breaks, and
        // setValue adds the header.
        case FileState::Missing:
            break;
    }
    doc.setValue(keyPath, std::move(value));
    ReplaceOptions options;
    // Octal 0600 lets only the owner read and write a newly made store.
    options.newFileMode = 0600;
    return replaceFile(nativePath(target), serializeRegDocument(doc), options).ok();
}

// ---- the six operations ----------------------------------------------------------------------

QString regKeyPath(RegRoot root, const QString& key) {
    switch (root) {
        case RegRoot::CurrentUser:
            break;
    }
    // The key comes without a leading backslash: "SOFTWARE" gives "HKEY_CURRENT_USER\SOFTWARE".
    return QStringLiteral("HKEY_CURRENT_USER\\") + key;
}

namespace {

// Each call reads and parses the whole file, so changes by other processes show at once, and many
// reads cost as many parses.
std::optional<RegValue> readValue(RegRoot root, const QString& key, const QString& name) {
    const auto opened =
        SettingsStore::forUser().openKey(regKeyPath(root, key), SettingsStore::Access::ReadOnly);
    if (!opened)
        return std::nullopt;
    if (const RegValue* value = opened->find(name))
        return *value;
    return std::nullopt;
}

}  // namespace

// A missing value and a stored 0 look the same here; ReadRegDword tells them apart.
std::int32_t ReadRegInteger(RegRoot root, const QString& key, const QString& name) {
    return ReadRegDword(root, key, name).value_or(0);
}

std::optional<std::int32_t> ReadRegDword(RegRoot root, const QString& key, const QString& name) {
    const auto value = readValue(root, key, name);
    return value ? value->integer() : std::nullopt;
}

// REG_EXPAND_SZ text comes back with its variables unexpanded.
QString ReadRegString(RegRoot root, const QString& key, const QString& name) {
    const auto value = readValue(root, key, name);
    return value ? value->text() : QString();
}

// Any nonzero number is true. A string such as "1" is not a REG_DWORD and reads false.
bool ReadRegBool(RegRoot root, const QString& key, const QString& name) {
    return ReadRegInteger(root, key, name) != 0;
}

// The value becomes a REG_SZ even if the name held another type before, since setValue replaces by
// name.
void WriteRegString(RegRoot root, const QString& key, const QString& name, const QString& value) {
    SettingsStore::forUser().writeValue(regKeyPath(root, key), RegValue::string(name, value));
}

void WriteRegBool(RegRoot root, const QString& key, const QString& name, bool value) {
    SettingsStore::forUser().writeValue(regKeyPath(root, key),
                                        RegValue::dword(name, value ? 1 : 0));
}

// The cast keeps the bits: -1 is stored as ffffffff, and integer() turns it back into -1.
void WriteRegInteger(RegRoot root, const QString& key, const QString& name, std::int32_t value) {
    SettingsStore::forUser().writeValue(regKeyPath(root, key),
                                        RegValue::dword(name, static_cast<std::uint32_t>(value)));
}

// Asks for full access, so the answer is also false when the file or its folder cannot be written.
// The value's type does not matter.
bool RegValueExists(RegRoot root, const QString& key, const QString& name) {
    const auto opened =
        SettingsStore::forUser().openKey(regKeyPath(root, key), SettingsStore::Access::Full);
    return opened && opened->find(name) != nullptr;
}

}  // namespace tessoral
