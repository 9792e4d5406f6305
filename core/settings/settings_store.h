#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

// The program's persistent settings: values under registry-style keys, kept in one per-user text
// file in the registry export syntax, so that the values keep the types other tools expect.
namespace tessoral {

enum class RegRoot { CurrentUser };

inline const QString kProgramKey = QStringLiteral("SOFTWARE\\Brovik\\Tessoral");

// Value types, numbered as the registry numbers them.
namespace RegType {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Sz = 1;
inline constexpr std::uint32_t ExpandSz = 2;
inline constexpr std::uint32_t Binary = 3;
inline constexpr std::uint32_t Dword = 4;
inline constexpr std::uint32_t MultiSz = 7;
inline constexpr std::uint32_t Qword = 11;
}  // namespace RegType

struct RegValue {
    QString name;  // empty for the key's default value, written "@"
    std::uint32_t type = RegType::None;
    QByteArray data;  // raw bytes as the registry holds them

    static RegValue string(QString name, QStringView text, std::uint32_t type = RegType::Sz);
    static RegValue dword(QString name, std::uint32_t value);

    // The characters up to the first NUL, for string types; empty for other types.
    QString text() const;
    // The number held by a REG_DWORD of exactly four bytes.
    std::optional<std::int32_t> integer() const;
};

struct RegKey {
    QString path;  // with its root: "HKEY_CURRENT_USER\SOFTWARE\..."
    std::vector<RegValue> values;

    const RegValue* find(QStringView name) const;
};

// A store file as lines. The keys and values it understands can be read and changed; every other
// line (comments, blank lines, lines in no form it knows) is kept as it was, in its place.
class RegDocument {
public:
    // Each key once, in the order the file first names it; a value named twice reads as its last
    // readable line.
    const std::vector<RegKey>& keys() const { return keys_; }
    const RegKey* findKey(QStringView path) const;
    // True when the key is written in the document, or a key below it is.
    bool hasKey(QStringView path) const;
    // Replaces the last line naming the value in the key, readable or not, whatever its type;
    // else adds the value after the key's last line, or the key at the end of the document.
    void setValue(const QString& keyPath, RegValue value);

private:
    friend std::optional<RegDocument> parseRegDocument(const QByteArray& bytes);
    friend QByteArray serializeRegDocument(const RegDocument& document);

    enum class Encoding { Utf8, Utf8WithBom, Utf16Le };

    struct Line {
        enum class Kind { Other, Header, Key, Value };
        Kind kind = Kind::Other;
        QString text;  // as in the file; a value's continued lines and their breaks included
        QString end;   // the line break after it: empty on a last line that has none
        QString key;   // a key line's path; for a value line, the key it is under
        QString name;  // a value line's name, also when its data cannot be read
        std::optional<RegValue> value;  // a value line's data, when it can be read
    };

    void rebuildKeys();
    void insertLine(std::size_t at, Line line);

    std::vector<Line> lines_;
    std::vector<RegKey> keys_;
    Encoding encoding_ = Encoding::Utf8;
    QString newline_ = QStringLiteral("\n");
};

// Parses the text of a store file. Nothing when it is not text in a known encoding, or when its
// first line that is neither blank nor a comment is not the header: such a file is read as if it
// held no key and is never written over. Written back unchanged, a document gives the same bytes.
std::optional<RegDocument> parseRegDocument(const QByteArray& bytes);
QByteArray serializeRegDocument(const RegDocument& document);

class SettingsStore {
public:
    explicit SettingsStore(QString filePath) : path_(std::move(filePath)) {}

    // ${XDG_CONFIG_HOME:-$HOME/.config}/Brovik/Tessoral.reg, looked up anew at each call.
    static QString userStorePath();
    static SettingsStore forUser() { return SettingsStore(userStorePath()); }

    const QString& filePath() const { return path_; }

    enum class Access { ReadOnly, Full };

    // The key as the file holds it now. Nothing when the key does not open: the file or the key
    // is missing or unreadable, or (for full access) the file or its folder is not writable.
    std::optional<RegKey> openKey(const QString& keyPath, Access access) const;

    // Writes one value, keeping every other line of the file as it was; creates the file, its
    // folder and the key as needed. The file is replaced atomically under a lock. False when
    // nothing was written, also when the file is not one parseRegDocument reads.
    bool writeValue(const QString& keyPath, RegValue value) const;

private:
    QString path_;
};

QString regKeyPath(RegRoot root, const QString& key);

// Typed access to one value; what cannot be read as the asked kind reads 0, empty or false, and
// a write that cannot be made is dropped without a word.
std::int32_t ReadRegInteger(RegRoot root, const QString& key, const QString& name);
// The number, or nothing when the value is missing or of another type.
std::optional<std::int32_t> ReadRegDword(RegRoot root, const QString& key, const QString& name);
QString ReadRegString(RegRoot root, const QString& key, const QString& name);
bool ReadRegBool(RegRoot root, const QString& key, const QString& name);
void WriteRegString(RegRoot root, const QString& key, const QString& name, const QString& value);
void WriteRegBool(RegRoot root, const QString& key, const QString& name, bool value);
void WriteRegInteger(RegRoot root, const QString& key, const QString& name, std::int32_t value);
bool RegValueExists(RegRoot root, const QString& key, const QString& name);

}  // namespace tessoral
