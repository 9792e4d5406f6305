#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

// The built help is a real compiled HTML help file (it starts with the ITSF signature) whose
// directory names every page of the sources.
TEST(HelpFileTest, TheBuiltHelpIsACompiledHelpFileHoldingEveryPage) {
    const QByteArray chm = test::readFile(QStringLiteral(TESSORAL_HELP_FILE));
    ASSERT_GT(chm.size(), 1000) << "no help file was built";
    EXPECT_TRUE(chm.startsWith("ITSF"));
    const QStringList sources = QStringLiteral(TESSORAL_HELP_SOURCES).split(QLatin1Char(','));
    int pages = 0;
    for (const QString& source : sources) {
        if (!source.endsWith(QLatin1String(".html")))
            continue;
        ++pages;
        EXPECT_TRUE(chm.contains(("/" + source).toUtf8())) << source.toStdString();
    }
    EXPECT_EQ(pages, 6);
    EXPECT_TRUE(chm.contains("/toc.hhc"));
}

}  // namespace
}  // namespace tessoral
