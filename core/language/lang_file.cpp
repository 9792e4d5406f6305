/*
 * Parses ini-style bytes into an in-memory list of sections, answers lookups from it, and maps
 * language numbers to file names, codes and locales. Loading goes from a path through the raw
 * bytes to one pass over the decoded lines, which fills the sections; lookups then scan them in
 * order. The number, code and locale functions share no state with a parsed file.
 */
#include "core/language/lang_file.h"

#include <QFile>
#include <QtGlobal>

namespace tessoral {

namespace {

// Trims every character whose code is below 33 (spaces, tabs, control characters) at both ends.
QStringView trimmed(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin].unicode() < 33)
        ++begin;
    while (end > begin && s[end - 1].unicode() < 33)
        --end;
    return s.sliced(begin, end - begin);
}

bool sameText(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

LanguageFile LanguageFile::fromPath(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromBytes(file.readAll());
}

LanguageFile LanguageFile::fromBytes(const QByteArray& bytes) {
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    QString text = QString::fromUtf8(body);
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);

    LanguageFile file;
    Section* current = nullptr;
    qsizetype pos = 0;
    // pos moves past the line end on each pass, so the loop ends. When the text ends in a line
    // break, one last empty line is read and skipped.
    while (pos <= text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != QLatin1Char('\r') &&
               text[end] != QLatin1Char('\n'))
            ++end;
        const QStringView line = trimmed(QStringView(text).sliced(pos, end - pos));
        // CR, LF and CR LF each end one line; the pair is stepped over together.
        if (end < text.size() && text[end] == QLatin1Char('\r') && end + 1 < text.size() &&
            text[end + 1] == QLatin1Char('\n'))
            ++end;
        pos = end + 1;

        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // A lone "[" cannot also end in "]", so the line has at least two characters here and the
        // length below is never negative. "[ Menu ]" gives the name "Menu".
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            file.sections_.push_back(
                Section{trimmed(line.sliced(1, line.size() - 2)).toString(), {}});
            // Points into the vector, whose growth may move the sections, so it is taken anew
            // after each push_back.
            current = &file.sections_.back();
            continue;
        }
        if (!current)
            continue;  // entries above the first section belong to none
        // Only the first "=" splits: "a=b=c" has the key "a" and the value "b=c".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            current->entries.push_back(Entry{false, QString(), line.toString()});
            continue;
        }
        current->entries.push_back(Entry{true, trimmed(line.first(eq)).toString(),
                                         trimmed(line.sliced(eq + 1)).toString()});
    }
    return file;
}

QString LanguageFile::text(QStringView section, QStringView key, const QString& fallback) const {
    for (const Section& s : sections_) {
        if (!sameText(s.name, section))
            continue;
        // Only the first section of a name is searched.
        for (const Entry& e : s.entries) {
            if (e.hasKey && sameText(e.key, key))
                return e.value;
        }
        return fallback;
    }
    return fallback;
}

QString languageFileName(int langIndex) {
    switch (langIndex) {
        case 2:
            return QStringLiteral("Italiano.lng");
        case 3:
            return QStringLiteral("French.lng");
        case 4:
            return QStringLiteral("German.lng");
        default:
            return QStringLiteral("English.lng");
    }
}

QString languageCode(int langIndex) {
    switch (langIndex) {
        case 2:
            return QStringLiteral("it");
        case 3:
            return QStringLiteral("fr");
        case 4:
            return QStringLiteral("de");
        default:
            return QStringLiteral("en");
    }
}

int languageIndexOfLocale(QStringView locale) {
    // language[_territory][.codeset][@modifier]
    qsizetype end = 0;
    while (end < locale.size() && locale[end] != QLatin1Char('_') &&
           locale[end] != QLatin1Char('.') && locale[end] != QLatin1Char('@'))
        ++end;
    const QStringView language = locale.first(end);
    // Compares with languageCode, so both keep to one table: "de_DE.UTF-8" is cut to "de" and
    // gives 4. Letter case counts here, unlike in text().
    for (int index : {2, 3, 4}) {
        if (language == languageCode(index))
            return index;
    }
    return 1;
}

QString messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A variable set to nothing counts as unset and the next is asked, while "C" is a value
        // and stops the search.
        if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
            return value;
    }
    return {};
}

}  // namespace tessoral
