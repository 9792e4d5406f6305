#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "core/help/chm_file.h"

namespace tessoral {

// One entry of a help file's table of contents. `page` is a path inside the file
// ("/de/index.html"), empty for a heading that opens nothing.
struct HelpTopic {
    QString title;
    QString page;
    std::vector<HelpTopic> children;
};

// The table of contents in HTML Help's sitemap form (a .hhc file). Its pages are named from the
// root of the help file, as HTML Help names them.
std::vector<HelpTopic> parseContents(const QByteArray& sitemap);

// A page's text as a reader sees it: no markup, entities resolved, white space collapsed.
QString pageText(const QByteArray& html);

// The guide in one language, inside a help file that holds it in several: the English contents
// at the root ("/toc.hhc"), every other language's in a folder named by its code ("/de/toc.hhc").
class HelpBook {
public:
    struct Hit {
        QString title;
        QString page;
    };

    // Opens the file and the guide in `languageCode` ("en", "de", ...), or in English when the
    // file has none in that language. Throws AppError when the file cannot be read or holds no
    // contents at all.
    HelpBook(const QString& path, const QString& languageCode);

    const std::vector<HelpTopic>& contents() const { return contents_; }
    // The page the guide opens on: its first topic.
    QString firstPage() const;
    // A file of the help by its path; nothing when there is none. Throws AppError when the file
    // is damaged.
    std::optional<QByteArray> read(const QString& path) const { return file_.read(path); }

    // The topics whose page text holds every word of `query`, in any letter case, in the order
    // of the contents; each page once.
    std::vector<Hit> search(const QString& query) const;

private:
    struct PageText {
        QString page;
        QString title;
        QString text;
    };

    ChmFile file_;
    std::vector<HelpTopic> contents_;
    mutable std::vector<PageText> texts_;  // read at the first search
};

}  // namespace tessoral
