// The errors a person reads, each through the code that meets it, in English and in German: what
// went wrong, the file, what became of it, what to do, the code for a bug report.
#include <cerrno>

#include <QBuffer>
#include <QFile>
#include <jerror.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/files/journal.h"
#include "core/language/lang_file.h"
#include "core/photo/jpeg_codec.h"
#include "core/run/sign_run.h"
#include "tests/jpeg_fixtures.h"
#include "tests/save_fixture.h"

namespace tessoral {
namespace {

// Provokes real failures in reading and saving a photo and compares the whole message with its
// exact wording. Each test runs once per language: the parameter picks the language file that the
// fixture loads into the global state, and also the text to expect. Failed reads go through a
// codec of their own, failed saves through the save fixture's helper, and both give back the
// message as a string. After the message, the tests look at the files too, since the text makes a
// promise about the photo that the bytes on disk must keep.
struct Words {
    const char* english;
    const char* german;
};

class ErrorMessagesTest : public test::SaveTest, public testing::WithParamInterface<int> {
protected:
    // The language file as the program picks and reads it.
    void SetUp() override {
        // The state is global, so it is reset here and again after the test; otherwise a language
        // file from one run would still be in place for the next.
        appState() = AppState{};
        appState().LangFile = std::make_unique<LanguageFile>(LanguageFile::fromPath(
            QStringLiteral(TESSORAL_LANGUAGES_DIR "/") + languageFileName(GetParam())));
        // Stops here if the language file gave nothing, rather than letting every comparison below
        // fail with a puzzling text.
        ASSERT_FALSE(appState().LangFile->isEmpty());
    }
    void TearDown() override { appState() = AppState{}; }

    // The message with `path` in its place, in the language under test.
    static QString expected(const Words& words, const QString& path) {
        // 4 is German and any other parameter English. The path goes in for %1, so the wording of
        // both languages needs that mark.
        return QString::fromUtf8(GetParam() == 4 ? words.german : words.english).arg(path);
    }

    // Gives the text of the error that reading throws, or a null string when the read succeeds, so
    // a bad photo that is accepted fails the comparison as well.
    static QString readError(const QString& path) {
        JpegCodec codec;
        QImage bitmap;
        try {
            readPhoto(codec, FilePath::fromEscaped(path), bitmap);
        } catch (const AppError& error) {
            return error.message();
        }
        return {};
    }

    const QByteArray photo = test::makeJpeg(test::makePhoto({96, 64}));
};

TEST_P(ErrorMessagesTest, APhotoThatCannotBeReadSaysWhyAndThatItIsLeftAlone) {
    // A real PNG under a .jpg name: the content has to decide, not the extension.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    test::makePhoto({8, 8}).save(&buffer, "PNG");
    const struct {
        const char* name;
        QByteArray bytes;
        Words words;
    } cases[] = {
        {"png.jpg",
         png,
         {"This is not a JPEG file.\n\"%1\"\nThe photo is left unchanged.\n[JPEG error #53]",
          "Dies ist keine JPEG-Datei.\n\"%1\"\nDas Foto bleibt unverändert.\n[JPEG error #53]"}},
        {"empty.jpg",
         {},
         {"The file is empty.\n\"%1\"\nThe photo is left unchanged.\n[JPEG error #42]",
          "Die Datei ist leer.\n\"%1\"\nDas Foto bleibt unverändert.\n[JPEG error #42]"}},
        {"cut.jpg",
         test::withDamage(photo, test::Damage::Truncated),
         {"The photo is damaged: its data ends early.\n\"%1\"\nThe photo is left unchanged.\n"
          "[JPEG warning #120]",
          "Das Foto ist beschädigt: seine Daten enden zu früh.\n\"%1\"\nDas Foto bleibt "
          "unverändert.\n[JPEG warning #120]"}},
    };
    // The expected texts spell out libjpeg's message codes as digits. A library that numbers them
    // differently stops the build here instead of causing mismatches at run time.
    static_assert(JERR_NO_SOI == 53 && JERR_INPUT_EMPTY == 42 && JWRN_JPEG_EOF == 120);
    for (const auto& c : cases) {
        home.writeFile(c.name, c.bytes);
        const QString path = home.path() + "/" + c.name;
        EXPECT_EQ(readError(path), expected(c.words, path));
        // Checks the promise in the message: the file holds the same bytes after the failed read.
        EXPECT_EQ(test::readFile(path), c.bytes);
    }
    // This file was never written, so opening it fails before any decoding and the last line names
    // the system error instead of a JPEG code.
    EXPECT_EQ(readError(home.path() + "/gone.jpg"),
              expected({"Cannot open file: it is no longer there.\n\"%1\"\nThe photo is left "
                        "unchanged.\n[ENOENT]",
                        "Datei kann nicht geöffnet werden: sie ist nicht mehr vorhanden.\n\"%1\"\n"
                        "Das Foto bleibt unverändert.\n[ENOENT]"},
                       home.path() + "/gone.jpg"));
}

TEST_P(ErrorMessagesTest, ASaveRefusedInAReadOnlyFolderSaysToChooseAnother) {
    home.writeFile("shut/photo.jpg", photo);
    // The file itself gets write permission for everyone and its folder loses it, so the refusal
    // can come only from the folder.
    const QString path = home.path() + "/shut/photo.jpg";
    ::chmod(QFile::encodeName(path).constData(), 0666);
    ::chmod(QFile::encodeName(home.path() + "/shut").constData(), 0555);
    const QString want = expected(
        {"Cannot create file: you have no permission to write to it or to its folder.\n\"%1\"\n"
         "The photo is left unchanged.\nChoose a folder you can write to.\n[EACCES]",
         "Datei kann nicht geschrieben werden: Sie haben keine Berechtigung, in die Datei oder "
         "ihren Ordner zu schreiben.\n\"%1\"\nDas Foto bleibt unverändert.\nWählen Sie einen "
         "Ordner, in den Sie schreiben dürfen.\n[EACCES]"},
        path);
    // Mode bits do not hold root back, so the save has to run without those rights. The texts are
    // compared inside the call and just the verdict comes out.
    EXPECT_TRUE(asUnprivileged([&] { return failure(path, "stamped", identity(path)) == want; }));
    ::chmod(QFile::encodeName(home.path() + "/shut").constData(), 0755);
    EXPECT_EQ(read(path), photo);
}

TEST_P(ErrorMessagesTest, ACopyIntoALinkedPhotoThatFailsOnceBegunWillBeCompleted) {
    const QString path = write("linked.jpg", photo);
    link(path, home.path() + "/second.jpg");
    // Static, because a lambda without captures can still read it. It is assigned apart from its
    // declaration so that the second language's run takes the inode of its own photo.
    static ino_t photoInode;
    photoInode = statOf(path).st_ino;
    // The photo's own sync fails: its bytes are already being overwritten.
    const SyncFunction previous = setFileSyncForTesting([](int fd) {
        // Compares inodes, since a descriptor does not tell the file's name. Syncs of other files
        // go through to the real fsync, so the save gets as far as the photo.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == photoInode) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    });
    const QByteArray stamped = test::makeJpeg(test::makePhoto({96, 64}), {.quality = 60});
    const QString message = failure(path, stamped, identity(path));
    // Put back before the copy is completed below, so that no sync made there meets the injected
    // fault.
    setFileSyncForTesting(previous);
    EXPECT_EQ(message,
              expected({"Cannot finish writing file: the disk reported a fault.\n\"%1\"\nThe "
                        "photo is being rewritten: it will be completed at the next start.\n"
                        "Check the disk and its connection.\n[EIO]",
                        "Datei kann nicht fertig geschrieben werden: der Datenträger hat einen "
                        "Fehler gemeldet.\n\"%1\"\nDas Foto wird gerade neu geschrieben: Es wird "
                        "beim nächsten Start fertiggestellt.\nPrüfen Sie den Datenträger und "
                        "seine Verbindung.\n[EIO]"},
                       path));
    completePendingCopies();
    EXPECT_EQ(read(path), stamped) << "as promised";
    EXPECT_EQ(read(home.path() + "/second.jpg"), stamped);
}

// The names must stay unique, as GoogleTest requires: a third value would also be called English
// here and be given English texts above until both places know it.
INSTANTIATE_TEST_SUITE_P(Languages, ErrorMessagesTest, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 4 ? "German" : "English";
                         });

}  // namespace
}  // namespace tessoral
