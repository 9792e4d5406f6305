#pragma once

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

struct RegDocument {
    std::vector<RegKey> keys;

    const RegKey* findKey(QStringView path) const;
    // True when the key is written in the document, or a key below it is.
    bool hasKey(QStringView path) const;
    // Replaces a value of the same name, whatever its type; creates the key when missing.
    void setValue(const QString& keyPath, RegValue value);
};

// Parses the text of a store file. Nothing when the text is not wholly understood: such a file is
// read as if it held no key and is never written over.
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

    // Writes one value, keeping every other key and value; creates the file, its folder and the
    // key as needed. The file is replaced atomically under a lock. False when nothing was written.
    bool writeValue(const QString& keyPath, RegValue value) const;

private:
    QString path_;
};

QString regKeyPath(RegRoot root, const QString& key);

// Typed access to one value; what cannot be read as the asked kind reads 0, empty or false, and
// a write that cannot be made is dropped without a word.
std::int32_t ReadRegInteger(RegRoot root, const QString& key, const QString& name);
QString ReadRegString(RegRoot root, const QString& key, const QString& name);
bool ReadRegBool(RegRoot root, const QString& key, const QString& name);
void WriteRegString(RegRoot root, const QString& key, const QString& name, const QString& value);
void WriteRegBool(RegRoot root, const QString& key, const QString& name, bool value);
bool RegValueExists(RegRoot root, const QString& key, const QString& name);

}  // namespace tessoral
