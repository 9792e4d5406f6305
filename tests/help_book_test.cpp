/*
 * Checks the reading of the help, first on strings held in the tests and then on the built help
 * file. parseContents turns a sitemap into a tree of topics, and pageText reduces a page to its
 * visible words. HelpBook opens the file in one language and gives that language's first page,
 * contents and search hits.
 */
#include "core/help/help_book.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

const QString kHelpFile = QStringLiteral(TESSORAL_HELP_FILE);

// Titles and pages, indented by depth, for comparing trees at a glance.
QStringList outline(const std::vector<HelpTopic>& topics, const QString& indent = {}) {
    QStringList lines;
    for (const HelpTopic& topic : topics) {
        lines << indent + topic.title + QStringLiteral(" -> ") + topic.page;
        // Each level adds two spaces, so a child of "A" comes out right below it as "  B -> ". A
        // topic without a page ends in the bare arrow.
        lines << outline(topic.children, indent + QStringLiteral("  "));
    }
    return lines;
}

TEST(HelpContentsTest, ReadsTheSitemapAsHtmlHelpWritesIt) {
    // The sample mixes what a reader has to cope with: tags in either case, attribute values in
    // double quotes, single quotes or none, a site properties object that is no topic, and a topic
    // inside a comment that must not appear.
    const QByteArray sitemap = R"(<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML//EN">
<HTML><HEAD><meta name="GENERATOR" content="HTML Help Workshop"></HEAD><BODY>
<OBJECT type="text/site properties"><param name="ImageType" value="Folder"></OBJECT>
<!-- <LI><OBJECT type="text/sitemap"><param name="Name" value="Commented out"></OBJECT> -->
<UL>
  <LI> <OBJECT type="text/sitemap">
        <param name="Name" value="Aper&#231;u &amp; r&eacute;sum&#xE9;">
        <param name="Local" value="fr/preview.html">
        </OBJECT>
  <UL>
    <LI><object TYPE='text/sitemap'><PARAM NAME=name VALUE="Deeper"><param name="Local" value="ms-its:Tessoral.chm::/fr/deeper.html#part"></object>
    <LI><OBJECT type="text/sitemap"><param name="Name" value="A heading"></OBJECT>
    <UL>
      <LI><OBJECT type="text/sitemap"><param name="Name" value="Deepest"><param name="Local" value="sub\deepest.html"></OBJECT>
    </UL>
  </UL>
  <LI><OBJECT type="text/sitemap"><param name="Name" value="Last"><param name="Local" value="/last.html"></OBJECT>
</UL>
</BODY></HTML>)";
    // Pages come out as absolute paths: the "ms-its:...::" prefix is dropped, a backslash becomes
    // a slash and a missing leading slash is added. Numeric references and &amp; are decoded,
    // while &eacute; stays as written. "A heading" has no page but still carries its child.
    EXPECT_EQ(outline(parseContents(sitemap)),
              QStringList({QString::fromUtf8("Aperçu & r&eacute;sumé -> /fr/preview.html"),
                           "  Deeper -> /fr/deeper.html#part", "  A heading -> ",
                           "    Deepest -> /sub/deepest.html", "Last -> /last.html"}));
}

TEST(HelpContentsTest, DamagedSitemapsGiveWhatTheyHoldWithoutFailing) {
    // A topic counts once its OBJECT is closed, so the unfinished one is dropped, while lists left
    // open lose nothing. Closing tags without a list are ignored, and a topic outside any list
    // goes to the top level.
    const struct {
        const char* what;
        QByteArray sitemap;
        QStringList outline;
    } cases[] = {
        {"nothing", "", {}},
        {"not a sitemap", "<html><body><p>Hello</p></body></html>", {}},
        {"unclosed lists",
         "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></OBJECT><UL>"
         "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"B\"></OBJECT>",
         {"A -> ", "  B -> "}},
        {"topic outside any list",
         "<OBJECT type=\"text/sitemap\"><param name=\"Local\" value=\"a.html\"></OBJECT></UL></UL>",
         {" -> /a.html"}},
        {"unfinished topic",
         "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\">",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outline(parseContents(c.sitemap)), c.outline) << c.what;

    // Nesting far deeper than any guide is kept at a bounded depth.
    QByteArray deep;
    // Each round opens one more list and closes none, which asks for a tree 1000 levels deep.
    for (int i = 0; i < 1000; ++i)
        deep += "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"x\"></OBJECT>";
    const std::vector<HelpTopic> tree = parseContents(deep);
    std::size_t depth = 0;
    // Follows the last topic of each level down until a level is empty; the test for empty comes
    // before back() is called on it.
    for (const std::vector<HelpTopic>* level = &tree; !level->empty();
         level = &level->back().children)
        ++depth;
    EXPECT_LE(depth, 16u);
}

TEST(HelpPageTextTest, IsTheTextAReaderSees) {
    // Inline tags do not split a word, so "<b>Sign</b>s" reads "Signs", whereas headings,
    // paragraphs and list items are set apart by one space. Title, style, script and comments
    // leave no text. &#x1F600; lies beyond 16 bits and needs two QChars; an unknown entity stays
    // as written.
    const QByteArray html = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<title>Not in the text</title><style>h1 { color: red }</style></head>
<body><h1>Signing</h1><p>Press <b>Sign</b>s&nbsp;and <kbd>F1</kbd>&mdash;done.</p>
<!-- a note --><script>var hidden = 1;</script><ul><li>one</li><li>two &amp; three</li></ul>
<p>Größe &lt;48&gt; &#215; &#x1F600; &bogus;</p></body></html>)";
    EXPECT_EQ(pageText(html), QString::fromUtf8("Signing Press Signs and F1—done. one two & three "
                                                "Größe <48> × 😀 &bogus;"));
}

TEST(HelpBookTest, OpensInTheAskedLanguageAndInEnglishWhenTheFileHasNoneInIt) {
    // English pages lie at the root and the other languages in a folder named by their code. "es"
    // and an empty code have no guide in the file and must get the English one.
    const struct {
        const char* code;
        const char* firstPage;
        const char* firstTitle;
    } cases[] = {
        {"en", "/index.html", "Welcome to Tessoral"},
        {"de", "/de/index.html", "Willkommen bei Tessoral"},
        {"fr", "/fr/index.html", "Bienvenue dans Tessoral"},
        {"it", "/it/index.html", "Benvenuto in Tessoral"},
        {"es", "/index.html", "Welcome to Tessoral"},
        {"", "/index.html", "Welcome to Tessoral"},
    };
    for (const auto& c : cases) {
        const HelpBook book(kHelpFile, QString::fromLatin1(c.code));
        EXPECT_EQ(book.firstPage(), QString::fromLatin1(c.firstPage)) << c.code;
        // Stops the test here, since front() on an empty vector is undefined.
        ASSERT_FALSE(book.contents().empty()) << c.code;
        EXPECT_EQ(book.contents().front().title, QString::fromUtf8(c.firstTitle)) << c.code;
    }
}

TEST(HelpBookTest, SearchListsThePagesHoldingEveryWordInAnyCase) {
    // Joins title and page, so one comparison covers both and the order of the hits.
    const auto titles = [](const std::vector<HelpBook::Hit>& hits) {
        QStringList list;
        for (const HelpBook::Hit& hit : hits)
            list << hit.title + QStringLiteral(" ") + hit.page;
        return list;
    };
    // The query is split at white space and every word must be on the page: "modification" alone
    // would hit, but not together with a word that is nowhere. An empty query finds nothing. Case
    // is ignored beyond ASCII too, as "häkchen" and "Änderungszeit" show.
    const struct {
        const char* code;
        const char* query;
        QStringList found;
    } cases[] = {
        {"en", "f1", {"Welcome to Tessoral /index.html", "Using the keyboard /keyboard.html"}},
        {"en", "  MODIFICATION   signed ", {"Signing your photos /sign.html"}},
        {"en", "modification nowhere-at-all", {}},
        {"en", "", {}},
        {"en", "quality", {"The signature /signature.html", "Signing your photos /sign.html"}},
        {"de",
         "häkchen",
         {"Einen Ordner wählen /de/folder.html", "Mit der Tastatur /de/keyboard.html"}},
        {"de", "Änderungszeit", {"Fotos signieren /de/sign.html"}},
        {"fr",
         "TOUT décocher",
         {"Choisir un dossier /fr/folder.html", "Au clavier /fr/keyboard.html"}},
        {"it", "aggiungi riga", {"Lingue e impostazioni /it/settings.html"}},
        // Markup and the style sheet are not text.
        {"en", "stylesheet", {}},
        {"en", "kbd", {}},
    };
    for (const auto& c : cases) {
        const HelpBook book(kHelpFile, QString::fromLatin1(c.code));
        EXPECT_EQ(titles(book.search(QString::fromUtf8(c.query))), c.found)
            << c.code << " " << c.query;
    }
}

}  // namespace
}  // namespace tessoral
