/*
 * Turns a help file into a tree of topics and a word search over their pages. The constructor
 * reads the contents file of the wanted language, or else the one at the root, and parseContents()
 * builds the tree from it. firstPage() and search() walk that tree depth first, so its order
 * decides both the first page and the order of the hits. The first search that has a word in it
 * reads the pages and keeps their plain text in `texts_` for later ones.
 */
#include "core/help/help_book.h"

#include <algorithm>

#include <QRegularExpression>
#include <QStringDecoder>

#include "core/app_error.h"
#include "core/files/native_name.h"

namespace tessoral {

namespace {

// Deeper lists are kept at this depth: no guide nests so far, and a damaged file cannot make
// the tree deep enough to exhaust the stack that frees it.
constexpr std::size_t kDeepestList = 16;

QString decodeHtml(const QByteArray& bytes) {
    // The charset a page names in its meta tag, UTF-8 when it names none.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    // Not valid when the page names a charset Qt cannot decode.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

QString withoutComments(QString text) {
    static const QRegularExpression comment(QStringLiteral("<!--.*?-->"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return text.remove(comment);
}

QString decodeEntities(const QString& text) {
    static const QRegularExpression entity(
        QStringLiteral("&(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z]+);"));
    static const std::pair<const char*, char16_t> named[] = {
        {"amp", u'&'},         {"lt", u'<'},         {"gt", u'>'},         {"quot", u'"'},
        {"apos", u'\''},       {"nbsp", u'\u00a0'},  {"mdash", u'\u2014'}, {"ndash", u'\u2013'},
        {"hellip", u'\u2026'}, {"laquo", u'\u00ab'}, {"raquo", u'\u00bb'}, {"copy", u'\u00a9'},
        {"times", u'\u00d7'},  {"shy", u'\u00ad'},
    };
    // One pass, whose output is not scanned again: "&amp;lt;" becomes "&lt;" and not "<".
    QString out;
    qsizetype from = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
        const QString name = match.captured(1);
        char32_t code = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            const bool hex = name.size() > 1 && (name[1] == u'x' || name[1] == u'X');
            // "&#x41;" loses two characters and is read in base 16, "&#65;" loses one and is read
            // in base 10: both give 65, "A".
            code = char32_t(name.mid(hex ? 2 : 1).toUInt(nullptr, hex ? 16 : 10));
        } else {
            for (const auto& [entityName, character] : named) {
                if (name == QLatin1String(entityName))
                    code = character;
            }
        }
        // Zero is also what an unknown name leaves. Such an entity, a surrogate or a number past
        // Unicode's end stays in the text as it was written.
        if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            out += match.captured(0);
        else
            out += QString::fromUcs4(&code, 1);
    }
    out += QStringView(text).mid(from);
    return out;
}

// HTML Help names a page from the root of its file, sometimes with the file's own name first
// ("ms-its:Tessoral.chm::/de/index.html").
QString pagePath(QString local) {
    const qsizetype inside = local.indexOf(QLatin1String("::"));
    if (inside >= 0)
        local = local.mid(inside + 2);
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "de\index.html" ends as "/de/index.html". An empty value stays empty, which marks a topic
    // without a page.
    if (!local.isEmpty() && !local.startsWith(QLatin1Char('/')))
        local.prepend(QLatin1Char('/'));
    return local;
}

QString withoutFragment(const QString& page) {
    // Without a "#" indexOf gives -1, and left(-1) is the whole string.
    return page.left(page.indexOf(QLatin1Char('#')));
}

// Appends the topics that have a page, each parent before its children. The pointers lead into
// `topics`, which must outlive them unchanged.
void collectPages(const std::vector<HelpTopic>& topics, std::vector<const HelpTopic*>& pages) {
    for (const HelpTopic& topic : topics) {
        if (!topic.page.isEmpty())
            pages.push_back(&topic);
        collectPages(topic.children, pages);
    }
}

}  // namespace

std::vector<HelpTopic> parseContents(const QByteArray& sitemap) {
    static const QRegularExpression tag(QStringLiteral("<\\s*(/?)\\s*([A-Za-z]+)([^>]*)>"));
    static const QRegularExpression attribute(
        QStringLiteral("([A-Za-z_:-]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"));

    std::vector<HelpTopic> root;
    // The open lists, innermost last. Only the innermost ever grows, so the pointers to the
    // outer ones stay valid.
    std::vector<std::vector<HelpTopic>*> lists;
    // Set from the opening of a sitemap object to its end; params outside one are ignored.
    bool inTopic = false;
    HelpTopic topic;

    const QString text = withoutComments(decodeHtml(sitemap));
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool closing = !match.capturedView(1).isEmpty();
        const QString name = match.captured(2).toLower();
        QString type, paramName, paramValue;
        for (auto at = attribute.globalMatch(match.captured(3)); at.hasNext();) {
            const QRegularExpressionMatch a = at.next();
            const QString key = a.captured(1).toLower();
            // Only one of the three groups takes part in a match (double quotes, single quotes,
            // none) and the others are empty, so joining them gives the value.
            const QString value = decodeEntities(a.captured(2) + a.captured(3) + a.captured(4));
            if (key == QLatin1String("type"))
                type = value;
            else if (key == QLatin1String("name"))
                paramName = value.toLower();
            else if (key == QLatin1String("value"))
                paramValue = value;
        }

        if (name == QLatin1String("ul")) {
            if (closing) {
                // A closing tag too many is ignored.
                if (!lists.empty())
                    lists.pop_back();
            } else if (lists.empty()) {
                lists.push_back(&root);
            } else {
                std::vector<HelpTopic>* current = lists.back();
                // A list belongs to the topic just before it and fills that topic's children. With
                // no topic yet, or 16 lists open, the current list is pushed again instead: topics
                // go on at this level, and the closing tag still has its own pointer to pop.
                const bool nests = !current->empty() && lists.size() < kDeepestList;
                lists.push_back(nests ? &current->back().children : current);
            }
        } else if (name == QLatin1String("object")) {
            if (!closing) {
                inTopic = type.compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0;
                // Each object starts from an empty topic, so nothing carries over from one left
                // unclosed.
                topic = HelpTopic{};
            } else if (inTopic) {
                inTopic = false;
                // An object with neither title nor page adds nothing; a topic outside all lists
                // goes to the root.
                if (!topic.title.isEmpty() || !topic.page.isEmpty())
                    (lists.empty() ? root : *lists.back()).push_back(std::move(topic));
            }
        } else if (name == QLatin1String("param") && inTopic) {
            // The first name that is not blank stays the title; later ones in the same object do
            // not replace it. The page follows the same rule.
            if (paramName == QLatin1String("name") && topic.title.isEmpty())
                topic.title = paramValue.trimmed();
            else if (paramName == QLatin1String("local") && topic.page.isEmpty())
                topic.page = pagePath(paramValue.trimmed());
        }
    }
    return root;
}

QString pageText(const QByteArray& html) {
    // The \1 makes a script end at its own closing tag and not at that of a style. These go with
    // their contents before `anyTag` runs, which would take the tags alone and leave the code as
    // text.
    static const QRegularExpression hidden(
        QStringLiteral("<\\s*(head|script|style)\\b.*?<\\s*/\\s*\\1\\s*>"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    // A block ends a word; an inline tag ("<b>Sign</b>") does not.
    static const QRegularExpression block(
        QStringLiteral("<\\s*/?\\s*(p|br|li|h[1-6]|div|td|th|tr|ul|ol|dl|dt|dd|table|pre|"
                       "blockquote|hr|title|body)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]*>"));

    QString text = withoutComments(decodeHtml(html));
    text.remove(hidden);
    text.replace(block, QStringLiteral(" "));
    text.remove(anyTag);
    // Entities are decoded after the tags are gone, so an escaped "&lt;b&gt;" is kept as text.
    // simplified() then joins the runs of blanks the block tags left.
    return decodeEntities(text).simplified();
}

HelpBook::HelpBook(const QString& path, const QString& languageCode) : file_(path) {
    const bool english = languageCode.isEmpty() || languageCode == QLatin1String("en");
    std::optional<QByteArray> sitemap;
    // For "de" this is "/de/toc.hhc"; when the file has none, the contents at the root are used.
    if (!english)
        sitemap = file_.read(QLatin1Char('/') + languageCode + QLatin1String("/toc.hhc"));
    if (!sitemap)
        sitemap = file_.read(QStringLiteral("/toc.hhc"));
    if (sitemap)
        contents_ = parseContents(*sitemap);
    // Topics without a single page are refused too, so a book that was built has a first page.
    if (firstPage().isEmpty()) {
        throw AppError(QStringLiteral("The help file \"%1\" has no table of contents")
                           .arg(displayFileName(path)));
    }
}

QString HelpBook::firstPage() const {
    std::vector<const HelpTopic*> pages;
    collectPages(contents_, pages);
    return pages.empty() ? QString() : pages.front()->page;
}

std::vector<HelpBook::Hit> HelpBook::search(const QString& query) const {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = query.split(blanks, Qt::SkipEmptyParts);
    // A blank query finds nothing, and no page is read for it.
    if (words.isEmpty())
        return {};

    if (texts_.empty()) {
        std::vector<const HelpTopic*> pages;
        collectPages(contents_, pages);
        std::vector<PageText> texts;
        for (const HelpTopic* topic : pages) {
            const QString page = withoutFragment(topic->page);
            // "/a.html#x" and "/a.html#y" are one page, listed once under the title of the topic
            // that comes first.
            const bool seen = std::any_of(texts.begin(), texts.end(),
                                          [&](const PageText& t) { return t.page == page; });
            if (seen)
                continue;
            const std::optional<QByteArray> html = file_.read(page);
            // A page the file lacks keeps an entry with empty text, so its title can still be
            // found.
            texts.push_back({page, topic->title, html ? pageText(*html) : QString()});
        }
        // Set only once all pages are read: when read() throws on a damaged one, `texts_` stays
        // empty and the next search starts over.
        texts_ = std::move(texts);
    }

    std::vector<Hit> hits;
    for (const PageText& page : texts_) {
        // Each word must occur in the text or the title, in any letter case and also inside a
        // longer word: "sign" finds "Design".
        const bool all = std::all_of(words.begin(), words.end(), [&](const QString& word) {
            return page.text.contains(word, Qt::CaseInsensitive) ||
                   page.title.contains(word, Qt::CaseInsensitive);
        });
        if (all)
            hits.push_back({page.title, page.page});
    }
    return hits;
}

}  // namespace tessoral
