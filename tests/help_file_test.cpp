#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include "core/help/chm_file.h"
#include "core/help/help_book.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

const QString kHelpFile = QStringLiteral(TESSORAL_HELP_FILE);

QStringList helpSources() {
    return QStringLiteral(TESSORAL_HELP_SOURCES).split(QLatin1Char(','));
}

// The built help holds every source file (the project file aside) exactly as it was written:
// what chmlib reads back is what the compiler was given.
TEST(HelpFileTest, TheBuiltHelpHoldsEverySourceByteForByte) {
    const ChmFile chm(kHelpFile);
    const QStringList stored = chm.files();
    int compared = 0;
    for (const QString& source : helpSources()) {
        if (source.endsWith(QLatin1String(".hhp")))
            continue;
        const QString path = QLatin1Char('/') + source;
        EXPECT_TRUE(stored.contains(path)) << path.toStdString();
        const std::optional<QByteArray> bytes = chm.read(path);
        ASSERT_TRUE(bytes) << path.toStdString();
        EXPECT_EQ(*bytes, test::readFile(QStringLiteral(TESSORAL_HELP_SOURCE_DIR "/") + source))
            << path.toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 20) << "the sources list is nearly empty";
}

// Each language's guide lists the English guide's pages, in the same order, from its own
// folder, with titles of its own.
TEST(HelpFileTest, EveryLanguageHasTheWholeGuideInItsOwnWords) {
    const HelpBook english(kHelpFile, QStringLiteral("en"));
    std::vector<QString> englishPages, englishTitles;
    for (const HelpTopic& topic : english.contents()) {
        englishPages.push_back(topic.page);
        englishTitles.push_back(topic.title);
    }
    ASSERT_EQ(englishPages.size(), 8u);
    EXPECT_EQ(englishPages.front(), "/index.html");

    for (const char* code : {"de", "fr", "it"}) {
        const HelpBook book(kHelpFile, QString::fromLatin1(code));
        ASSERT_EQ(book.contents().size(), englishPages.size()) << code;
        for (std::size_t i = 0; i < englishPages.size(); ++i) {
            const HelpTopic& topic = book.contents()[i];
            EXPECT_EQ(topic.page, QStringLiteral("/%1%2").arg(QLatin1String(code), englishPages[i]))
                << code;
            EXPECT_FALSE(topic.title.isEmpty()) << code;
            // The welcome page may keep the product's name, never the English wording.
            EXPECT_NE(topic.title, englishTitles[i]) << code << " " << topic.title.toStdString();
        }
    }
}

// Every page the help is built from can be found from its language's contents: a page left
// out of a toc.hhc would be in the file and yet out of reach.
TEST(HelpFileTest, EveryPageIsInItsLanguagesContents) {
    for (const QString& source : helpSources()) {
        if (!source.endsWith(QLatin1String(".html")))
            continue;
        const qsizetype slash = source.indexOf(QLatin1Char('/'));
        const QString code = slash < 0 ? QStringLiteral("en") : source.left(slash);
        const HelpBook book(kHelpFile, code);
        bool listed = false;
        for (const HelpTopic& topic : book.contents())
            listed = listed || topic.page == QLatin1Char('/') + source;
        EXPECT_TRUE(listed) << source.toStdString();
    }
}

// A page's title is its entry in the contents, and every link of every page leads to a file
// that the help holds.
TEST(HelpFileTest, EveryPageIsTitledAsItsEntryAndEveryLinkLeadsSomewhere) {
    static const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"]*)\""));
    static const QRegularExpression title(QStringLiteral("<title>(.*)</title>"));
    const ChmFile chm(kHelpFile);
    const QStringList stored = chm.files();
    for (const char* code : {"en", "de", "fr", "it"}) {
        const HelpBook book(kHelpFile, QString::fromLatin1(code));
        for (const HelpTopic& topic : book.contents()) {
            const QString html = QString::fromUtf8(*book.read(topic.page));
            EXPECT_EQ(title.match(html).captured(1), topic.title) << topic.page.toStdString();
            const QUrl base(QStringLiteral("chm:") + topic.page);
            for (auto it = link.globalMatch(html); it.hasNext();) {
                const QUrl target = base.resolved(QUrl(it.next().captured(1)));
                EXPECT_TRUE(stored.contains(target.path()))
                    << topic.page.toStdString() << " links to " << target.toString().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace tessoral
