/*
 * Checks that file names survive the trip between raw bytes on disk and Qt strings even when the
 * bytes are not valid UTF-8. The bytes are decoded into a QString or FilePath, carried as text,
 * then turned back and compared with the start. A second form, made for display, gives up the
 * exact bytes and shows replacement characters. The later tests use real folders and URLs to see
 * that the bytes still name the same thing outside the program.
 */
#include "core/files/native_name.h"

#include <QFile>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

TEST(NativeNameTest, EveryNameComesBackAsItsOwnBytes) {
    const QByteArray names[] = {
        "plain.jpg",
        "caf\xc3\xa9.jpg",              // UTF-8
        "caf\xe9.jpg",                  // Latin-1
        "\xf0\x9f\x93\xb7 camera.jpg",  // beyond the BMP
        "\xed\xb2\x80.jpg",             // an encoded surrogate is no UTF-8
        "\xc0\xaf overlong.jpg",        // an overlong '/'
        "cut \xe2\x82",                 // a sequence cut short at the end
        "\xff\xfe\x80\x81",             // nothing but stray bytes
        "\xf4\x90\x80\x80.jpg",         // four bytes above U+10FFFF
    };
    // The comparison is on bytes, and a failure prints them in hex because many of these names
    // cannot be printed as text.
    for (const QByteArray& native : names) {
        const QString name = decodeFileName(native);
        EXPECT_EQ(encodeFileName(name), native) << native.toHex().toStdString();
    }
}

TEST(NativeNameTest, UndecodableBytesShowAsReplacementCharacters) {
    EXPECT_EQ(decodeFileName("caf\xc3\xa9.jpg"), QString::fromUtf8("café.jpg"));
    EXPECT_EQ(displayFileName(decodeFileName("caf\xe9.jpg")), QString::fromUtf8("caf\uFFFD.jpg"));
    // Both names read as "café" in their own encodings, but they are different files, so their
    // decoded forms must differ too.
    EXPECT_NE(decodeFileName("caf\xe9.jpg"), decodeFileName("caf\xc3\xa9.jpg"));
}

// A path keeps its bytes through the escaped text the window and the settings carry, and shows
// each byte that is not UTF-8 as a replacement character.
TEST(FilePathTest, KeepsItsBytesThroughTheEscapedFormAndShowsStandIns) {
    const struct {
        QByteArray native;
        const char* shown;
    } cases[] = {
        {"/photos/caf\xc3\xa9.jpg", "/photos/caf\u00e9.jpg"},
        {"/photos/caf\xe9.jpg", "/photos/caf\uFFFD.jpg"},
        {"/\xc9t\xe9/\xff\xfe.jpg", "/\uFFFDt\uFFFD/\uFFFD\uFFFD.jpg"},
    };
    for (const auto& c : cases) {
        const FilePath path = FilePath::fromNative(c.native);
        EXPECT_EQ(path.native(), c.native);
        EXPECT_EQ(FilePath::fromEscaped(path.escaped()), path) << c.shown;
        EXPECT_EQ(path.display(), QString::fromUtf8(c.shown));
    }
    EXPECT_NE(FilePath::fromNative("caf\xe9.jpg"), FilePath::fromNative("caf\xc3\xa9.jpg"));
    // Unequal keys may share a hash in general; this asks that these two do not.
    EXPECT_NE(qHash(FilePath::fromNative("caf\xe9.jpg")),
              qHash(FilePath::fromNative("caf\xc3\xa9.jpg")));
}

TEST(FilePathTest, JoinsAFolderAndANameAndSplitsThemAgain) {
    // The third row joins to an empty folder and gains no slash, while "/photos" gains one. In the
    // last row the name is itself a whole path, and the split falls at its last slash. The folder
    // part keeps its trailing slash, or is empty when there is none.
    const struct {
        QByteArray folder, name, joined, fileName, folderPart;
    } cases[] = {
        {"/photos/", "caf\xe9.jpg", "/photos/caf\xe9.jpg", "caf\xe9.jpg", "/photos/"},
        {"/photos", "a.jpg", "/photos/a.jpg", "a.jpg", "/photos/"},
        {"", "a.jpg", "a.jpg", "a.jpg", ""},
        {"", "/\xc9t\xe9/a.jpg", "/\xc9t\xe9/a.jpg", "a.jpg", "/\xc9t\xe9/"},
    };
    for (const auto& c : cases) {
        const FilePath joined = FilePath::fromNative(c.folder).joined(FilePath::fromNative(c.name));
        EXPECT_EQ(joined.native(), c.joined) << c.joined.toStdString();
        EXPECT_EQ(joined.fileName().native(), c.fileName) << c.joined.toStdString();
        EXPECT_EQ(joined.folder().native(), c.folderPart) << c.joined.toStdString();
    }
}

TEST(NativeNameTest, AFolderPickedThroughQtsDecodingIsFoundByItsRealBytes) {
    test::TestHome home;
    const QByteArray root = QFile::encodeName(home.path());
    ASSERT_EQ(::mkdir(root + "/Vacances \xe9t\xe9", 0700), 0);
    ASSERT_EQ(::mkdir(root + "/Vacances \xe9t\xe9/jour 1", 0700), 0);
    // fromUtf8 turns each stray E9 byte into U+FFFD, so this text no longer holds the bytes of the
    // folder made above. The lookup has to find them on disk.
    const QString shown = home.path() + QString::fromUtf8("/Vacances \xe9t\xe9/jour 1/");
    const FilePath real = findFileByDecodedPath(shown);
    EXPECT_EQ(real.native(), root + "/Vacances \xe9t\xe9/jour 1/");
    EXPECT_TRUE(isDirectory(real));
    EXPECT_EQ(findFileByDecodedPath(home.path()).escaped(), home.path())
        << "a plain path is itself";

    // Two names that Qt shows alike cannot be told apart.
    ASSERT_EQ(::mkdir(root + "/Vacances \xe8t\xe9", 0700), 0);
    EXPECT_EQ(findFileByDecodedPath(shown).escaped(), QString());
    EXPECT_EQ(findFileByDecodedPath(home.path() + "/nowhere/").escaped(), QString());
}

TEST(NativeNameTest, FileUrlsCarryTheRealBytes) {
    const QString plain = QStringLiteral("/tmp/Holiday 2026 @sea!/");
    EXPECT_EQ(fileUrl(FilePath::fromEscaped(plain)), QUrl::fromLocalFile(plain));
    // The byte E9 goes into the URL as %E9. Encoding the name as UTF-8 text first would give other
    // bytes, and so another file.
    EXPECT_EQ(fileUrl(FilePath::fromNative("/tmp/caf\xe9/")).toEncoded(), "file:///tmp/caf%E9/");
}

}  // namespace
}  // namespace tessoral
