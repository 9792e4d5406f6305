#include "core/run/sign_run.h"

#include <functional>
#include <new>

#include <QFile>
#include <QImage>
#include <QMap>
#include <jerror.h>

#include <gtest/gtest.h>

#include "core/photo/jpeg_codec.h"
#include "core/stamp/stamped_image.h"
#include "tests/jpeg_fixtures.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

// A run over a.jpg, b.jpg and c.jpg, all checked, with steps that write down what they are asked
// and let a case act during any yield.
class SignRunTest : public testing::Test {
public:  // the cases below arrange it
    void SetUp() override {
        job.folder = home.path() + "/";
        for (const QString name : {"a.jpg", "b.jpg", "c.jpg"}) {
            home.writeFile(name, test::makeJpeg(test::makePhoto({48, 32}), {.quality = 95}));
            originals[name] = test::readFile(job.folder + name);
            job.names << name;
        }
        checked = QList<bool>(job.names.size(), true);
    }

    SignSteps steps() {
        return SignSteps{
            .isChecked =
                [this](int i) {
                    calls << QStringLiteral("checked %1").arg(i);
                    return checked.value(i);
                },
            .yield =
                [this] {
                    calls << QStringLiteral("yield");
                    if (duringYield)
                        std::exchange(duringYield, {})();
                },
            .stamp =
                [this](int i) {
                    calls << QStringLiteral("stamp %1").arg(i);
                    if (failStamp)
                        throw std::bad_alloc();
                    picture.reset(workBitmap);
                },
            .stamped = [this]() -> const StampedImage& {
                calls << QStringLiteral("stamped");
                return picture;
            },
            .progress =
                [this](const SignProgress& p) {
                    calls << QStringLiteral("saved %1 (%2 in all)").arg(p.index).arg(p.saved);
                },
        };
    }

    QStringList rewritten() const {
        QStringList out;
        for (const QString& name : job.names) {
            if (QFile::exists(job.folder + name) &&
                test::readFile(job.folder + name) != originals.value(name))
                out << name;
        }
        return out;
    }

    test::TestHome home;
    SignJob job;
    QMap<QString, QByteArray> originals;
    QList<bool> checked;
    std::function<void()> duringYield;
    bool failStamp = false;
    JpegCodec codec;
    QImage workBitmap;
    StampedImage picture;
    QStringList calls;
};

TEST_F(SignRunTest, EachCheckedPhotoIsReadStampedAfterAYieldAndEncodedAsTheSecondYieldLeftIt) {
    checked[1] = false;
    const SignSummary summary = runSign(job, codec, workBitmap, steps());
    EXPECT_EQ(calls, QStringList({"checked 0", "yield", "stamp 0", "yield", "stamped",
                                  "saved 0 (1 in all)", "checked 1", "checked 2", "yield",
                                  "stamp 2", "yield", "stamped", "saved 2 (2 in all)"}));
    EXPECT_EQ(summary.saved, 2);
    EXPECT_EQ(rewritten(), QStringList({"a.jpg", "c.jpg"}));
    EXPECT_EQ(test::referenceDecode(test::readFile(job.folder + "c.jpg")).size(), QSize(48, 32));
}

TEST_F(SignRunTest, APictureChangedDuringTheSecondYieldIsTheOneSaved) {
    int yields = 0;
    auto base = steps();
    SignSteps s = base;
    s.yield = [&] {
        if (++yields == 2) {  // the first photo's second yield: the user picks another place
            QImage changed = workBitmap.copy();
            changed.fill(Qt::black);
            picture.reset(changed);
        }
    };
    s.isChecked = [](int i) { return i == 0; };
    runSign(job, codec, workBitmap, s);
    const QImage back = test::referenceDecode(test::readFile(job.folder + "a.jpg"));
    EXPECT_LT(qGray(back.pixel(24, 16)), 10);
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
    try {
        const SignSummary summary = runSign(job, codec, workBitmap, steps());
        EXPECT_EQ(c.endedAt, -1) << "the run should have ended at " << c.endedAt;
        EXPECT_EQ(summary.saved, c.rewritten.size());
        EXPECT_EQ(summary.missing, c.missing);
    } catch (const SignRunError& error) {
        EXPECT_EQ(error.index(), c.endedAt);
        EXPECT_TRUE(error.message().startsWith(c.messageStart)) << error.message().toStdString();
    }
    EXPECT_EQ(rewritten(), c.rewritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignRunCaseTest,
    testing::Values(RunCase{"an_unchecked_entry",
                            [](SignRunTest& t) { t.checked[0] = false; },
                            {"b.jpg", "c.jpg"},
                            -1,
                            {}},
                    RunCase{"an_entry_deleted_before_the_loop_reaches_it",
                            [](SignRunTest& t) {
                                t.duringYield = [&t] { QFile::remove(t.job.folder + "b.jpg"); };
                            },
                            {"a.jpg", "c.jpg"},
                            -1,
                            {},
                            1},
                    RunCase{"a_mark_cleared_during_a_yield",
                            [](SignRunTest& t) { t.duringYield = [&t] { t.checked[2] = false; }; },
                            {"a.jpg", "b.jpg"},
                            -1,
                            {}},
                    RunCase{"an_entry_gone_from_the_list_during_a_yield",
                            [](SignRunTest& t) { t.duringYield = [&t] { t.checked.resize(1); }; },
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
                            QStringLiteral("JPEG error #%1").arg(JERR_NO_SOI)},
                    RunCase{"a_read_only_file",
                            [](SignRunTest& t) {
                                QFile::setPermissions(t.job.folder + "b.jpg", QFile::ReadOwner |
                                                                                  QFile::ReadGroup |
                                                                                  QFile::ReadOther);
                            },
                            {"a.jpg"},
                            1,
                            "Cannot create file \""},
                    RunCase{"memory_running_out_while_stamping",
                            [](SignRunTest& t) { t.failStamp = true; },
                            {},
                            0,
                            "Not enough memory for the photo \""}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessoral
