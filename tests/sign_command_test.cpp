// Signing from a script: the real program with --sign, against a Sign run of the window.
#include "core/run/sign_command.h"

#include <csignal>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/atomic_file.h"
#include "core/files/native_name.h"
#include "core/run/command_line.h"
#include "gui/theme.h"
#include "tests/photo_folder_fixture.h"
#include "tests/save_fixture.h"

namespace tessoral {
namespace {

class SignCommandTest : public test::PhotoFolderTest {
protected:
    // The same photos, with the same file dates, in `count` folders.
    QStringList sameFolders(int count, int photos, QSize size = {640, 480}) {
        QStringList folders;
        const QDateTime when(QDate(2025, 7, 14), QTime(10, 30));
        for (int f = 0; f < count; ++f) {
            const QString dir = QStringLiteral("Set%1/").arg(f);
            for (int i = 0; i < photos; ++i) {
                const QString name = dir + QStringLiteral("IMG_%1.jpg").arg(i);
                home.writeFile(
                    name,
                    test::makeJpeg(
                        test::makePhoto(size + QSize(16 * i, 0)),
                        {.dateTaken = i == 0 ? std::optional<QByteArray>("2019:05:01 08:00:00")
                                             : std::nullopt}));
                QFile file(home.path() + "/" + name);
                EXPECT_TRUE(file.open(QIODevice::ReadWrite));
                EXPECT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
            }
            folders << home.path() + "/" + dir;
        }
        return folders;
    }

    QList<QByteArray> contents(const QString& dir, int photos) {
        QList<QByteArray> out;
        for (int i = 0; i < photos; ++i)
            out << test::readFile(dir + QStringLiteral("IMG_%1.jpg").arg(i));
        return out;
    }

    // The real program, as a script starts it: no display, no settings of its own.
    struct Result {
        int exitCode = -1;
        QString errors;
    };
    static QProcess* start(QProcess& process, const QStringList& arguments,
                           const QString& locale = QStringLiteral("C.UTF-8")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QString::fromLatin1(name));
        env.insert("LANG", locale);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TESSORAL_BIN), arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        return &process;
    }
    static Result run(const QStringList& arguments,
                      const QString& locale = QStringLiteral("C.UTF-8")) {
        QProcess process;
        start(process, arguments, locale);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardError())};
    }
};

// What the window writes, the command line writes, byte for byte: at the first start's settings
// and with every setting changed.
TEST_F(SignCommandTest, TheFilesAreByteForByteThoseTheWindowWrites) {
    const QStringList folders = sameFolders(4, 2);
    const auto form = startIn(folders[0]);
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    const Result plain = run({"--sign", folders[1]});
    ASSERT_EQ(plain.exitCode, 0) << plain.errors.toStdString();
    EXPECT_EQ(contents(folders[1], 2), contents(folders[0], 2));

    form->openFolder(FilePath::fromEscaped(folders[2]));
    settle(*form);
    QTest::mouseClick(form->findChild<QRadioButton*>("TextCheck2"), Qt::LeftButton);
    form->findChild<QLineEdit*>("TextEdit")->setText("Côte d'Azur & co");
    form->findChild<QRadioButton*>("PosCheck2")->setChecked(true);  // top left
    form->findChild<QComboBox*>("FontEdit2")->setCurrentText("48");
    const QString family = form->findChild<QComboBox*>("FontEdit1")->itemText(1);
    form->findChild<QComboBox*>("FontEdit1")->setCurrentText(family);
    theme::setColor(form->findChild<QWidget*>("FontLabel4"), QPalette::WindowText,
                    QColor(200, 30, 90));
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    const Result styled = run({"--sign", folders[3], "--text", "Côte d'Azur & co", "--place",
                               "top-left", "--size", "48", "--font", family, "--color", "#c81e5a"});
    ASSERT_EQ(styled.exitCode, 0) << styled.errors.toStdString();
    EXPECT_EQ(contents(folders[3], 2), contents(folders[2], 2));
    EXPECT_NE(contents(folders[3], 2), contents(folders[1], 2));
}

// A relative size and its margin, from the Options dialog or from the line: the same files, and
// another margin moves the text.
TEST_F(SignCommandTest, ARelativeSizeAndItsMarginSignAsTheWindowDoes) {
    const QStringList folders = sameFolders(3, 1);
    const auto form = startIn(folders[0]);
    SignOptions options;
    options.relativeSize = true;
    options.margin = 20;
    form->setSignOptions(options);
    form->findChild<QComboBox*>("FontEdit2")->setCurrentText("10");  // a cell of 48 pixels
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    const Result chosen = run({"--sign", folders[1], "--size", "10%", "--margin", "20%"});
    ASSERT_EQ(chosen.exitCode, 0) << chosen.errors.toStdString();
    EXPECT_EQ(contents(folders[1], 1), contents(folders[0], 1));
    const Result standard = run({"--sign", folders[2], "--size", "10%"});
    ASSERT_EQ(standard.exitCode, 0) << standard.errors.toStdString();
    EXPECT_NE(contents(folders[2], 1), contents(folders[0], 1))
        << "24 pixels from the edges, not 10";
}

// A relative size too wide for a portrait is drawn smaller there and nowhere else, the same from
// the window and from the line, and both say how many photos needed it.
TEST_F(SignCommandTest, ATextDrawnSmallerToFitIsToldByTheWindowAndByTheCommandLine) {
    QStringList folders;
    for (const QString dir : {"Set0/", "Set1/"}) {
        home.writeFile(dir + "IMG_0.jpg", test::makeJpeg(test::makePhoto({1200, 480})));
        home.writeFile(dir + "IMG_1.jpg", test::makeJpeg(test::makePhoto({480, 1200})));
        folders << home.path() + "/" + dir;
    }
    const QString text = QStringLiteral("Canon EOS 70D · EF-S 18-135mm · 29.10.2023");
    const QString told =
        "1 photo was signed with its text drawn smaller, so that all of it fits on the photo.";
    const auto form = startIn(folders[0]);
    SignOptions options;
    options.relativeSize = true;
    form->setSignOptions(options);
    QTest::mouseClick(form->findChild<QRadioButton*>("TextCheck2"), Qt::LeftButton);
    form->findChild<QLineEdit*>("TextEdit")->setText(text);
    form->findChild<QComboBox*>("FontEdit2")->setCurrentText("8");
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    ASSERT_EQ(informed.size(), 1);
    EXPECT_TRUE(informed.front().endsWith("\n" + told)) << informed.front().toStdString();

    const Result result = run({"--sign", folders[1], "--size", "8%", "--text", text});
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_TRUE(result.errors.contains(told)) << result.errors.toStdString();
    EXPECT_EQ(contents(folders[1], 2), contents(folders[0], 2));
}

TEST_F(SignCommandTest, ABadArgumentIsNamedAndTouchesNothing) {
    const QString folder = sameFolders(1, 1).first();
    const QList<QByteArray> before = contents(folder, 1);
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{"--sign", folder, "--size", "300"}, "--size must be"},
        {{"--sign", folder, "--colour", "#000000"}, "unknown option --colour"},
        {{"--sign", folder, "--color", "#1234567"}, "--color must be #RRGGBB, not \"#1234567\""},
        {{"--sign", folder, "--color", "#123456zz"}, "--color must be #RRGGBB, not \"#123456zz\""},
        {{"--sign", folder, "--font", "No Such Family"}, "no font family \"No Such Family\""},
        {{"--sign", folder + "missing.jpg"}, "missing.jpg is no file"},
        {{"--outline", folder}, "--outline needs --sign"},
    };
    for (const auto& c : cases) {
        const Result result = run(c.arguments);
        EXPECT_EQ(result.exitCode, kBadArguments) << c.error;
        EXPECT_TRUE(result.errors.contains(QString::fromUtf8(c.error)))
            << result.errors.toStdString();
        EXPECT_EQ(contents(folder, 1), before) << c.error;
    }
    EXPECT_EQ(run({"--help"}).exitCode, 0);
}

TEST_F(SignCommandTest, AFailingPhotoEndsTheRunThereWithExitCode1) {
    const QString folder = sameFolders(1, 3).first();
    home.writeFile("Set0/IMG_1.jpg", "not a photo");
    const QList<QByteArray> before = contents(folder, 3);
    const Result result = run({"--sign", folder});
    EXPECT_EQ(result.exitCode, kRunFailed);
    EXPECT_TRUE(result.errors.contains("IMG_1.jpg")) << result.errors.toStdString();
    const QList<QByteArray> after = contents(folder, 3);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]) << "the photos after it are not touched";
}

TEST_F(SignCommandTest, WhatAPhotoCouldNotKeepIsToldAndThePhotoIsSignedAllTheSame) {
    const QString folder = sameFolders(1, 2).first();
    // Cut short where it names an orientation, which signing resets: it cannot be kept as it is.
    const QByteArray unreadableXmp = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
                                     "<x:xmpmeta><rdf:RDF tiff:Orientation=\"1\"";
    home.writeFile("Set0/IMG_1.jpg", test::withSegments(test::readFile(folder + "IMG_1.jpg"),
                                                        {{0xE1, unreadableXmp}}));
    home.writeFile("Set0/IMG_1.jpg.xmp", "<x:xmpmeta>not closed");
    const QList<QByteArray> before = contents(folder, 2);
    const Result result = run({"--sign", folder});
    EXPECT_EQ(result.exitCode, kSignedAll);
    EXPECT_TRUE(result.errors.contains(
        "1 photo was signed without part of its information, which was damaged or too large: "
        "XMP.\n  1 sidecar file was left as it was, as it could not be read or written:\n  " +
        folder + "IMG_1.jpg.xmp"))
        << result.errors.toStdString();
    EXPECT_NE(contents(folder, 2), before);
}

// What follows a picture is kept; an index that cannot be kept true is named on standard error,
// and its photo's original is kept in the Trash though --trash was not given. Exit code 0: every
// photo is signed, and nothing is lost.
TEST_F(SignCommandTest, AnIndexThatCannotBeKeptTrueIsNamedAndItsOriginalKeptInTheTrash) {
    const QString folder = sameFolders(1, 2).first();
    const char kVideo[] =
        "\0\0\0\x10"
        "ftypmp42 and the rest of a video";
    const QByteArray video(kVideo, sizeof kVideo - 1);
    const QByteArray second = test::makeJpeg(test::makePhoto({32, 24}));
    const QByteArray motion = test::readFile(folder + "IMG_0.jpg") + video;
    const QByteArray astray = test::withPictureIndex(test::readFile(folder + "IMG_1.jpg"), {second},
                                                     {.intoPrimary = true});
    home.writeFile("Set0/IMG_0.jpg", motion);
    home.writeFile("Set0/IMG_1.jpg", astray);
    const Result result = run({"--sign", folder, "--keep-quality"});
    EXPECT_EQ(result.exitCode, kSignedAll) << result.errors.toStdString();
    EXPECT_TRUE(result.errors.contains(
        "1 photo was signed without its multi-picture index (MPF), which could not be made to "
        "point at its other pictures again; they still follow the picture, and the original was "
        "kept in the Trash:\n  " +
        folder + "IMG_1.jpg"))
        << result.errors.toStdString();
    const QByteArray signedMotion = test::readFile(folder + "IMG_0.jpg");
    EXPECT_NE(signedMotion, motion);
    EXPECT_TRUE(signedMotion.endsWith(video));
    EXPECT_TRUE(test::readFile(folder + "IMG_1.jpg").endsWith(second));
    EXPECT_EQ(QDir(home.trashDir() + "/files").entryList(QDir::Files), QStringList{"IMG_1.jpg"});
    EXPECT_EQ(test::readFile(home.trashDir() + "/files/IMG_1.jpg"), astray);
}

TEST_F(SignCommandTest, ADamagedPhotoEndsTheRunThereUntouchedInTheLocalesLanguage) {
    const QString folder = sameFolders(1, 3).first();
    // Small: libjpeg-turbo reports a bad Huffman code only outside its fast path, which a photo
    // of a few kilobytes never takes.
    const QByteArray whole = test::makeJpeg(test::makePhoto({96, 64}));
    struct Case {
        test::Damage damage;
        QString locale;
        const char* words;
    };
    const Case cases[] = {
        {test::Damage::Truncated, "C.UTF-8", "The photo is damaged: its data ends early."},
        {test::Damage::Truncated, "de_DE.UTF-8",
         "Das Foto ist beschädigt: seine Daten enden zu früh."},
        {test::Damage::BadHuffmanCode, "fr_FR.UTF-8",
         "La photo est endommagée : ses données contiennent un code invalide."},
        {test::Damage::MarkerInData, "it_IT.UTF-8",
         "La foto è danneggiata: manca una parte dei suoi dati."},
    };
    for (const Case& c : cases) {
        home.writeFile("Set0/IMG_1.jpg", test::withDamage(whole, c.damage));
        const QList<QByteArray> before = contents(folder, 3);
        const Result result = run({"--sign", folder + "IMG_1.jpg", folder + "IMG_2.jpg"}, c.locale);
        EXPECT_EQ(result.exitCode, kRunFailed) << c.words;
        EXPECT_TRUE(result.errors.contains(QString::fromUtf8(c.words)))
            << result.errors.toStdString();
        EXPECT_TRUE(result.errors.contains("\"" + folder + "IMG_1.jpg\"\n"))
            << result.errors.toStdString();
        EXPECT_EQ(contents(folder, 3), before) << "the photo and those after it are untouched";
    }
    // Stray bytes before a marker lose nothing: such a photo is signed.
    home.writeFile("Set0/IMG_1.jpg", test::withDamage(whole, test::Damage::ExtraneousBytes));
    const Result result = run({"--sign", folder + "IMG_1.jpg"});
    EXPECT_EQ(result.exitCode, kSignedAll) << result.errors.toStdString();
    EXPECT_NE(test::readFile(folder + "IMG_1.jpg"),
              test::withDamage(whole, test::Damage::ExtraneousBytes));
}

TEST_F(SignCommandTest, CtrlCFinishesThePhotoInHandAndLeavesTheRest) {
    constexpr int kPhotos = 10;
    const QString folder = sameFolders(1, kPhotos, {3000, 2000}).first();
    const QList<QByteArray> before = contents(folder, kPhotos);
    QProcess process;
    start(process, {"--sign", folder});
    process.setReadChannel(QProcess::StandardError);  // where progress goes
    ASSERT_TRUE(process.waitForReadyRead(60000));
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), kInterrupted);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    const QList<QByteArray> after = contents(folder, kPhotos);
    int signedCount = 0;
    while (signedCount < kPhotos && after[signedCount] != before[signedCount])
        ++signedCount;
    EXPECT_GE(signedCount, 1);
    EXPECT_LT(signedCount, kPhotos);
    for (int i = signedCount; i < kPhotos; ++i)
        EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_TRUE(errors.contains(
        QStringLiteral("Stopped: %1 of %2 photos signed.").arg(signedCount).arg(kPhotos)))
        << errors.toStdString();
}

// --trash keeps the originals in the home's Trash, for a folder and for photos named one by one;
// a Trash that cannot be used ends the run with exit code 1 before any photo changes.
TEST_F(SignCommandTest, TrashKeepsTheOriginalsOrEndsTheRunBeforeAnythingChanges) {
    const QStringList folders = sameFolders(3, 2);
    const struct {
        const char* how;
        QStringList arguments;
        QString trashed;  // what the first photo is called in the Trash
    } ways[] = {
        {"a folder", {"--sign", folders[0], "--trash"}, "IMG_0.jpg"},
        {"photo files",
         {"--sign", "--trash", folders[1] + "IMG_0.jpg", folders[1] + "IMG_1.jpg"},
         "IMG_0.2.jpg"},
    };
    for (int w = 0; w < 2; ++w) {
        SCOPED_TRACE(ways[w].how);
        const QList<QByteArray> before = contents(folders[w], 2);
        const Result kept = run(ways[w].arguments);
        ASSERT_EQ(kept.exitCode, 0) << kept.errors.toStdString();
        EXPECT_NE(contents(folders[w], 2), before);
        EXPECT_EQ(test::readFile(home.trashDir() + "/files/" + ways[w].trashed), before[0]);
        EXPECT_TRUE(QFile::exists(home.trashDir() + "/info/" + ways[w].trashed + ".trashinfo"));
    }

    QDir(home.trashDir()).removeRecursively();
    home.writeFile("data/Trash", "no folder");
    const QList<QByteArray> untouched = contents(folders[2], 2);
    const Result refused = run({"--sign", folders[2], "--trash"});
    EXPECT_EQ(refused.exitCode, kRunFailed);
    EXPECT_TRUE(refused.errors.contains("Cannot use the Trash")) << refused.errors.toStdString();
    EXPECT_EQ(contents(folders[2], 2), untouched);
}

// A signed copy, in another folder or beside the photo with a suffix, is the photo the in-place
// run would write; the original is not touched at all: its bytes, file, times and links stay.
TEST_F(SignCommandTest, SignedCopiesAreThePhotosSignedAndTheOriginalsStayAsTheyWere) {
    const QStringList folders = sameFolders(3, 2);
    ASSERT_EQ(run({"--sign", folders[0]}).exitCode, 0);
    const QList<QByteArray> signedInPlace = contents(folders[0], 2);
    const QString copies = home.path() + "/Signed/";
    const struct {
        const char* how;
        QString folder;
        QStringList arguments;
        QStringList made;  // the copies, IMG_0's first
    } ways[] = {
        {"in another folder",
         folders[1],
         {"--output", copies},
         {copies + "IMG_0.jpg", copies + "IMG_1.jpg"}},
        {"beside, with a suffix",
         folders[2],
         {"--suffix", "-signed"},
         {folders[2] + "IMG_0-signed.jpg", folders[2] + "IMG_1-signed.jpg"}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const QString photo = way.folder + "IMG_0.jpg";
        ASSERT_EQ(::link(QFile::encodeName(photo).constData(),
                         QFile::encodeName(way.folder + "other name").constData()),
                  0);
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &before), 0);
        const QList<QByteArray> originals = contents(way.folder, 2);

        const Result made =
            run(QStringList{"--sign", way.folder, "--keep-file-dates"} + way.arguments);
        ASSERT_EQ(made.exitCode, 0) << made.errors.toStdString();
        EXPECT_EQ(contents(way.folder, 2), originals);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "not even its inode changed";
        EXPECT_EQ(test::readFile(way.made[0]), signedInPlace[0]);
        EXPECT_EQ(test::readFile(way.made[1]), signedInPlace[1]);
        EXPECT_EQ(QFileInfo(way.made[0]).lastModified(), QFileInfo(photo).lastModified())
            << "the copy keeps the file date when asked";

        // A copy there already is replaced only when asked; before that, nothing is touched.
        QFile::resize(way.made[1], 10);
        const Result refused = run(QStringList{"--sign", way.folder} + way.arguments);
        EXPECT_EQ(refused.exitCode, kRunFailed);
        EXPECT_TRUE(refused.errors.contains("--overwrite")) << refused.errors.toStdString();
        EXPECT_EQ(QFileInfo(way.made[1]).size(), 10);
        const Result replaced =
            run(QStringList{"--sign", way.folder, "--overwrite"} + way.arguments);
        ASSERT_EQ(replaced.exitCode, 0) << replaced.errors.toStdString();
        EXPECT_EQ(test::readFile(way.made[1]), signedInPlace[1]);
        EXPECT_EQ(contents(way.folder, 2), originals);
    }
    EXPECT_EQ(QDir(folders[2]).entryList(QDir::Files).size(), 5)
        << "no copy of a copy: "
        << QDir(folders[2]).entryList(QDir::Files).join(", ").toStdString();
    EXPECT_EQ(QDir(folders[1]).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "no temporary file left";

    // The photos' own folder would be a replacement in disguise.
    const QList<QByteArray> beforeOwn = contents(folders[1], 2);
    const Result own = run({"--sign", folders[1], "--output", folders[1], "--overwrite"});
    EXPECT_EQ(own.exitCode, kRunFailed);
    EXPECT_TRUE(own.errors.contains("cannot go into the folder")) << own.errors.toStdString();
    EXPECT_EQ(contents(folders[1], 2), beforeOwn);
}

// A recursive run signs the photos of every folder below, and copies keep their paths.
TEST_F(SignCommandTest, ARecursiveRunSignsTheFoldersBelowAndCopiesKeepTheirPaths) {
    const QStringList folders = sameFolders(2, 1);
    home.writeFile("Set0/.hidden/IMG_0.jpg", test::readFile(folders[0] + "IMG_0.jpg"));
    const QString below = folders[0] + "Set1/";
    QDir().rename(folders[1], below);
    const QByteArray original = test::readFile(below + "IMG_0.jpg");
    const Result copied =
        run({"--sign", folders[0], "--recursive", "--output", home.path() + "/Out"});
    ASSERT_EQ(copied.exitCode, 0) << copied.errors.toStdString();
    EXPECT_TRUE(QFile::exists(home.path() + "/Out/IMG_0.jpg"));
    EXPECT_EQ(test::readFile(home.path() + "/Out/Set1/IMG_0.jpg"),
              test::readFile(home.path() + "/Out/IMG_0.jpg"))
        << "the same photo, signed alike";
    EXPECT_FALSE(QFile::exists(home.path() + "/Out/.hidden")) << "hidden folders are left out";
    EXPECT_EQ(test::readFile(below + "IMG_0.jpg"), original);

    const Result replaced = run({"--sign", "-r", folders[0]});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.errors.toStdString();
    EXPECT_EQ(test::readFile(below + "IMG_0.jpg"), test::readFile(home.path() + "/Out/IMG_0.jpg"));
}

// Fields in the text are filled in per photo: the same file as the text they stand for.
TEST_F(SignCommandTest, FieldsInTheTextSignAsTheTextTheyStandFor) {
    const QStringList folders = sameFolders(2, 1);
    for (const QString& folder : folders) {
        QProcess exiftool;
        exiftool.start("exiftool",
                       {"-q", "-P", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS 70D",
                        "-ExposureTime=1/250", "-FNumber=8", "-ISO=200", folder + "IMG_0.jpg"});
        ASSERT_TRUE(exiftool.waitForFinished(30000) && exiftool.exitCode() == 0)
            << exiftool.readAllStandardError().toStdString();
    }
    const Result fields = run({"--sign", folders[0], "--text", "{date} {camera} {lens} {exposure}",
                               "--date-format", "iso", "--date-taken"});
    ASSERT_EQ(fields.exitCode, 0) << fields.errors.toStdString();
    const Result plain =
        run({"--sign", folders[1], "--text", "2019-05-01 Canon EOS 70D 1/250 s f/8 ISO 200"});
    ASSERT_EQ(plain.exitCode, 0) << plain.errors.toStdString();
    EXPECT_EQ(contents(folders[0], 1), contents(folders[1], 1));
}

// A save a crash cut short is settled before the command line signs anything, as the window does
// at its start: the torn photo is completed, then signed like any other; stray files of ours go.
TEST_F(SignCommandTest, TheCommandLineFirstCompletesWhatACrashLeft) {
    const QStringList folders = sameFolders(2, 1);
    const QString photo = folders[0] + "IMG_0.jpg";
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(),
                     QFile::encodeName(home.path() + "/second name.jpg").constData()),
              0);
    const QByteArray signedBefore = test::makeJpeg(test::makePhoto({320, 240}), {.quality = 80});
    ASSERT_TRUE(test::crashWhileCopying(photo, signedBefore));
    home.writeFile("Set0/.tessoral-Ab12Cd.tmp", "left by a crash");
    home.writeFile("Set1/IMG_0.jpg", signedBefore);  // the same photo, whole

    const Result result = run({"--sign", folders[0]});
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_TRUE(
        result.errors.contains("Tessoral was stopped while it rewrote these photos. It has "
                               "now finished them:\n  " +
                               photo))
        << result.errors.toStdString();
    EXPECT_EQ(QDir(folders[0]).entryList(QDir::Files | QDir::Hidden), QStringList{"IMG_0.jpg"});
    EXPECT_EQ(QDir(home.path() + "/state/Brovik/Tessoral").entryList(QDir::Files), QStringList());
    ASSERT_EQ(run({"--sign", folders[1]}).exitCode, 0);
    EXPECT_EQ(test::readFile(photo), test::readFile(folders[1] + "IMG_0.jpg"))
        << "the completed photo, signed once";
    EXPECT_EQ(test::readFile(home.path() + "/second name.jpg"), test::readFile(photo));
}

// A disk that writes its 512-byte sectors whole can tear a copy inside a page: such a photo is
// completed before the run, whichever of its names the run then reaches it by.
TEST_F(SignCommandTest, ACopyTornAtASectorIsCompletedAlsoForARunOnAnotherOfItsNames) {
    const QStringList folders = sameFolders(2, 1);
    const QString photo = folders[0] + "IMG_0.jpg";
    QDir().mkpath(home.path() + "/Other");
    const QString other = home.path() + "/Other/IMG_0.jpg";
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(other).constData()),
              0);
    const QByteArray signedBefore = test::makeJpeg(test::makePhoto({320, 240}), {.quality = 80});
    ASSERT_TRUE(test::crashWhileCopying(
        photo, signedBefore, std::nullopt,
        [&](const QByteArray& old) { return signedBefore.left(1536) + old.mid(1536); }));
    home.writeFile("Set1/IMG_0.jpg", signedBefore);  // the same photo, whole

    const Result result = run({"--sign", home.path() + "/Other"});
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_TRUE(
        result.errors.contains("Tessoral was stopped while it rewrote these photos. It has "
                               "now finished them:\n  " +
                               photo))
        << result.errors.toStdString();
    ASSERT_EQ(run({"--sign", folders[1]}).exitCode, 0);
    EXPECT_EQ(test::readFile(other), test::readFile(folders[1] + "IMG_0.jpg"))
        << "the completed photo, signed once";
    EXPECT_EQ(test::readFile(photo), test::readFile(other));
    EXPECT_EQ(QDir(folders[0]).entryList(QDir::Files | QDir::Hidden), QStringList{"IMG_0.jpg"});
}

// Torn inside a sector, the photo is none the rules can finish: it is left to the run as any
// other photo, and the signed picture, the only whole one, is kept beside it, named, and not
// signed again.
TEST_F(SignCommandTest, ACopyTornInsideASectorLeavesItsSignedPictureBesideThePhotoAndSaysWhere) {
    const QStringList folders = sameFolders(1, 1);
    const QString photo = folders[0] + "IMG_0.jpg";
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(),
                     QFile::encodeName(home.path() + "/second name.jpg").constData()),
              0);
    const QByteArray signedBefore = test::makeJpeg(test::makePhoto({320, 240}), {.quality = 80});
    ASSERT_TRUE(test::crashWhileCopying(
        photo, signedBefore, std::nullopt,
        [&](const QByteArray& old) { return signedBefore.left(1001) + old.mid(1001); }));

    const Result result = run({"--sign", folders[0]});
    const QString kept = folders[0] + "IMG_0 (signed, recovered).jpg";
    EXPECT_TRUE(result.errors.contains(
        "Tessoral was stopped while it rewrote these photos, and they have been changed or "
        "removed since. They were left as they are, and their signed pictures kept as files of "
        "their own:\n  " +
        photo + ": kept as " + kept))
        << result.errors.toStdString();
    EXPECT_EQ(test::readFile(kept), signedBefore);
    EXPECT_EQ(QDir(folders[0]).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"IMG_0 (signed, recovered).jpg", "IMG_0.jpg"}));
}

// The window's run held in its first photo while the command line starts on the same folder:
// the command line touches nothing, and each photo ends with one stamp, as one run gives it.
TEST_F(SignCommandTest, TheWindowAndTheCommandLineNeverSignOneFolderAtOnce) {
    const QStringList folders = sameFolders(2, 3);
    const QList<QByteArray> before = contents(folders[0], 3);
    const auto form = startIn(folders[0]);
    Result second;
    QList<QByteArray> meanwhile;
    QTimer::singleShot(0, form.get(), [&] {  // in the first photo's first yield
        second = run({"--sign", folders[0]});
        meanwhile = contents(folders[0], 3);
    });
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();

    EXPECT_EQ(second.exitCode, kRunFailed);
    EXPECT_TRUE(second.errors.contains("Another run is signing the photos in this folder."))
        << second.errors.toStdString();
    EXPECT_EQ(meanwhile, before);
    ASSERT_EQ(run({"--sign", folders[1]}).exitCode, 0);
    EXPECT_EQ(contents(folders[0], 3), contents(folders[1], 3)) << "one stamp each";
}

// A photo named on the command line is dated by its name's real bytes, as in its folder's list.
TEST_F(SignCommandTest, APhotoNamedByBytesThatAreNotUtf8IsStampedWithItsDate) {
    const QStringList folders = sameFolders(2, 1);
    const QByteArray latin1 = "caf\xe9.jpg";
    for (const QString& folder : folders) {
        const QByteArray from = QFile::encodeName(folder + "IMG_0.jpg");
        const QByteArray to = QFile::encodeName(folder) + latin1;
        ASSERT_EQ(::rename(from.constData(), to.constData()), 0);
    }
    ASSERT_EQ(run({"--sign", folders[0]}).exitCode, 0);
    // The name's bytes go to the program as they are: a QString argument would turn them to UTF-8.
    const int named =
        QProcess::execute("/bin/sh", {"-c", "exec \"$0\" --sign \"$(printf '%s\\351.jpg' \"$1\")\"",
                                      QStringLiteral(TESSORAL_BIN), folders[1] + "caf"});
    ASSERT_EQ(named, 0);
    EXPECT_EQ(test::readFile(decodeFileName(QFile::encodeName(folders[1]) + latin1)),
              test::readFile(decodeFileName(QFile::encodeName(folders[0]) + latin1)));
}

// The window asks nothing it could be answered Yes to: a copy that would take another photo's
// place is refused before the question, and the window then lists our own copies no more.
TEST_F(SignCommandTest, TheWindowRefusesACopyOverAnotherPhotoWhateverTheAnswer) {
    addPhoto("A.jpg", {64, 48});
    addPhoto("sub/A.jpg", {80, 48});  // where A.jpg's copy would go
    const QByteArray top = test::readFile(folder + "A.jpg");
    const QByteArray below = test::readFile(folder + "sub/A.jpg");
    const auto form = startIn(folder);
    form->findChild<QCheckBox*>("SubfoldersCheck")->click();
    SignOptions options;
    options.output = SignOutput::Folder;
    options.outputFolder = FilePath::fromEscaped(folder + "sub");
    form->setSignOptions(options);
    confirmAnswer = true;
    sign(*form);
    ASSERT_EQ(errors.size(), 1) << errors.join("; ").toStdString();
    EXPECT_TRUE(errors[0].contains("another photo of this run")) << errors[0].toStdString();
    EXPECT_FALSE(errors[0].contains("already"));
    EXPECT_TRUE(confirmed.isEmpty()) << "nothing asked";
    EXPECT_EQ(test::readFile(folder + "A.jpg"), top);
    EXPECT_EQ(test::readFile(folder + "sub/A.jpg"), below);
    EXPECT_EQ(QDir(folder + "sub").entryList(QDir::Files | QDir::Hidden), QStringList{"A.jpg"});

    // Copies made into a folder inside are ours: listed no more once made.
    errors.clear();
    options.outputFolder = FilePath::fromEscaped(folder + "signed");
    form->setSignOptions(options);
    sign(*form);
    ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_TRUE(QFile::exists(folder + "signed/sub/A.jpg"));
    form->openFolder(FilePath::fromEscaped(folder));
    EXPECT_EQ(names(*form), (QStringList{"A.jpg", "sub/A.jpg"}));
}

// The drills of signed copies, run by the real program as a user runs it: as root, and as an
// unprivileged user (nobody, through setpriv) whose folders are their own.
class CopyDrillTest : public SignCommandTest, public testing::WithParamInterface<bool> {
protected:
    static constexpr uid_t kNobody = 65534;
    static constexpr gid_t kNogroup = 65534;

    void SetUp() override {
        SignCommandTest::SetUp();
        if (unprivileged()) {
            if (::geteuid() != 0)
                GTEST_SKIP() << "running as another user needs root";
            setpriv_ = QStandardPaths::findExecutable("setpriv");
            if (setpriv_.isEmpty())
                GTEST_SKIP() << "setpriv (util-linux) is not installed";
            ::chmod(QFile::encodeName(home.path()).constData(), 0755);
        }
        root_ = home.path() + "/d/";
        state_ = home.path() + "/d-state";
        QDir().mkpath(root_);
        QDir().mkpath(state_);
    }

    static bool unprivileged() { return GetParam(); }

    // A small photo at `name` under the drill's folder, its bytes its own.
    QByteArray photo(const QString& name, int shade = 0) {
        const QByteArray bytes =
            test::makeJpeg(test::makePhoto(QSize(160 + 16 * shade, 120)), {.quality = 80});
        home.writeFile("d/" + name, bytes);
        return bytes;
    }

    // Everything under the drill's folder, by path: what a run must leave alone.
    QMap<QString, QByteArray> tree() const {
        QMap<QString, QByteArray> out;
        QDirIterator it(root_,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            out.insert(path.mid(root_.size()), info.isSymLink()
                                                   ? "-> " + QFile::encodeName(info.symLinkTarget())
                                               : info.isDir() ? QByteArray("/")
                                                              : test::readFile(path));
        }
        return out;
    }

    // The real program with `arguments`, as the drill's user, in the folder `cwd`.
    Result runAs(const QStringList& arguments, const QString& cwd = {}) {
        if (unprivileged()) {
            for (const QString& path : {root_, state_}) {
                ::nftw(
                    QFile::encodeName(path).constData(),
                    [](const char* name, const struct stat*, int, FTW*) {
                        ::lchown(name, kNobody, kNogroup);
                        return 0;
                    },
                    16, FTW_PHYS);
            }
        }
        ::chmod(QFile::encodeName(state_).constData(), 0700);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.remove(QString::fromLatin1(name));
        env.insert("LANG", "C.UTF-8");
        env.insert("XDG_STATE_HOME", state_);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(cwd.isEmpty() ? root_ : cwd);
        if (unprivileged())
            process.start(setpriv_, QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                                "--", TESSORAL_BIN} +
                                        arguments);
        else
            process.start(QStringLiteral(TESSORAL_BIN), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    // A refusal that speaks of what it is: never of copies there, never of --overwrite.
    static void expectRefused(const Result& result, const char* words) {
        EXPECT_EQ(result.exitCode, kRunFailed) << result.errors.toStdString();
        EXPECT_TRUE(result.errors.contains(words)) << result.errors.toStdString();
        EXPECT_FALSE(result.errors.contains("already")) << result.errors.toStdString();
        EXPECT_FALSE(result.errors.contains("--overwrite")) << result.errors.toStdString();
    }

    QString root_, state_, setpriv_;
};

// A copies folder inside the photos' tree, or above it, would have one photo's copy take another
// photo's place: refused before anything is written, whatever the answer to replacing copies.
TEST_P(CopyDrillTest, ACopyNeverTakesThePlaceOfAnotherPhotoOfTheRun) {
    photo("src/A.jpg", 0);
    photo("src/sub/A.jpg", 1);  // another original, where src/A.jpg's copy would go
    photo("P/sub/Y.jpg", 2);
    photo("P/sub/sub/Y.jpg", 3);  // its copy would be P/sub/Y.jpg
    const QMap<QString, QByteArray> before = tree();
    const struct {
        QStringList arguments;
    } layouts[] = {
        {{"--sign", root_ + "src", "-r", "--output", root_ + "src/sub"}},
        {{"--sign", root_ + "P/sub", "-r", "--output", root_ + "P"}},
    };
    for (const auto& layout : layouts) {
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(layout.arguments.join(' ').toStdString() +
                         (overwrite ? " --overwrite" : ""));
            const Result result =
                runAs(layout.arguments + (overwrite ? QStringList{"--overwrite"} : QStringList{}));
            expectRefused(result, "another photo of this run");
            EXPECT_EQ(tree(), before) << "every original as it was, nothing written";
        }
    }
}

// Copies made inside the photos' tree are ours, and left out when it is listed again: a run made
// three times makes one level of copies, each the photo signed once.
TEST_P(CopyDrillTest, CopiesInsideTheTreeAreNeverSignedAgain) {
    const QByteArray a = photo("src/A.jpg", 0);
    const QByteArray b = photo("src/sub/B.jpg", 1);
    photo("ref/A.jpg", 0);
    photo("ref/B.jpg", 1);
    const QStringList text{"--text", "Proof"};
    ASSERT_EQ(runAs(QStringList{"--sign", root_ + "ref"} + text).exitCode, 0);
    const QStringList copies{"--sign", root_ + "src", "-r", "--output", root_ + "src/signed"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const Result result =
            runAs(copies + text + (round > 0 ? QStringList{"--overwrite"} : QStringList{}));
        ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
        QStringList made;
        QDirIterator it(root_ + "src/signed",
                        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            made << it.next().mid(root_.size());
        made.sort();
        EXPECT_EQ(made,
                  (QStringList{"src/signed/A.jpg", "src/signed/sub", "src/signed/sub/B.jpg"}));
        EXPECT_EQ(test::readFile(root_ + "src/signed/A.jpg"), test::readFile(root_ + "ref/A.jpg"));
        EXPECT_EQ(test::readFile(root_ + "src/signed/sub/B.jpg"),
                  test::readFile(root_ + "ref/B.jpg"));
        EXPECT_EQ(test::readFile(root_ + "src/A.jpg"), a);
        EXPECT_EQ(test::readFile(root_ + "src/sub/B.jpg"), b);
    }
    // Not ours, a photo in the copies folder stays listed, and its place is never a copy's.
    const QByteArray own = photo("src/signed/A.jpg", 5);
    expectRefused(runAs(copies + text + QStringList{"--overwrite"}), "another photo of this run");
    EXPECT_EQ(test::readFile(root_ + "src/signed/A.jpg"), own);
}

// A link planted in a shared copies folder cannot send a copy elsewhere: the run is refused
// before it writes anything, inside the folder or out of it.
TEST_P(CopyDrillTest, ALinkPlantedInTheCopiesFolderSendsNothingElsewhere) {
    photo("src/2026/A.jpg");
    QDir().mkpath(root_ + "out");
    QDir().mkpath(root_ + "elsewhere");
    ASSERT_TRUE(QFile::link(root_ + "elsewhere", root_ + "out/2026"));
    const QMap<QString, QByteArray> before = tree();
    for (const bool overwrite : {false, true}) {
        const Result result =
            runAs(QStringList{"--sign", root_ + "src", "-r", "--output", root_ + "out"} +
                  (overwrite ? QStringList{"--overwrite"} : QStringList{}));
        EXPECT_EQ(result.exitCode, kRunFailed) << result.errors.toStdString();
        EXPECT_TRUE(result.errors.contains("a link is in the way")) << result.errors.toStdString();
        EXPECT_EQ(tree(), before);
    }
}

// What a run cannot reach is told by path and exits 1, while the rest is signed: a folder too
// deep to be one of a shoot's, and one the user may not read.
TEST_P(CopyDrillTest, WhatCouldNotBeReadIsToldAndTheRestSigned) {
    const QByteArray a = photo("src/A.jpg");
    QString deep = "src";
    for (int level = 0; level < 66; ++level)
        deep += "/x";
    photo(deep + "/Z.jpg");
    photo("src/locked/L.jpg");
    const QByteArray locked = QFile::encodeName(root_ + "src/locked");
    ::chmod(locked.constData(), 0);
    // Root may read every folder, where it keeps that right.
    const FileDescriptor open(::open(locked.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool closed = unprivileged() || open.get() < 0;
    const Result result = runAs({"--sign", root_ + "src", "-r", "--text", "Proof"});
    ::chmod(QFile::encodeName(root_ + "src/locked").constData(), 0755);
    EXPECT_EQ(result.exitCode, kRunFailed) << result.errors.toStdString();
    EXPECT_NE(test::readFile(root_ + "src/A.jpg"), a) << "the rest is signed";
    EXPECT_TRUE(result.errors.contains("could not be read")) << result.errors.toStdString();
    EXPECT_TRUE(result.errors.contains(root_ + "src/x/x/x")) << result.errors.toStdString();
    EXPECT_EQ(result.errors.contains(root_ + "src/locked/\n"), closed)
        << result.errors.toStdString();
}

// The photos' own folder under any spelling is refused in its own words, before anything else.
TEST_P(CopyDrillTest, ThePhotosOwnFolderUnderAnySpellingIsRefusedFirst) {
    photo("src/A.jpg", 0);
    photo("src/B.jpg", 1);
    ASSERT_TRUE(QFile::link(root_ + "src", root_ + "alias"));
    QStringList spellings{root_ + "src/.", "../src", root_ + "alias"};
    QDir().mkpath(root_ + "bound");
    const bool bound = ::geteuid() == 0 &&
                       QProcess::execute("mount", {"--bind", root_ + "src", root_ + "bound"}) == 0;
    const auto unmount = qScopeGuard([&] {
        if (bound)
            QProcess::execute("umount", {root_ + "bound"});
    });
    if (bound)
        spellings << root_ + "bound";
    const QMap<QString, QByteArray> before = tree();
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        expectRefused(runAs({"--sign", root_ + "src", "--output", spelling}, root_ + "src"),
                      "cannot go into the folder the photos are in");
        EXPECT_EQ(tree(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAUser, CopyDrillTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Unprivileged" : "AsInvoked";
                         });

}  // namespace
}  // namespace tessoral
