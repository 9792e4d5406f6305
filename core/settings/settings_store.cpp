#include "core/settings/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <fcntl.h>
#include <sys/file.h>

#include "core/files/atomic_file.h"

namespace tessoral {

namespace {

const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---- parsing ---------------------------------------------------------------------------------

std::optional<QString> decodeText(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE")) {  // what regedit itself writes
        QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        QString text = decoder(QByteArrayView(bytes).sliced(2));
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList splitLines(const QString& text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return unified.split(QLatin1Char('\n'));
}

// Reads a quoted string starting at text[pos] == '"'; leaves pos after the closing quote.
std::optional<QString> readQuoted(QStringView text, qsizetype& pos) {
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
        if (close < 5)
            return std::nullopt;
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
            if (column > 76) {  // wrap as regedit does, so long values stay readable
                out += QLatin1String("\\\n  ");
                column = 2;
            }
        }
    }
    return out;
}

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

FileState readFile(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.exists())
        return FileState::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Unreadable;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError ? FileState::Read : FileState::Unreadable;
}

}  // namespace

// ---- RegValue, RegKey, RegDocument -----------------------------------------------------------

RegValue RegValue::string(QString name, QStringView text, std::uint32_t type) {
    QByteArray data(static_cast<qsizetype>((text.size() + 1) * 2), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        data[2 * i] = static_cast<char>(unit & 0xFF);
        data[2 * i + 1] = static_cast<char>(unit >> 8);
    }
    return RegValue{std::move(name), type, std::move(data)};
}

RegValue RegValue::dword(QString name, std::uint32_t value) {
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return RegValue{std::move(name), RegType::Dword, std::move(data)};
}

QString RegValue::text() const {
    if (type != RegType::Sz && type != RegType::ExpandSz)
        return {};
    QString out;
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
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uchar>(data[i]);
    return static_cast<std::int32_t>(v);
}

const RegValue* RegKey::find(QStringView name) const {
    for (const RegValue& v : values) {
        if (sameName(v.name, name))
            return &v;
    }
    return nullptr;
}

const RegKey* RegDocument::findKey(QStringView path) const {
    for (const RegKey& k : keys) {
        if (sameName(k.path, path))
            return &k;
    }
    return nullptr;
}

bool RegDocument::hasKey(QStringView path) const {
    for (const RegKey& k : keys) {
        if (sameName(k.path, path))
            return true;
        if (k.path.size() > path.size() && k.path[path.size()] == QLatin1Char('\\') &&
            sameName(QStringView(k.path).first(path.size()), path))
            return true;
    }
    return false;
}

void RegDocument::setValue(const QString& keyPath, RegValue value) {
    auto key = std::find_if(keys.begin(), keys.end(),
                            [&](const RegKey& k) { return sameName(k.path, keyPath); });
    if (key == keys.end()) {
        keys.push_back(RegKey{keyPath, {}});
        key = std::prev(keys.end());
    }
    for (RegValue& existing : key->values) {
        if (sameName(existing.name, value.name)) {
            existing = std::move(value);
            return;
        }
    }
    key->values.push_back(std::move(value));
}

std::optional<RegDocument> parseRegDocument(const QByteArray& bytes) {
    const auto text = decodeText(bytes);
    if (!text)
        return std::nullopt;
    const QStringList lines = splitLines(*text);

    RegDocument doc;
    bool headerSeen = false;
    QString currentKey;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        if (!headerSeen) {
            if (line != kHeader)
                return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            currentKey = line.mid(1, line.size() - 2);
            if (currentKey.isEmpty() || currentKey.startsWith(QLatin1Char('-')))
                return std::nullopt;
            if (!doc.findKey(currentKey))
                doc.keys.push_back(RegKey{currentKey, {}});
            continue;
        }
        if (currentKey.isEmpty())
            return std::nullopt;

        QString name;
        qsizetype pos = 0;
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (line.startsWith(QLatin1Char('"'))) {
            auto quotedName = readQuoted(line, pos);
            if (!quotedName)
                return std::nullopt;
            name = std::move(*quotedName);
        } else {
            return std::nullopt;
        }
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            return std::nullopt;
        QString data = line.mid(pos + 1).trimmed();
        if (data.startsWith(QLatin1String("hex"))) {
            while (data.endsWith(QLatin1Char('\\'))) {  // hex lists continue on the next line
                data.chop(1);
                if (++i >= lines.size())
                    return std::nullopt;
                data += lines[i].trimmed();
            }
        }
        auto value = parseValueData(std::move(name), data);
        if (!value)
            return std::nullopt;
        doc.setValue(currentKey, std::move(*value));
    }
    return doc;
}

QByteArray serializeRegDocument(const RegDocument& document) {
    QString out = kHeader + QLatin1Char('\n');
    for (const RegKey& key : document.keys) {
        out += QStringLiteral("\n[") + key.path + QStringLiteral("]\n");
        for (const RegValue& value : key.values)
            out += valueLine(value) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

// ---- SettingsStore ---------------------------------------------------------------------------

QString SettingsStore::userStorePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Brovik/Tessoral.reg");
}

std::optional<RegKey> SettingsStore::openKey(const QString& keyPath, Access access) const {
    const QString target = followLinks(path_);
    QByteArray bytes;
    if (readFile(target, bytes) != FileState::Read)
        return std::nullopt;
    if (access == Access::Full &&
        !(isWritableByUs(target) && isWritableByUs(QFileInfo(target).absolutePath())))
        return std::nullopt;
    const auto doc = parseRegDocument(bytes);
    if (!doc || !doc->hasKey(keyPath))
        return std::nullopt;
    if (const RegKey* key = doc->findKey(keyPath))
        return *key;
    return RegKey{keyPath, {}};
}

bool SettingsStore::writeValue(const QString& keyPath, RegValue value) const {
    // A link to the store (a dotfiles checkout, say) stays a link; its target is rewritten.
    const QString target = followLinks(path_);
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder) || !isWritableByUs(folder))
        return false;

    // Serialises writers of the folder; the lock goes with the descriptor, also on a crash.
    FileDescriptor lock(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0)
        return false;
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }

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
        case FileState::Missing:
            break;
    }
    doc.setValue(keyPath, std::move(value));
    ReplaceOptions options;
    options.newFileMode = 0600;
    return replaceFile(target, serializeRegDocument(doc), options).ok();
}

// ---- the six operations ----------------------------------------------------------------------

QString regKeyPath(RegRoot root, const QString& key) {
    switch (root) {
        case RegRoot::CurrentUser:
            break;
    }
    return QStringLiteral("HKEY_CURRENT_USER\\") + key;
}

namespace {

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

std::int32_t ReadRegInteger(RegRoot root, const QString& key, const QString& name) {
    const auto value = readValue(root, key, name);
    return value ? value->integer().value_or(0) : 0;
}

QString ReadRegString(RegRoot root, const QString& key, const QString& name) {
    const auto value = readValue(root, key, name);
    return value ? value->text() : QString();
}

bool ReadRegBool(RegRoot root, const QString& key, const QString& name) {
    return ReadRegInteger(root, key, name) != 0;
}

void WriteRegString(RegRoot root, const QString& key, const QString& name, const QString& value) {
    SettingsStore::forUser().writeValue(regKeyPath(root, key), RegValue::string(name, value));
}

void WriteRegBool(RegRoot root, const QString& key, const QString& name, bool value) {
    SettingsStore::forUser().writeValue(regKeyPath(root, key),
                                        RegValue::dword(name, value ? 1 : 0));
}

bool RegValueExists(RegRoot root, const QString& key, const QString& name) {
    const auto opened =
        SettingsStore::forUser().openKey(regKeyPath(root, key), SettingsStore::Access::Full);
    return opened && opened->find(name) != nullptr;
}

}  // namespace tessoral
