#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

namespace tessoral {

// One language file, read once into memory: ini-style UTF-8 text, sections and "key=value"
// entries kept in the file's order, duplicates included. Lookups ignore letter case and take
// the first match; nothing is ever written back.
class LanguageFile {
public:
    LanguageFile() = default;

    // A path that names no readable file gives an empty file: every lookup answers its default.
    static LanguageFile fromPath(const QString& path);
    static LanguageFile fromBytes(const QByteArray& bytes);

    QString text(QStringView section, QStringView key, const QString& fallback) const;

    bool isEmpty() const { return sections_.empty(); }

private:
    struct Entry {
        bool hasKey;  // false for a line without "=": it stays in its section but never matches
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

// The file name for a language number; any number but 2, 3 and 4 reads the English file.
QString languageFileName(int langIndex);
// The ISO 639-1 code of that language, for the texts Qt brings along ("en", "it", "fr", "de").
QString languageCode(int langIndex);

// The language number of a locale name such as "de_DE.UTF-8": Italian, French and German have
// theirs, anything else (and "C", "POSIX", none) is English, 1.
int languageIndexOfLocale(QStringView locale);
// The locale that sets the language of messages, as POSIX orders the variables: LC_ALL, then
// LC_MESSAGES, then LANG, the first that is set and not empty.
QString messagesLocale();

}  // namespace tessoral
