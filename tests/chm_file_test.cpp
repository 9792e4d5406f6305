/*
 * Checks ChmFile against the real help file that the build names: what it lists, what it reads,
 * and how it fails on files that are absent, foreign or damaged. A constructor that cannot use a
 * file throws AppError, while read() on an open file gives an empty optional for a path it does
 * not hold. The fixture writes the damaged copies into the test home, so the real file is only
 * read.
 */
#include "core/help/chm_file.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/help/help_book.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

const QString kHelpFile = QStringLiteral(TESSORAL_HELP_FILE);

class ChmFileTest : public testing::Test {
protected:
    // Returns the full path, since ChmFile is opened by path and not from bytes in memory.
    QString write(const QString& name, const QByteArray& bytes) {
        home.writeFile(name, bytes);
        return home.path() + QLatin1Char('/') + name;
    }

    test::TestHome home;
};

TEST_F(ChmFileTest, ListsItsFilesAndReadsThemByPathInAnyLetterCase) {
    const ChmFile chm(kHelpFile);
    const QStringList files = chm.files();
    EXPECT_TRUE(files.contains("/de/sign.html"));
    EXPECT_TRUE(files.contains("/toc.hhc"));
    for (const QString& file : files)
        EXPECT_FALSE(file.endsWith(QLatin1Char('/')) || file.startsWith(QLatin1String("/#")) ||
                     file.startsWith(QLatin1String("/$")) || file.startsWith(QLatin1String("::")))
            << file.toStdString() << " is a folder or the format's own";

    const std::optional<QByteArray> page = chm.read("/de/sign.html");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contains("<title>Fotos signieren</title>"));
    // The listing has this name in lower case, so only a lookup that ignores case finds the same
    // bytes.
    EXPECT_EQ(chm.read("/DE/Sign.HTML"), page);
    EXPECT_EQ(chm.read("/de/nothing.html"), std::nullopt);
}

TEST_F(ChmFileTest, AFileThatIsNoHelpFileIsAnErrorNamingIt) {
    const QByteArray whole = test::readFile(kHelpFile);
    // The header case below takes the first 100 bytes, which must be less than the whole file to
    // count as damaged.
    ASSERT_GT(whole.size(), 1000);
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing", home.path() + "/absent.chm"},
        {"empty", write("empty.chm", {})},
        {"text", write("text.chm", "Tessoral help\n")},
        {"signature only", write("signature.chm", "ITSF")},
        {"header only", write("header.chm", whole.left(100))},
        {"a photo", write("photo.chm", QByteArray::fromHex("ffd8ffe000104a46494600") +
                                           QByteArray(4000, '\x55'))},
    };
    for (const auto& c : cases) {
        try {
            ChmFile chm(c.path);
            ADD_FAILURE() << c.what << " was opened";
        } catch (const AppError& error) {
            EXPECT_TRUE(error.message().contains(QFileInfo(c.path).fileName())) << c.what;
        }
    }
}

// A file cut short, as by an interrupted copy, never passes for a guide: wherever it ends, a
// page is read whole or not at all, and the guide does not open.
TEST_F(ChmFileTest, AFileCutShortGivesNoPageInPartAndNoGuide) {
    const QByteArray whole = test::readFile(kHelpFile);
    const ChmFile intact(kHelpFile);
    // Cuts at every sixteenth: a file of 16000 bytes is cut at 1000, 2000 and so on up to 15000.
    // With fewer than 16 bytes the step would be 0 and the loop would have nothing to advance by.
    for (qsizetype size = whole.size() / 16; size < whole.size(); size += whole.size() / 16) {
        for (const qsizetype cut : {size, whole.size() - 1}) {
            const QString path = write(QStringLiteral("cut%1.chm").arg(cut), whole.left(cut));
            EXPECT_THROW(HelpBook(path, QStringLiteral("en")), AppError) << cut << " bytes";
            try {
                const ChmFile chm(path);
                for (const QString& file : intact.files()) {
                    // A page lost in the cut may throw or come back empty. Both are accepted, and
                    // the next page is still tried.
                    try {
                        const std::optional<QByteArray> bytes = chm.read(file);
                        if (bytes) {
                            EXPECT_EQ(*bytes, *intact.read(file))
                                << file.toStdString() << " of " << cut << " bytes";
                        }
                    } catch (const AppError&) {
                    }
                }
            } catch (const AppError&) {
            }
        }
    }
}

}  // namespace
}  // namespace tessoral
