#include "core/files/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

// Starts the real program as a user would, in the test's private home.
std::unique_ptr<QProcess> startProgram(const test::TestHome& home) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral(TESSORAL_BIN));
    process->setWorkingDirectory(home.appDir());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(env);
    process->start();
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
}

// The first copy has taken the lock once it has written its settings at start-up.
bool waitUntilRunning(const test::TestHome& home, QProcess& process) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (QFileInfo::exists(home.storePath()))
            return true;
        if (process.state() != QProcess::Running)
            return false;
        QTest::qWait(20);
    }
    return false;
}

TEST(SingleInstanceTest, OnlyOneHolderAtATimeInOneProcess) {
    test::TestHome home;
    auto first = std::make_unique<SingleInstance>();
    EXPECT_TRUE(first->isFirst());
    EXPECT_FALSE(SingleInstance().isFirst());
    first.reset();
    EXPECT_TRUE(SingleInstance().isFirst());
}

TEST(SingleInstanceTest, ASecondCopyEndsAtOnceWithSuccessWhileTheFirstRuns) {
    test::TestHome home;
    const auto first = startProgram(home);
    ASSERT_TRUE(waitUntilRunning(home, *first));

    QElapsedTimer timer;
    timer.start();
    const auto second = startProgram(home);
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(second->readAllStandardError().isEmpty());
    EXPECT_EQ(first->state(), QProcess::Running);

    // A copy that dies without cleaning up does not keep the next one from starting.
    first->kill();
    first->waitForFinished(5000);
    const auto third = startProgram(home);
    EXPECT_FALSE(third->waitForFinished(1500)) << "the next copy starts and keeps running";
    third->kill();
    third->waitForFinished(5000);
}

// The places of one user, all in a temporary folder: the runtime root, the shared temporary
// folder and the home start empty.
class LockFolderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* sub : {"run", "tmp", "home", "elsewhere"})
            ASSERT_TRUE(QDir(dir_.path()).mkdir(sub));
    }

    QString at(const QString& relative) const { return dir_.path() + '/' + relative; }
    LockFolderPlaces places(const QString& runtimeDir = {}) const {
        return {runtimeDir, at("run"), at("tmp"), at("home/.cache")};
    }
    QString userRuntime() const { return at("run/") + QString::number(uid_); }
    QString sharedPrivate() const { return at("tmp/tessoral-") + QString::number(uid_); }
    QString homePrivate() const { return at("home/.cache/tessoral"); }

    // Hands the file to the nobody account, which only root can do.
    static bool giveAway(const QString& path) {
        return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    }
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
    static uid_t ownerOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }
    static void makeFile(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    const uid_t uid_ = ::getuid();
    QTemporaryDir dir_;
};

TEST_F(LockFolderTest, TheRuntimeVariableIsUsedWhenItNamesAFolder) {
    makeFile(at("a-file"));
    const struct {
        QString value;
        bool used;
    } cases[] = {
        {at("elsewhere"), true}, {QString(), false},    {"elsewhere", false},  // relative
        {at("missing"), false},  {at("a-file"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(chooseLockFolder(uid_, places(c.value)), c.used ? c.value : sharedPrivate());
    }
}

TEST_F(LockFolderTest, ACopyWithoutTheVariableMeetsTheDesktopsCopyInTheUsersRuntimeFolder) {
    ASSERT_TRUE(QDir().mkdir(userRuntime()));
    const QString desktop = chooseLockFolder(uid_, places(userRuntime()));
    const QString cron = chooseLockFolder(uid_, places());
    EXPECT_EQ(cron, userRuntime());

    const SingleInstance first(SingleInstance::lockPath(desktop));
    ASSERT_TRUE(first.isFirst());
    EXPECT_FALSE(SingleInstance(SingleInstance::lockPath(cron)).isFirst());
}

TEST_F(LockFolderTest, ARuntimeFolderNotTheUsersOwnIsPassedOver) {
    const struct {
        const char* what;
        bool (*make)(const QString& path, const QString& target);
    } cases[] = {
        {"someone else's folder",
         [](const QString& path, const QString&) { return QDir().mkdir(path) && giveAway(path); }},
        {"a link to a folder of the user's",
         [](const QString& path, const QString& target) { return QFile::link(target, path); }},
        {"a file", [](const QString& path,
                      const QString&) { return QFile(path).open(QIODevice::WriteOnly); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make(userRuntime(), at("elsewhere"))) {
            ASSERT_NE(::geteuid(), 0u);
            continue;  // giving away needs root
        }
        EXPECT_EQ(chooseLockFolder(uid_, places()), sharedPrivate());
        ASSERT_TRUE(QFile::remove(userRuntime()) || QDir().rmdir(userRuntime()));
    }
}

TEST_F(LockFolderTest, ThePrivateFolderIsMadeForTheUserAloneAndUsedAgain) {
    const mode_t oldMask = ::umask(0);  // whatever the mask lets through, others get nothing
    const QString folder = chooseLockFolder(uid_, places());
    ::umask(oldMask);
    EXPECT_EQ(folder, sharedPrivate());
    EXPECT_TRUE(S_ISDIR(modeOf(folder)));
    EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    EXPECT_EQ(ownerOf(folder), uid_);
    EXPECT_EQ(chooseLockFolder(uid_, places()), folder);
}

TEST_F(LockFolderTest, APreMadePrivateFolderNotTheUsersAloneIsRefusedAndLeftAsItIs) {
    const struct {
        const char* what;
        bool (*make)(const QString& path, const QString& target);
    } cases[] = {
        {"open to others",
         [](const QString& path, const QString&) {
             return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
         }},
        {"someone else's",
         [](const QString& path, const QString&) {
             return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0 &&
                    giveAway(path);
         }},
        {"a link to a private folder of the user's",
         [](const QString& path, const QString& target) {
             return ::chmod(QFile::encodeName(target).constData(), 0700) == 0 &&
                    QFile::link(target, path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make(sharedPrivate(), at("elsewhere"))) {
            ASSERT_NE(::geteuid(), 0u);
            continue;  // giving away needs root
        }
        const mode_t before = modeOf(sharedPrivate());
        const uid_t ownerBefore = ownerOf(sharedPrivate());

        EXPECT_EQ(chooseLockFolder(uid_, places()), homePrivate());
        EXPECT_EQ(modeOf(homePrivate()) & 0777, 0700u);
        EXPECT_EQ(modeOf(sharedPrivate()), before);
        EXPECT_EQ(ownerOf(sharedPrivate()), ownerBefore);
        ASSERT_TRUE(QFile::remove(sharedPrivate()) || QDir().rmdir(sharedPrivate()));
    }
}

TEST_F(LockFolderTest, WithNoSafeFolderNoLockIsHeldAndEveryCopyStarts) {
    for (const QString& folder : {sharedPrivate(), at("home/.cache"), homePrivate()}) {
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    EXPECT_EQ(chooseLockFolder(uid_, places()), QString());
    EXPECT_EQ(SingleInstance::lockPath(QString()), QString());
    const SingleInstance first{QString()};
    EXPECT_TRUE(first.isFirst());
    EXPECT_TRUE(SingleInstance(QString()).isFirst());
}

}  // namespace
}  // namespace tessoral
