#include "core/files/single_instance.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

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

}  // namespace
}  // namespace tessoral
