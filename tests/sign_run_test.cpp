#include "core/run/sign_run.h"

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <jerror.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/files/atomic_file.h"
#include "core/language/lang_file.h"
#include "core/photo/folder_listing.h"
#include "core/photo/jpeg_codec.h"
#include "core/stamp/stamp.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

// What inotify tells of a file or folder: the names of the events asked for, in order.
class FileEvents {
public:
    FileEvents(const QString& path, uint32_t mask) : fd_(::inotify_init1(IN_CLOEXEC)) {
        ::inotify_add_watch(fd_.get(), QFile::encodeName(path).constData(), mask);
    }

    // Waits up to 10 s for the next batch of events; each as (mask, name).
    QList<std::pair<uint32_t, QString>> next(int timeoutMs = 10'000) {
        QList<std::pair<uint32_t, QString>> out;
        pollfd ready{fd_.get(), POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) != 1)
            return out;
        alignas(inotify_event) char buffer[8192];
        const ssize_t size = ::read(fd_.get(), buffer, sizeof buffer);
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            out.append({event->mask, event->len ? QFile::decodeName(event->name) : QString()});
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        return out;
    }

private:
    FileDescriptor fd_;
};

// A run over a.jpg, b.jpg and c.jpg, all checked, unpaced: what it tells is written down, and a
// case may act, on the run's own thread, as a photo starts or once it is saved.
class SignRunTest : public testing::Test {
public:  // the cases below arrange it
    void SetUp() override {
        job = SignJob{};
        folderPath = home.path() + "/";
        job.folder = FilePath::fromEscaped(folderPath);
        for (const QString name : {"a.jpg", "b.jpg", "c.jpg"}) {
            home.writeFile(name, test::makeJpeg(test::makePhoto({48, 32}), {.quality = 95}));
            originals[name] = test::readFile(folderPath + name);
            job.names << FilePath::fromEscaped(name);
        }
        checked = QList<bool>(job.names.size(), true);
        told.clear();
    }

    using Outcome = SignRun::Outcome;

    // Runs the job to its end.
    Outcome sign() {
        SignRun run(job, stamp, checked, pool);
        running = &run;
        QObject::connect(
            &run, &SignRun::photoStarted, &run,
            [&](int i, const RunPicture& picture) {
                told << QStringLiteral("started %1").arg(i);
                lastShown = picture.photo;
                if (onStarted)
                    onStarted(i);
            },
            Qt::DirectConnection);
        QObject::connect(
            &run, &SignRun::photoSaved, &run,
            [&](const SignProgress& p) {
                told << QStringLiteral("saved %1 (%2 in all)").arg(p.index).arg(p.saved);
                if (onSaved)
                    onSaved(p.index);
            },
            Qt::DirectConnection);
        const Outcome out = run.runToEnd();
        running = nullptr;
        return out;
    }

    // Clears entry `index`'s mark, before the run or during it.
    void uncheck(int index) {
        if (running)
            running->setChecked(index, false);
        else
            checked[index] = false;
    }

    // Waits until the run has read `name` ahead: only the read-ahead opens a photo before the
    // run's turn reaches it. Arranged before the run starts.
    void watchReadAhead(const QString& name) { reads.emplace(folderPath + name, IN_CLOSE_NOWRITE); }
    void waitForReadAhead(const QString& name) {
        if (!reads || reads->next().isEmpty())
            ADD_FAILURE() << name.toStdString() << " was not read ahead";
    }
    // As the first photo starts, once `name` has been read ahead, does `action`.
    void onceReadAhead(const QString& name, std::function<void()> action) {
        watchReadAhead(name);
        onStarted = [this, name, action = std::move(action)](int index) {
            if (index != 0)
                return;
            waitForReadAhead(name);
            action();
        };
    }

    void replaceWith(const QString& name, const QByteArray& bytes) {
        home.writeFile(name, bytes);
        originals[name] = bytes;
    }
    void damage(const QString& name, test::Damage damage) {
        replaceWith(name, test::withDamage(test::makeJpeg(test::makePhoto({96, 64})), damage));
    }

    QStringList rewritten() const {
        QStringList out;
        for (const FilePath& path : job.names) {
            const QString name = path.escaped();
            if (QFileInfo(folderPath + name).isFile() &&
                test::readFile(folderPath + name) != originals.value(name))
                out << name;
        }
        return out;
    }

    test::TestHome home;
    QString folderPath;  // the job's folder, as the tests name files in it
    SignJob job;
    Stamp stamp{.text = Stamp::Text::Own,
                .ownText = QStringLiteral("Tessoral"),
                .family = QStringLiteral("DejaVu Sans"),
                .size = {12, std::nullopt}};
    std::shared_ptr<BitmapPool> pool = std::make_shared<BitmapPool>();
    QMap<QString, QByteArray> originals;
    QList<bool> checked;
    std::function<void(int index)> onStarted;
    std::function<void(int index)> onSaved;
    std::optional<FileEvents> reads;
    SignRun* running = nullptr;
    QImage lastShown;
    QStringList told;
};

TEST_F(SignRunTest, EachCheckedPhotoIsToldAsItStartsAndOnceItIsSavedInListOrder) {
    checked[1] = false;
    const Outcome out = sign();
    EXPECT_EQ(told,
              QStringList({"started 0", "saved 0 (1 in all)", "started 2", "saved 2 (2 in all)"}));
    EXPECT_EQ(out.summary.saved, 2);
    EXPECT_FALSE(out.failure || out.stopped);
    EXPECT_EQ(rewritten(), QStringList({"a.jpg", "c.jpg"}));
    EXPECT_EQ(test::referenceDecode(test::readFile(folderPath + "c.jpg")).size(), QSize(48, 32));
}

TEST_F(SignRunTest, FilesAreReplacedOneAtATimeInListOrder) {
    FileEvents folder(folderPath, IN_CREATE | IN_MOVED_TO);
    sign();
    QStringList events;
    for (QList<std::pair<uint32_t, QString>> batch; !(batch = folder.next(0)).isEmpty();) {
        for (const auto& [mask, name] : batch)
            events << (mask & IN_CREATE ? QStringLiteral("new file") : name);
    }
    EXPECT_EQ(events, QStringList({"new file", "a.jpg", "new file", "b.jpg", "new file", "c.jpg"}));
}

// Two photos are in flight: the next one is read while the one before is being saved, and the
// saves still come one after another in list order. With more photos than may be held at once,
// those read ahead wait without their pictures.
TEST_F(SignRunTest, TheNextPhotoIsReadWhileThePhotoBeforeIsSavedAndSavesKeepListOrder) {
    for (const QString name : {"d.jpg", "e.jpg", "f.jpg"}) {
        replaceWith(name, test::makeJpeg(test::makePhoto({48, 32}), {.quality = 95}));
        job.names << FilePath::fromEscaped(name);
    }
    checked = QList<bool>(job.names.size(), true);
    FileEvents saves(folderPath, IN_MOVED_TO);
    QStringList readBeforeSaved;
    watchReadAhead("b.jpg");
    onStarted = [&](int index) {
        if (index == 0) {  // a.jpg's turn: stamped, not yet saved
            waitForReadAhead("b.jpg");
            if (rewritten().isEmpty())
                readBeforeSaved << "b.jpg";
        }
    };
    const Outcome out = sign();
    EXPECT_EQ(readBeforeSaved, QStringList{"b.jpg"});
    EXPECT_EQ(out.summary.saved, 6);
    QStringList order;
    for (QList<std::pair<uint32_t, QString>> batch; !(batch = saves.next(0)).isEmpty();) {
        for (const auto& [mask, name] : batch)
            order << name;
    }
    EXPECT_EQ(order, QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}));
    EXPECT_LE(pool->mostInUse(), 3);
}

// Stop lets the photo being saved be finished; the photo read and stamped ahead is left.
TEST_F(SignRunTest, StopFinishesThePhotoBeingSavedOnly) {
    watchReadAhead("c.jpg");
    onStarted = [&](int index) {
        if (index == 1) {  // b.jpg's turn, with c.jpg read ahead
            waitForReadAhead("c.jpg");
            running->stop();
        }
    };
    const Outcome out = sign();
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.summary.saved, 2);
    EXPECT_EQ(rewritten(), QStringList({"a.jpg", "b.jpg"}));
}

// A run that fails at a photo leaves the photo read ahead of it as it was.
TEST_F(SignRunTest, APhotoReadAheadOfAFailureIsUntouched) {
    onceReadAhead("b.jpg", [&] {
        // Another program writes a.jpg between its reading and its save.
        replaceWith("a.jpg", test::makeJpeg(test::makePhoto({40, 30})));
    });
    const Outcome out = sign();
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->index(), 0);
    EXPECT_EQ(rewritten(), QStringList());
    EXPECT_EQ(out.summary.saved, 0);
}

// A change of the signature counts from the next photo not yet stamped: a photo checked as the
// one before starts is stamped then, with the change made meanwhile.
TEST_F(SignRunTest, ASignatureChangedDuringTheRunAppliesFromTheNextPhotoNotYetStamped) {
    QImage white(120, 90, QImage::Format_RGB32);
    white.fill(Qt::white);
    for (const QString name : {"a.jpg", "b.jpg"})
        replaceWith(name, test::makeJpeg(white, {.quality = 95}));
    job.names = {FilePath::fromEscaped(u"a.jpg"), FilePath::fromEscaped(u"b.jpg")};
    checked = {true, false};
    stamp.text = Stamp::Text::Own;
    stamp.ownText = QStringLiteral("HHHH");
    stamp.size = {24, std::nullopt};
    stamp.placement = Placement::TopLeft;
    onStarted = [&](int index) {
        if (index != 0)
            return;
        Stamp moved = stamp;
        moved.placement = Placement::BottomRight;
        running->setStamp(moved);
        running->setChecked(1, true);
    };
    sign();
    const auto darkIn = [](const QImage& picture, QRect area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                dark += qGray(picture.pixel(x, y)) < 128;
        }
        return dark;
    };
    const QImage a = test::referenceDecode(test::readFile(folderPath + "a.jpg"));
    const QImage b = test::referenceDecode(test::readFile(folderPath + "b.jpg"));
    const QRect topLeft(0, 0, 60, 45), bottomRight(60, 45, 60, 45);
    EXPECT_GT(darkIn(a, topLeft), 20) << "stamped before the change";
    EXPECT_EQ(darkIn(a, bottomRight), 0);
    EXPECT_EQ(darkIn(b, topLeft), 0);
    EXPECT_GT(darkIn(b, bottomRight), 20) << "stamped after it";
}

// Paced, the run keeps step with its owner: what the owner was sent before the run began counts
// from the first stamp, and a mark cleared as the owner hears a photo start counts for the next.
TEST_F(SignRunTest, PacedTheRunSeesWhatItsOwnerDidBeforeItAndAsEachPhotoStarts) {
    QImage white(120, 90, QImage::Format_RGB32);
    white.fill(Qt::white);
    for (const FilePath& name : job.names)
        replaceWith(name.escaped(), test::makeJpeg(white, {.quality = 95}));
    stamp.ownText = QStringLiteral("HHHH");
    stamp.size = {24, std::nullopt};
    SignRun run(job, stamp, checked, pool);
    QTimer::singleShot(0, &run, [&] {
        Stamp moved = stamp;
        moved.placement = Placement::TopLeft;
        run.setStamp(moved);
    });
    QEventLoop loop;
    QObject::connect(&run, &SignRun::photoStarted, &run, [&](int index) {
        if (index == 0)
            run.setChecked(1, false);
    });
    QObject::connect(&run, &SignRun::done, &loop, &QEventLoop::quit);
    run.start();
    loop.exec();
    EXPECT_EQ(rewritten(), QStringList({"a.jpg", "c.jpg"}));
    for (const char* name : {"a.jpg", "c.jpg"}) {
        const QImage back = test::referenceDecode(test::readFile(folderPath + name));
        EXPECT_LT(qGray(back.pixel(12, 20)) + qGray(back.pixel(14, 22)) +
                      qGray(back.pixel(16, 24)) + qGray(back.pixel(18, 26)),
                  4 * 250)
            << name << " is stamped at the top left";
    }
}

// The job as the window lists the folder: names in list order, each with the file it held.
void listFolder(SignJob& job) {
    job.names.clear();
    job.listed.clear();
    for (const FolderEntry& entry : listJpegEntries(job.folder)) {
        job.names << entry.name;
        job.listed << entry.file;
    }
}

// A photo rewritten after the folder was read is not the one the user saw: the run ends there
// and leaves it as the other program wrote it.
TEST_F(SignRunTest, APhotoChangedSinceItWasListedIsRefusedAndLeftAsItIs) {
    const QByteArray other = test::makeJpeg(test::makePhoto({40, 30}));
    const struct {
        const char* what;
        std::function<void(const QString& path)> change;
    } cases[] = {
        {"replaced",
         [&](const QString& path) {
             QFile::remove(path);
             home.writeFile("b.jpg", other);
             (void)path;
         }},
        {"rewritten in place",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(other);
         }},
        {"its date changed",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5)),
                              QFileDevice::FileModificationTime);
         }},
    };
    for (const auto& c : cases) {
        SetUp();
        listFolder(job);
        const QString path = folderPath + "b.jpg";
        QByteArray leftBy;
        onStarted = [&](int index) {
            if (index != 0)
                return;
            c.change(path);
            leftBy = test::readFile(path);
        };
        const QByteArray changed = [&] {
            const Outcome out = sign();
            if (!out.failure) {
                ADD_FAILURE() << c.what << ": the run should end at b.jpg";
            } else {
                const SignRunError& error = *out.failure;
                EXPECT_EQ(error.index(), 1) << c.what;
                EXPECT_EQ(error.message(),
                          "The photo has changed since the folder was read, and the run ends "
                          "here.\n\"" +
                              path +
                              "\"\nThe photo is left unchanged.\nRead the folder again, then "
                              "sign again.");
            }
            return test::readFile(path);
        }();
        EXPECT_EQ(changed, leftBy) << c.what << ": the change stands";
        EXPECT_NE(test::readFile(folderPath + "a.jpg"), originals["a.jpg"]) << c.what;
        EXPECT_EQ(test::readFile(folderPath + "c.jpg"), originals["c.jpg"]) << c.what;
    }
}

// A file with several names in the folder (hard links, symbolic links before or after the name
// they point to) gets one stamp, not one a name.
TEST_F(SignRunTest, EachFileIsSignedOnceWhateverItsNames) {
    const struct {
        const char* what;
        const char* name;
        const char* to;
        bool hard;
    } cases[] = {
        {"a hard link", "d.jpg", "a.jpg", true},
        {"a symbolic link listed before its target", "0.jpg", "b.jpg", false},
        {"a symbolic link listed after its target", "z.jpg", "a.jpg", false},
    };
    for (const auto& c : cases) {
        SetUp();
        const QByteArray from = QFile::encodeName(folderPath + c.to);
        const QByteArray to = QFile::encodeName(folderPath + c.name);
        ASSERT_EQ(c.hard ? ::link(from.constData(), to.constData())
                         : ::symlink(from.constData(), to.constData()),
                  0);
        listFolder(job);
        checked = QList<bool>(job.names.size(), true);
        const SignSummary summary = sign().summary;
        EXPECT_EQ(summary.saved, 3) << c.what;
        EXPECT_EQ(summary.passedOver, 1) << c.what;
        EXPECT_EQ(told.filter("started ").size(), 3) << c.what;
        EXPECT_EQ(test::readFile(QFile::decodeName(to)), test::readFile(QFile::decodeName(from)))
            << c.what;
        QFile::remove(QFile::decodeName(to));
    }
}

// Two runs on one folder, in one program or in two, would stamp every photo twice: the second
// ends before it touches anything.
TEST_F(SignRunTest, ASecondRunOnTheSameFolderEndsBeforeItTouchesAnything) {
    listFolder(job);
    QStringList rewrittenThen;
    QStringList refusals;
    onStarted = [&](int index) {
        if (index != 0)
            return;
        // Told in the program's language.
        for (const char* language : {"", "German.lng"}) {
            appState().LangFile = std::make_unique<LanguageFile>(
                *language ? LanguageFile::fromBytes(test::readFile(
                                QStringLiteral(TESSORAL_LANGUAGES_DIR "/") + language))
                          : LanguageFile());
            try {
                signPhotos(job, stamp);
            } catch (const SignRunError& error) {
                if (error.index() == 0)
                    refusals << error.message();
            }
        }
        appState().LangFile.reset();
        rewrittenThen = rewritten();
    };
    const SignSummary summary = sign().summary;
    EXPECT_EQ(refusals,
              (QStringList{"Another run is signing the photos in this folder.\n\"" + folderPath +
                               "\"\nNothing was changed.\nWait until it ends, then sign again.",
                           "In diesem Ordner signiert gerade ein anderer Lauf die Fotos.\n\"" +
                               folderPath +
                               "\"\nNichts wurde geändert.\nWarten Sie, bis er fertig ist, und "
                               "signieren Sie dann erneut."}));

    EXPECT_EQ(rewrittenThen, QStringList());
    EXPECT_EQ(summary.saved, 3);
    try {
        signPhotos(job, stamp);
        ADD_FAILURE() << "the photos signed are no longer those listed";
    } catch (const SignRunError& error) {
        EXPECT_TRUE(error.message().startsWith("The photo has changed"))
            << "the folder is free again";
    }
}

TEST_F(SignRunTest, AtMostThreePhotosAreHeldAtOnceWhateverTheirSizes) {
    // The stamp keeps the photo before until it draws the next one, as the window does. The
    // second photo is read ahead in vain: it is unchecked meanwhile.
    job.names.clear();
    const QSize sizes[] = {{64, 48}, {160, 120}, {32, 24}, {200, 150}, {96, 72}, {160, 120}};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        replaceWith(name, test::makeJpeg(test::makePhoto(sizes[i])));
        job.names << FilePath::fromEscaped(name);
    }
    checked = QList<bool>(job.names.size(), true);
    onceReadAhead("p1.jpg", [this] { uncheck(1); });
    sign();
    EXPECT_EQ(rewritten(), QStringList({"p0.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}));
    EXPECT_LE(pool->mostInUse(), 3);
    EXPECT_EQ(pool->inUse(), 1) << "only the last photo, still on show";
    EXPECT_EQ(lastShown.size(), QSize(160, 120));
}

// The memory decoded photos take, shared by the run's two codecs.
TEST(BitmapPoolTest, AFreedBlockServesSmallerPicturesAndNewBlocksAreMadeForTheLargestSoFar) {
    const auto pool = std::make_shared<BitmapPool>();
    const uchar* large = pool->take({400, 300}, QImage::Format_RGB32).constBits();
    QImage small = pool->take({101, 50}, QImage::Format_Indexed8);
    EXPECT_EQ(small.constBits(), large) << "a smaller picture of another format fits in it";
    EXPECT_EQ(small.bytesPerLine(), 104);
    // With the block in use, a new one is made as large as the largest picture so far.
    const uchar* made = pool->take({30, 20}, QImage::Format_RGB32).constBits();
    small = QImage();
    const QImage first = pool->take({400, 300}, QImage::Format_RGB32);
    const QImage second = pool->take({400, 300}, QImage::Format_RGB32);
    EXPECT_EQ(QSet<const uchar*>({first.constBits(), second.constBits()}),
              QSet<const uchar*>({large, made}));
    EXPECT_EQ(pool->inUse(), 2);
    EXPECT_EQ(pool->mostInUse(), 2);
}

TEST(BitmapPoolTest, ABlockComesBackWithTheLastCopyOfItsPictureEvenAfterThePool) {
    auto pool = std::make_shared<BitmapPool>();
    QImage picture = pool->take({64, 48}, QImage::Format_RGB32);
    QImage copy = picture;
    picture = QImage();
    EXPECT_EQ(pool->inUse(), 1);
    copy.setPixel(0, 0, qRgb(1, 2, 3));  // written in place: nothing else shares it
    EXPECT_EQ(pool->inUse(), 1);
    const std::weak_ptr<BitmapPool> watch = pool;
    pool.reset();
    EXPECT_FALSE(watch.expired()) << "the picture keeps its pool";
    copy = QImage();
    EXPECT_TRUE(watch.expired());
}

// Whatever goes wrong while a photo is prepared, on the threads beside the run included, ends
// the run at that photo with a message: the program lives on, the photos after it untouched.
TEST_F(SignRunTest, AFaultWhilePreparingEndsTheRunAtThatPhotoAndNothingElse) {
    const struct {
        const char* fault;
        std::function<void()> raise;
        const char* messageStart;
    } faults[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "There is not enough memory"},
        {"a library's exception", [] { throw std::runtime_error("broken"); },
         "Something unexpected went wrong: broken."},
        {"anything else", [] { throw 42; }, "Something unexpected went wrong"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault);
        SetUp();
        const PrepareHook before = setPrepareHookForTesting([&](const FilePath& path) {
            if (path.fileName().escaped() == "b.jpg")
                f.raise();
        });
        const Outcome out = sign();
        setPrepareHookForTesting(before);
        ASSERT_TRUE(out.failure);
        EXPECT_EQ(out.failure->index(), 1);
        EXPECT_TRUE(out.failure->message().startsWith(f.messageStart))
            << out.failure->message().toStdString();
        EXPECT_TRUE(out.failure->message().contains(job.pathOf(1).display()));
        EXPECT_EQ(rewritten(), QStringList{"a.jpg"});
    }
}

// A photo gone by the time its turn comes is told by its path: it was not signed.
TEST_F(SignRunTest, APhotoGoneDuringTheRunIsToldByItsPath) {
    job.unreadFolders << FilePath::fromNative("closed/");
    onStarted = [&](int index) {
        if (index == 0)
            QFile::rename(folderPath + "b.jpg", folderPath + "renamed.jpg");
    };
    const Outcome out = sign();
    ASSERT_FALSE(out.failure);
    EXPECT_EQ(out.summary.saved, 2);
    EXPECT_EQ(out.summary.unread,
              (QList<FilePath>{job.folder.joined(FilePath::fromNative("closed/")), job.pathOf(1)}));
}

// A stamp that would change no pixel leaves the photo as it is in every mode: not opened for
// writing, no copy made, not even rewritten alike; the run counts it apart from the photos signed.
TEST_F(SignRunTest, AStampThatDrawsNothingWritesNothing) {
    // A careful photographer's file, which a rewrite at the program's quality would coarsen.
    for (const QString name : {"a.jpg", "b.jpg", "c.jpg"})
        replaceWith(name, test::makeJpeg(test::makePhoto({48, 32}),
                                         {.quality = 98, .lumaSampling = {1, 1}}));
    struct Mode {
        const char* name;
        std::function<void(SignOptions&)> set;
    };
    const Mode modes[] = {
        {"in place", [](SignOptions&) {}},
        {"keeping quality", [](SignOptions& o) { o.keepQuality = true; }},
        {"copies beside",
         [](SignOptions& o) {
             o.output = SignOutput::Suffix;
             o.keepInTrash = true;
         }},
        {"copies keeping quality",
         [](SignOptions& o) {
             o.output = SignOutput::Suffix;
             o.keepQuality = true;
         }},
    };
    struct Text {
        const char* name;
        QString own;
        StampSize size;
        Placement placement = Placement::BottomRight;
    };
    const Text texts[] = {
        {"spaces", QStringLiteral("   "), {24, std::nullopt}},
        {"a field the photos lack", QStringLiteral("{lens}"), {24, std::nullopt}},
        {"a field and its separators", QStringLiteral("{lens} {copyright}"), {24, std::nullopt}},
        {"size 0", QStringLiteral("2026"), {0, std::nullopt}},
    };
    for (const Mode& mode : modes) {
        for (const Text& text : texts) {
            SCOPED_TRACE(std::string(mode.name) + ", " + text.name);
            job.options = {};
            mode.set(job.options);
            stamp.text = Stamp::Text::Own;
            stamp.ownText = text.own;
            stamp.size = text.size;
            stamp.placement = text.placement;
            QList<FileIdentity> before;
            for (int i = 0; i < job.names.size(); ++i)
                before << fileEntry(job.pathOf(i)).file;
            FileEvents writes(folderPath, IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
            const Outcome out = sign();
            ASSERT_FALSE(out.failure) << out.failure->message().toStdString();
            EXPECT_EQ(out.summary.saved, 0);
            EXPECT_EQ(out.summary.nothingToStamp, 3);
            for (int i = 0; i < job.names.size(); ++i) {
                const QString name = job.names[i].escaped();
                EXPECT_EQ(test::readFile(folderPath + name), originals[name]) << name.toStdString();
                EXPECT_TRUE(fileEntry(job.pathOf(i)).file.sameAs(before[i])) << name.toStdString();
            }
            QStringList touched;
            for (const auto& [mask, name] : writes.next(200)) {
                if (name.endsWith(u".jpg"))
                    touched << name;
            }
            EXPECT_EQ(touched, QStringList()) << "nothing written, made or renamed there";
            EXPECT_EQ(QDir(folderPath).entryList({"*.jpg"}, QDir::Files).size(), 3);
        }
    }
}

// A relative size too large for a photo as it stands upright is drawn smaller there, and the run
// counts those photos, with the photo's quality kept or not: the same picture stored landscape
// takes the text at its size, turned upright by its orientation it needs it smaller.
TEST_F(SignRunTest, PhotosWhoseTextWasDrawnSmallerToFitAreCountedByHowTheyStandUpright) {
    stamp.size = {0, 8.0};  // a cell of 34 px on 640 × 427
    stamp.ownText = QStringLiteral("Canon EOS 70D · 29.10.2023 · 14:05");
    const QImage picture = test::makePhoto({640, 427});
    for (const bool keepQuality : {false, true}) {
        SCOPED_TRACE(keepQuality ? "quality kept" : "encoded in full");
        replaceWith("a.jpg", test::makeJpeg(picture, {.orientation = 6}));
        replaceWith("b.jpg", test::makeJpeg(picture));
        replaceWith("c.jpg", test::makeJpeg(picture.transformed(QTransform().rotate(90))));
        job.options.keepQuality = keepQuality;
        const Outcome out = sign();
        ASSERT_FALSE(out.failure) << out.failure->message().toStdString();
        EXPECT_EQ(out.summary.saved, 3);
        EXPECT_EQ(out.summary.shrunkToFit, 2);
        EXPECT_EQ(out.summary.blocksKept, keepQuality ? 3 : 0);
    }
}

// What follows a photo's picture comes through the run, in place and in copies, in full and
// keeping quality: a video byte for byte, second pictures where their index names them. An index
// that cannot be kept true is told with its photo, whose original the Trash keeps where it is
// replaced; the photos that keep theirs stay out of the Trash.
TEST_F(SignRunTest, WhatFollowsThePictureIsKeptAndAnIndexLeftOutIsToldWithTheOriginalKept) {
    const QByteArray photo = test::makeJpeg(test::makePhoto({320, 240}), {.quality = 95});
    const char kVideo[] =
        "\0\0\0\x10"
        "ftypmp42 and the rest of a video\xFF\xD9";
    const QByteArray video(kVideo, sizeof kVideo - 1);
    const QByteArray second = test::makeJpeg(test::makePhoto({32, 24}));
    const QMap<QString, QByteArray> photos = {
        {"a.jpg", photo + video},
        {"b.jpg", test::withPictureIndex(photo, {second}, {.intoPrimary = true})},
        {"c.jpg", test::withPictureIndex(photo, {second})},
    };
    for (const bool keepQuality : {false, true}) {
        for (const SignOutput output : {SignOutput::Replace, SignOutput::Suffix}) {
            const bool copies = output == SignOutput::Suffix;
            SCOPED_TRACE(std::string(keepQuality ? "keeping quality" : "in full") +
                         (copies ? ", copies" : ", in place"));
            for (const auto& [name, bytes] : photos.asKeyValueRange())
                replaceWith(name, bytes);
            QDir(home.trashDir()).removeRecursively();
            job.options.keepQuality = keepQuality;
            job.options.output = output;
            job.replaceCopies = true;  // those of the run before
            const Outcome out = sign();
            ASSERT_FALSE(out.failure) << out.failure->message().toStdString();
            EXPECT_EQ(out.summary.saved, 3);
            EXPECT_EQ(out.summary.blocksKept, keepQuality ? 3 : 0);
            EXPECT_EQ(out.summary.photosLosingBlocks, 0) << "nothing damaged or too large";
            const auto made = [&](const QString& name) {
                return test::readFile(
                    folderPath +
                    (copies ? withSuffix(FilePath::fromEscaped(name), kDefaultSuffix).escaped()
                            : name));
            };
            EXPECT_TRUE(made("a.jpg").endsWith(video));
            EXPECT_TRUE(made("b.jpg").endsWith(second));
            EXPECT_FALSE(made("b.jpg").contains(QByteArray("MPF\0", 4)));
            EXPECT_TRUE(made("c.jpg").endsWith(second));
            EXPECT_TRUE(made("c.jpg").contains(QByteArray("MPF\0", 4)));
            const QList<FilePath> told = {job.pathOf(1)};
            EXPECT_EQ(out.summary.indexLeftOut, copies ? QList<FilePath>() : told);
            EXPECT_EQ(out.summary.indexLeftOutInCopies, copies ? told : QList<FilePath>());
            const QStringList trashed = QDir(home.trashDir() + "/files").entryList(QDir::Files);
            EXPECT_EQ(trashed, copies ? QStringList() : QStringList{"b.jpg"});
            if (!copies)
                EXPECT_EQ(test::readFile(home.trashDir() + "/files/b.jpg"), photos["b.jpg"]);
            else
                EXPECT_EQ(rewritten(), QStringList()) << "the originals as they were";
        }
    }
}

// Misuse is refused plainly: no second start, no setting changed once started, and no wait on a
// paced run from the thread it keeps step with, which would wait for itself.
TEST_F(SignRunTest, MisuseIsRefusedInsteadOfHangingOrAborting) {
    SignRun run(job, stamp, checked, pool);
    run.start();
    EXPECT_THROW(run.start(), std::logic_error);
    EXPECT_THROW(run.setPaced(false), std::logic_error);
    EXPECT_THROW(run.showIn({10, 10}, 1.0), std::logic_error);
    EXPECT_THROW(run.wait(), std::logic_error);
    bool ended = false;
    QObject::connect(&run, &SignRun::done, [&] { ended = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 30000));
    run.wait();
}

struct RunCase {
    const char* name;
    std::function<void(SignRunTest&)> arrange;
    QStringList rewritten;
    int endedAt;           // -1: the run went through
    QString messageStart;  // of the failure
    int missing = 0;

    friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class SignRunCaseTest : public SignRunTest, public testing::WithParamInterface<RunCase> {};

TEST_P(SignRunCaseTest, RewritesWhatItShouldAndEndsWhereItShould) {
    const RunCase& c = GetParam();
    c.arrange(*this);
    const Outcome out = sign();
    if (!out.failure) {
        EXPECT_EQ(c.endedAt, -1) << "the run should have ended at " << c.endedAt;
        EXPECT_EQ(out.summary.saved, c.rewritten.size());
        EXPECT_EQ(out.summary.missing, c.missing);
    } else {
        const SignRunError& error = *out.failure;
        EXPECT_EQ(error.index(), c.endedAt);
        EXPECT_TRUE(error.message().startsWith(c.messageStart)) << error.message().toStdString();
        EXPECT_TRUE(error.message().contains("\"" + job.pathOf(c.endedAt).escaped() +
                                             "\"\nThe photo is left unchanged."))
            << error.message().toStdString();
    }
    EXPECT_EQ(rewritten(), c.rewritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignRunCaseTest,
    testing::Values(
        RunCase{
            "an_unchecked_entry", [](SignRunTest& t) { t.uncheck(0); }, {"b.jpg", "c.jpg"}, -1, {}},
        RunCase{"an_entry_deleted_before_the_loop_reaches_it",
                [](SignRunTest& t) {
                    t.onStarted = [&t](int index) {
                        if (index == 0)
                            QFile::remove(t.folderPath + "b.jpg");
                    };
                },
                {"a.jpg", "c.jpg"},
                -1,
                {},
                1},
        RunCase{"a_mark_cleared_during_a_yield",
                [](SignRunTest& t) {
                    t.onStarted = [&t](int index) {
                        if (index == 0)
                            t.uncheck(2);
                    };
                },
                {"a.jpg", "b.jpg"},
                -1,
                {}},
        RunCase{"an_entry_gone_from_the_list_during_a_yield",
                [](SignRunTest& t) {
                    t.onStarted = [&t](int index) {
                        if (index == 0) {
                            t.uncheck(1);
                            t.uncheck(2);
                        }
                    };
                },
                {"a.jpg"},
                -1,
                {}},
        RunCase{"a_file_that_is_not_a_jpeg_mid_list",
                [](SignRunTest& t) {
                    t.home.writeFile("b.jpg", "GIF89a, not a photo");
                    t.originals["b.jpg"] = "GIF89a, not a photo";
                },
                {"a.jpg"},
                1,
                "This is not a JPEG file.\n\""},
        RunCase{"a_read_only_file",
                [](SignRunTest& t) {
                    QFile::setPermissions(t.folderPath + "b.jpg",
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
                },
                {"a.jpg"},
                1,
                "Cannot create file: you have no permission to write to it or to its "
                "folder.\n\""},
        RunCase{"a_photo_cut_short_mid_list",
                [](SignRunTest& t) { t.damage("b.jpg", test::Damage::Truncated); },
                {"a.jpg"},
                1,
                "The photo is damaged: its data ends early.\n\""},
        RunCase{"a_photo_with_a_bad_huffman_code_mid_list",
                [](SignRunTest& t) { t.damage("b.jpg", test::Damage::BadHuffmanCode); },
                {"a.jpg"},
                1,
                "The photo is damaged: its data holds an invalid code.\n\""},
        RunCase{"a_photo_with_a_marker_inside_its_data_mid_list",
                [](SignRunTest& t) { t.damage("b.jpg", test::Damage::MarkerInData); },
                {"a.jpg"},
                1,
                "The photo is damaged: part of its data is missing.\n\""},
        RunCase{"a_photo_with_stray_bytes_before_a_marker",
                [](SignRunTest& t) { t.damage("b.jpg", test::Damage::ExtraneousBytes); },
                {"a.jpg", "b.jpg", "c.jpg"},
                -1,
                {}}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// The photo after the current one is read ahead as the current one starts.
INSTANTIATE_TEST_SUITE_P(
    ReadAhead, SignRunCaseTest,
    testing::Values(
        RunCase{"the_next_photo_unchecked_while_it_is_read_ahead",
                [](SignRunTest& t) { t.onceReadAhead("b.jpg", [&t] { t.uncheck(1); }); },
                {"a.jpg", "c.jpg"},
                -1,
                {}},
        RunCase{"the_next_photo_unchecked_once_the_photo_before_is_saved",
                [](SignRunTest& t) {
                    t.onSaved = [&t](int index) {
                        if (index == 0)
                            t.uncheck(1);
                    };
                },
                {"a.jpg", "c.jpg"},
                -1,
                {}},
        RunCase{"a_photo_that_fails_ahead_and_is_still_checked_when_reached",
                [](SignRunTest& t) {
                    t.replaceWith("b.jpg", "GIF89a, not a photo");
                    t.onceReadAhead("b.jpg", [] {});
                },
                {"a.jpg"},
                1,
                "This is not a JPEG file.\n\""},
        RunCase{"a_damaged_photo_read_ahead_is_refused_when_reached",
                [](SignRunTest& t) {
                    t.damage("b.jpg", test::Damage::Truncated);
                    t.onceReadAhead("b.jpg", [] {});
                },
                {"a.jpg"},
                1,
                "The photo is damaged: its data ends early.\n\""},
        RunCase{"a_photo_that_fails_ahead_and_is_unchecked_before_it_is_reached",
                [](SignRunTest& t) {
                    t.replaceWith("b.jpg", "GIF89a, not a photo");
                    t.onceReadAhead("b.jpg", [&t] { t.uncheck(1); });
                },
                {"a.jpg", "c.jpg"},
                -1,
                {}},
        RunCase{"a_photo_that_fails_ahead_and_is_deleted_before_it_is_reached",
                [](SignRunTest& t) {
                    t.replaceWith("b.jpg", "GIF89a, not a photo");
                    t.onceReadAhead("b.jpg", [&t] { QFile::remove(t.folderPath + "b.jpg"); });
                },
                {"a.jpg", "c.jpg"},
                -1,
                {},
                1},
        RunCase{"a_photo_that_fails_ahead_and_is_mended_before_it_is_reached",
                [](SignRunTest& t) {
                    t.replaceWith("b.jpg", "GIF89a, not a photo");
                    t.onceReadAhead("b.jpg", [&t] {
                        t.replaceWith("b.jpg", test::makeJpeg(test::makePhoto({40, 30})));
                    });
                },
                {"a.jpg", "b.jpg", "c.jpg"},
                -1,
                {}},
        RunCase{"a_pipe_in_place_of_the_next_photo",  // opening it would block
                [](SignRunTest& t) {
                    const QString pipe = t.folderPath + "b.jpg";
                    QFile::remove(pipe);
                    ::mkfifo(QFile::encodeName(pipe).constData(), 0644);
                },
                {"a.jpg", "c.jpg"},
                -1,
                {},
                1},
        RunCase{"a_photo_changed_by_another_program_after_it_was_read_ahead",
                [](SignRunTest& t) {
                    t.onceReadAhead("b.jpg", [&t] {
                        t.replaceWith("b.jpg", test::makeJpeg(test::makePhoto({40, 30})));
                    });
                },
                {"a.jpg", "b.jpg", "c.jpg"},
                -1,
                {}}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessoral
