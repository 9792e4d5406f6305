/*
 * Checks a background photo loader by writing JPEG files into a temporary home, asking for them
 * and waiting for the answer. Every load returns a ticket, and waitForPhoto, takeSketch and
 * takePhoto are asked with that ticket, so an answer belongs to one request. The cases cover a
 * large photo that arrives in two steps, a request dropped for a newer one or cancelled, a file
 * that gives only an error text, and a cut file that gives both a picture and a note of its
 * damage.
 */
#include "core/run/photo_loader.h"

#include <mutex>

#include <QCoreApplication>
#include <jerror.h>

#include <gtest/gtest.h>

#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

class PhotoLoaderTest : public testing::Test {
protected:
    QString addPhoto(const QString& name, QSize size) {
        home.writeFile(name, test::makeJpeg(test::makePhoto(size)));
        return home.path() + "/" + name;
    }

    // What the loader told, in order, as it told it.
    void listen(PhotoLoader& loader) {
        // With a direct connection the slot runs in whichever thread emits, at the moment of the
        // signal. A queued one would wait for an event loop, which these tests never run.
        QObject::connect(
            &loader, &PhotoLoader::sketchReady, &loader,
            [this](quint64 ticket) { note(QStringLiteral("sketch %1").arg(ticket)); },
            Qt::DirectConnection);
        QObject::connect(
            &loader, &PhotoLoader::photoReady, &loader,
            [this](quint64 ticket) { note(QStringLiteral("photo %1").arg(ticket)); },
            Qt::DirectConnection);
    }
    void note(const QString& what) {
        // Signals may come from the loader's thread while the test reads the list, so both sides
        // take the lock.
        const std::lock_guard lock(mutex);
        told << what;
    }
    QStringList toldSoFar() {
        const std::lock_guard lock(mutex);
        return told;
    }

    test::TestHome home;
    std::shared_ptr<BitmapPool> pool = std::make_shared<BitmapPool>();
    std::mutex mutex;
    QStringList told;
};

TEST_F(PhotoLoaderTest, ALargePhotoComesAsASketchFirstThenWhole) {
    const QString path = addPhoto("large.jpg", {1600, 1200});
    PhotoLoader loader(pool);
    listen(loader);
    const quint64 ticket = loader.load(FilePath::fromEscaped(path), {158, 158});
    const std::optional<PhotoLoader::Photo> photo = loader.waitForPhoto(ticket);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->error, QString());
    // A second codec decodes the same file in one go, so the loader's picture must match it pixel
    // for pixel, not only in size.
    JpegCodec codec;
    QImage expected;
    codec.loadFromFile(FilePath::fromEscaped(path));
    codec.decodeInto(expected);
    EXPECT_EQ(photo->bitmap, expected);

    const std::optional<PhotoLoader::Sketch> sketch = loader.takeSketch(ticket);
    ASSERT_TRUE(sketch);
    // The sketch is an eighth of the photo on each side, 1600 / 8 = 200 and 1200 / 8 = 150, while
    // photoSize still tells the full size.
    EXPECT_EQ(sketch->picture.size(), QSize(200, 150));
    EXPECT_EQ(sketch->photoSize, QSize(1600, 1200));
    // This counts on both signals having been given by the time waitForPhoto returns.
    EXPECT_EQ(toldSoFar(), (QStringList{QStringLiteral("sketch %1").arg(ticket),
                                        QStringLiteral("photo %1").arg(ticket)}));
    // waitForPhoto has already handed the photo over, so asking again with the same ticket gives
    // nothing.
    EXPECT_FALSE(loader.takePhoto(ticket)) << "taken once";
}

TEST_F(PhotoLoaderTest, ANewerRequestAbandonsTheOneInHand) {
    const QString first = addPhoto("first.jpg", {2400, 1800});
    const QString second = addPhoto("second.jpg", {320, 240});
    PhotoLoader loader(pool);
    const quint64 dropped = loader.load(FilePath::fromEscaped(first), {158, 158});
    const quint64 wanted = loader.load(FilePath::fromEscaped(second), {158, 158});
    // The dropped ticket must answer with nothing instead of blocking, however far its decoding
    // had come when the second load arrived.
    EXPECT_FALSE(loader.waitForPhoto(dropped));
    EXPECT_FALSE(loader.takeSketch(dropped));
    const std::optional<PhotoLoader::Photo> photo = loader.waitForPhoto(wanted);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->bitmap.size(), QSize(320, 240));

    const quint64 cancelled = loader.load(FilePath::fromEscaped(first), {158, 158});
    loader.cancel();
    EXPECT_FALSE(loader.waitForPhoto(cancelled)) << "a waiter is not left hanging";
}

TEST_F(PhotoLoaderTest, APhotoThatCannotBeReadComesWithTheRunsWordsForIt) {
    home.writeFile("broken.jpg", "not a photo");
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {home.path() + "/broken.jpg",
         QStringLiteral("This is not a JPEG file.\n\"%1\"\n[JPEG error #%2]")
             .arg(home.path() + "/broken.jpg")
             .arg(JERR_NO_SOI)},
        {home.path() + "/gone.jpg",
         QStringLiteral("Cannot open file: it is no longer there.\n\"%1\"\n[ENOENT]")
             .arg(home.path() + "/gone.jpg")},
    };
    PhotoLoader loader(pool);
    for (const auto& c : cases) {
        const std::optional<PhotoLoader::Photo> photo =
            loader.waitForPhoto(loader.load(FilePath::fromEscaped(c.path), {158, 158}));
        ASSERT_TRUE(photo);
        EXPECT_TRUE(photo->bitmap.isNull());
        EXPECT_EQ(photo->error, c.error);
    }
}

TEST_F(PhotoLoaderTest, ADamagedPhotoIsShownAsFarAsItGoesWithWhatItLacks) {
    const QByteArray whole = test::makeJpeg(test::makePhoto({96, 64}));
    home.writeFile("cut.jpg", test::withDamage(whole, test::Damage::Truncated));
    home.writeFile("whole.jpg", whole);
    PhotoLoader loader(pool);
    std::optional<PhotoLoader::Photo> photo = loader.waitForPhoto(
        loader.load(FilePath::fromEscaped(home.path() + "/cut.jpg"), {158, 158}));
    ASSERT_TRUE(photo);
    // The cut photo keeps its full size and leaves the error empty; only the damage text tells
    // that data is lacking.
    EXPECT_EQ(photo->bitmap.size(), QSize(96, 64));
    EXPECT_EQ(photo->error, QString());
    EXPECT_EQ(photo->damage, "The photo is damaged: its data ends early.");
    photo = loader.waitForPhoto(
        loader.load(FilePath::fromEscaped(home.path() + "/whole.jpg"), {158, 158}));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->damage, QString());
}

}  // namespace
}  // namespace tessoral
