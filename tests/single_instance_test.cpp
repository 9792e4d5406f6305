/*
 * Checks that a second copy hands its request to the running one and ends, that the lock lands in
 * a folder belonging to the user alone, and that windows come forward on request. Some tests run
 * the real program as child processes; others call chooseLockFolder, SingleInstance,
 * InstanceChannel and bringForward inside the test process. An InstanceChannel created here is
 * served by this thread's event loop, so waits go through QTest::qWait, and requests to it are
 * sent from another thread, a forked child or a socket driven by that same loop. Folder cases
 * build on real owners and modes, and those needing a foreign owner run only as root.
 */
#include "core/files/single_instance.h"

#include <cstring>
#include <functional>
#include <future>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files/instance_channel.h"
#include "gui/window_activation.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

// Starts the real program as a user would, in the test's private home, its runtime folder
// `runtimeDir` when one is given.
std::unique_ptr<QProcess> startProgram(const test::TestHome& home, const QString& runtimeDir = {},
                                       const QStringList& arguments = {}) {
    // The caller owns the process, and QProcess kills a child still running when it is destroyed,
    // so a test that stops early leaves no copy behind.
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral(TESSORAL_BIN));
    process->setArguments(arguments);
    process->setWorkingDirectory(home.appDir());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // With no folder given, the variable stays as inherited from the environment of the test
    // itself.
    if (!runtimeDir.isEmpty())
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
    process->setProcessEnvironment(env);
    process->start();
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a function without
    // a result.
    EXPECT_TRUE(process->waitForStarted(5000));
    return process;
}

// The first copy has taken the lock once it has written its settings at start-up.
bool waitUntilRunning(const test::TestHome& home, QProcess& process) {
    QElapsedTimer timer;
    timer.start();
    // The settings file must not exist before the start, or the wait ends at once. The file is
    // looked for before the process state, and a process that has ended stops the wait early
    // instead of using up the ten seconds.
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
    // The temporary is destroyed at the end of the statement, so this failed attempt leaves
    // nothing that could disturb the check after the reset.
    EXPECT_FALSE(SingleInstance().isFirst());
    first.reset();
    EXPECT_TRUE(SingleInstance().isFirst());
}

// Asks the copy listening at `path` to come forward, from another thread so that this one can
// serve the channel meanwhile; true once it answered.
bool askFromAnotherThread(const QString& path, const ActivationRequest& request = {}) {
    // The async policy forces a real thread: a deferred task would never report ready, and the
    // loop below would not end. Capturing by reference is fine because get() collects the result
    // before `path` and `request` go away.
    auto answer = std::async(std::launch::async, [&] { return sendActivation(path, request); });
    // qWait runs this thread's event loop, which lets a channel living here accept the peer and
    // answer it. Blocking on the future instead would leave the request without an answer.
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return answer.get();
}

// A copy answers once it listens on its channel, some time after it has started.
bool waitUntilAnswering(const QString& path, QProcess& process) {
    QElapsedTimer timer;
    timer.start();
    // The channel belongs to another process, so the request can be sent straight from this
    // thread. Each try is a genuine empty request, and the one that succeeds has also asked that
    // copy to come forward.
    while (timer.elapsed() < 10000 && process.state() == QProcess::Running) {
        if (sendActivation(path, {}))
            return true;
        QTest::qWait(50);
    }
    return false;
}

TEST(SingleInstanceTest, ASecondCopyEndsAtOnceWithSuccessWhileTheFirstRuns) {
    test::TestHome home;
    // The temporary gives up the lock at the end of this line, before the program starts; kept any
    // longer, it would make the program itself the second copy.
    const QString channel = SingleInstance().channelPath();
    const auto first = startProgram(home);
    ASSERT_TRUE(waitUntilRunning(home, *first));
    EXPECT_TRUE(waitUntilAnswering(channel, *first));

    // Started before the process is, so the two seconds cover the launch as well as the hand-over.
    // The wait below allows five, so that a slow copy shows up as a failed time check.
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
    // The kill gives the copy no chance to clean up. Waiting for its end makes sure the third copy
    // meets only what a dead process leaves, not one still shutting down.
    first->waitForFinished(5000);
    // Without the leftover socket, the checks on the third copy would say nothing about replacing
    // it.
    ASSERT_TRUE(QFileInfo::exists(channel)) << "the socket of the copy that died stays";
    const auto third = startProgram(home);
    // waitForFinished gives false when the time runs out, so here false means that the copy is
    // still alive after 1.5 seconds. A copy that took the dead one for running would have ended by
    // itself.
    EXPECT_FALSE(third->waitForFinished(1500)) << "the next copy starts and keeps running";
    EXPECT_TRUE(waitUntilAnswering(channel, *third))
        << "the dead copy's socket is still in the way";
    third->kill();
    third->waitForFinished(5000);
}

// A first copy that holds the lock but does not answer (one too old to listen, or hung) is left
// as it is; the second says so and fails, rather than ending with nothing on screen and no word.
TEST(SingleInstanceTest, ASecondCopyThatCannotReachTheFirstSaysSoAndFails) {
    test::TestHome home;
    // The lock is held by the test process, so the program finds it taken while no channel is open
    // beside it.
    const SingleInstance first;  // holds the lock, listens to nothing
    ASSERT_TRUE(first.isFirst());
    const auto second = startProgram(home);
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_TRUE(second->readAllStandardError().contains("running already, but did not answer"));
}

// `sudo -E` hands root the user's $XDG_RUNTIME_DIR, where the user's copy holds its lock: root's
// copy must pass that folder over and open its window, not ask the copy there to come forward
// and end without a word. So with a runtime folder open to others, where anyone could plant both.
TEST(SingleInstanceTest, ACopyInARuntimeFolderNotTheUsersAloneKeepsNoCopyFromStarting) {
    test::TestHome home;
    // Each row spoils one property only: the first keeps mode 0700 and changes the owner, the
    // second keeps the owner and opens the mode to 0755.
    const struct {
        const char* what;
        mode_t mode;
        bool givenAway;
    } cases[] = {{"another user's folder", 0700, true}, {"a folder open to others", 0755, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.givenAway && ::geteuid() != 0)
            continue;  // giving a folder away needs root
        const QString planted = home.path() + "/planted";
        ASSERT_TRUE(QDir().mkpath(planted));
        // The folder must be private while the first copy starts, or that copy would pass it over
        // too and nothing would be planted. Mode and owner are changed only after it answers
        // there.
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), 0700), 0);
        const auto owners = startProgram(home, planted);
        ASSERT_TRUE(waitUntilAnswering(planted + "/Tessoral.socket", *owners));
        ASSERT_EQ(::chmod(QFile::encodeName(planted).constData(), c.mode), 0);
        if (c.givenAway) {
            ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
        }

        const auto program = startProgram(home, planted, {home.path()});
        // A copy that had followed the planted lock would hand over to the other one and end
        // within the two seconds.
        EXPECT_FALSE(program->waitForFinished(2000)) << "the window is up and stays";
        // Both copies must be gone before the folder is removed, since one of them still has its
        // lock and socket in there.
        for (QProcess* copy : {program.get(), owners.get()}) {
            copy->kill();
            copy->waitForFinished(5000);
        }
        // The next round makes the folder again, so it belongs to the test's user and not to the
        // account it was given to.
        ASSERT_TRUE(QDir(planted).removeRecursively());
    }
}

// The places of one user, all in a temporary folder: the runtime root, the shared temporary
// folder and the home start empty.
class LockFolderTest : public testing::Test {
protected:
    // The folder home/.cache is deliberately not made, so a choice that falls back to the home has
    // to create the way there itself.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        for (const char* sub : {"run", "tmp", "home", "elsewhere"})
            ASSERT_TRUE(QDir(dir_.path()).mkdir(sub));
    }

    QString at(const QString& relative) const { return dir_.path() + '/' + relative; }
    // Without an argument, the places are those of a copy started with no runtime variable set.
    LockFolderPlaces places(const QString& runtimeDir = {}) const {
        return {runtimeDir, at("run"), at("tmp"), at("home/.cache")};
    }
    // For user 1000 this is run/1000, and the two private folders are tmp/tessoral-1000 and
    // home/.cache/tessoral. Tests expect them to be tried in that order, after the folder the
    // variable names.
    QString userRuntime() const { return at("run/") + QString::number(uid_); }
    QString sharedPrivate() const { return at("tmp/tessoral-") + QString::number(uid_); }
    QString homePrivate() const { return at("home/.cache/tessoral"); }

    // Hands the file to the nobody account, which only root can do.
    static bool giveAway(const QString& path) {
        // Without root it returns false before touching the file. lchown changes a link itself,
        // not what it points to.
        return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    }
    static mode_t modeOf(const QString& path) {
        // lstat describes a link and not its target. The result holds the file type bits as well,
        // so callers mask it with 0777 to compare permissions; 0 means there is no such file.
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
    static uid_t ownerOf(const QString& path) {
        struct stat st {};
        // A missing file gives uid_t(-1), which is no valid owner and so cannot pass for the
        // user's own.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }
    static void makeFile(const QString& path) {
        QFile file(path);
        // A fatal assertion here returns from this helper only; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    const uid_t uid_ = ::getuid();
    QTemporaryDir dir_;
};

TEST_F(LockFolderTest, TheRuntimeVariableIsUsedWhenItNamesAFolderOfTheUsersAlone) {
    makeFile(at("a-file"));
    ASSERT_TRUE(QDir().mkdir(at("private")));
    ASSERT_EQ(::chmod(QFile::encodeName(at("private")).constData(), 0700), 0);
    // The link leads to a folder that is accepted under its own name, so its refusal can only come
    // from its being a link.
    ASSERT_TRUE(QFile::link(at("private"), at("link")));
    ASSERT_TRUE(QDir().mkdir(at("given-away")));
    ASSERT_EQ(::chmod(QFile::encodeName(at("given-away")).constData(), 0700), 0);
    // When the folder cannot be given away, the last row below repeats the one open to others. The
    // assertion after it makes sure that this happens only without root.
    const bool givenAway = giveAway(at("given-away"));
    ASSERT_TRUE(givenAway || ::geteuid() != 0);
    // Set outright, as the mode mkdir leaves depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(at("elsewhere")).constData(), 0755), 0);
    const struct {
        QString value;
        bool used;
    } cases[] = {
        {at("private"), true},    {QString(), false},
        {"private", false},  // relative
        {at("missing"), false},   {at("a-file"), false},
        {at("elsewhere"), false},  // open to others
        {at("link"), false},      {givenAway ? at("given-away") : at("elsewhere"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        // An accepted value comes back unchanged. A refused one leads on to the shared temporary
        // folder, because this test makes no run/<uid> that would be tried before it.
        EXPECT_EQ(chooseLockFolder(uid_, places(c.value)), c.used ? c.value : sharedPrivate());
    }
}

TEST_F(LockFolderTest, ACopyWithoutTheVariableMeetsTheDesktopsCopyInTheUsersRuntimeFolder) {
    ASSERT_TRUE(QDir().mkdir(userRuntime()));
    ASSERT_EQ(::chmod(QFile::encodeName(userRuntime()).constData(), 0700), 0);
    // One copy has the variable and the other has not, yet both must arrive at the same path: two
    // different folders would mean two locks, and each copy would think itself the first.
    const QString desktop = chooseLockFolder(uid_, places(userRuntime()));
    const QString cron = chooseLockFolder(uid_, places());
    EXPECT_EQ(cron, userRuntime());

    const SingleInstance first(SingleInstance::lockPath(desktop));
    ASSERT_TRUE(first.isFirst());
    EXPECT_FALSE(SingleInstance(SingleInstance::lockPath(cron)).isFirst());
}

TEST_F(LockFolderTest, ARuntimeFolderNotTheUsersOwnIsPassedOver) {
    // The makers are plain function pointers, so their lambdas capture nothing. The link's target
    // is therefore passed in, and giveAway can be called because it is static.
    const struct {
        const char* what;
        bool (*make)(const QString& path, const QString& target);
    } cases[] = {
        {"someone else's folder",
         [](const QString& path, const QString&) {
             return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0700) == 0 &&
                    giveAway(path);
         }},
        {"a folder of the user's open to others",
         [](const QString& path, const QString&) {
             return QDir().mkdir(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
         }},
        {"a link to a folder of the user's",
         [](const QString& path, const QString& target) { return QFile::link(target, path); }},
        {"a file", [](const QString& path,
                      const QString&) { return QFile(path).open(QIODevice::WriteOnly); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make(userRuntime(), at("elsewhere"))) {
            // As root a maker has no excuse to fail, so a failure there ends the test instead of
            // passing as a skipped case.
            ASSERT_NE(::geteuid(), 0u);
            continue;  // giving away needs root
        }
        EXPECT_EQ(chooseLockFolder(uid_, places()), sharedPrivate());
        // QFile::remove takes away a file or the link itself but fails on a folder, which rmdir
        // then handles.
        ASSERT_TRUE(QFile::remove(userRuntime()) || QDir().rmdir(userRuntime()));
    }
}

TEST_F(LockFolderTest, ThePrivateFolderIsMadeForTheUserAloneAndUsedAgain) {
    const mode_t oldMask = ::umask(0);  // whatever the mask lets through, others get nothing
    // The umask belongs to the whole process, so it is put back straight after the call, before an
    // assertion could leave the test. With a mask of 0, the 0700 below must come from the code
    // that makes the folder.
    const QString folder = chooseLockFolder(uid_, places());
    ::umask(oldMask);
    EXPECT_EQ(folder, sharedPrivate());
    EXPECT_TRUE(S_ISDIR(modeOf(folder)));
    EXPECT_EQ(modeOf(folder) & 0777, 0700u);
    EXPECT_EQ(ownerOf(folder), uid_);
    // The folder made by the first call has to pass the same checks on the second, or two copies
    // started in turn would lock in different places.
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
             // The target is made private first, so that the link is the only thing wrong with
             // this case.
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
        // Taken before the call to show that the refused folder is not repaired: neither its mode
        // nor its owner may change. For a link, these are the values of the link itself.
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
    // The order matters, since mkdir does not make parents: home/.cache has to be there before the
    // folder inside it.
    for (const QString& folder : {sharedPrivate(), at("home/.cache"), homePrivate()}) {
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    }
    EXPECT_EQ(chooseLockFolder(uid_, places()), QString());
    EXPECT_EQ(SingleInstance::lockPath(QString()), QString());
    // Braces are needed: with round brackets this line would declare a function. With an empty
    // path nothing is locked, so `first` and the temporary below both count as first while alive
    // together.
    const SingleInstance first{QString()};
    EXPECT_TRUE(first.isFirst());
    EXPECT_TRUE(SingleInstance(QString()).isFirst());
}

// ---- the channel beside the lock ------------------------------------------------------------

class InstanceChannelTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
    // channel that listens.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(channel_.listen(path_));
    }

    // Sends `bytes` as a peer that speaks no further, and gives what the channel answered once
    // it ended the connection.
    QByteArray sendRaw(const QByteArray& bytes) {
        QLocalSocket peer;
        peer.connectToServer(path_);
        EXPECT_TRUE(peer.waitForConnected(2000));
        peer.write(bytes);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        // The peer and the channel share this thread, so each turn of the event loop moves both
        // on. The loop ends when the channel hangs up; the ten seconds keep a connection left open
        // from blocking the test.
        while (peer.state() != QLocalSocket::UnconnectedState && timer.elapsed() < 10000) {
            QTest::qWait(10);
            answer += peer.readAll();
        }
        EXPECT_EQ(peer.state(), QLocalSocket::UnconnectedState) << "the channel kept the peer";
        // Bytes that arrived together with the hang-up are still in the peer's buffer after the
        // loop.
        return answer + peer.readAll();
    }

    // The order of the members matters: the path is built from the folder, and the spy needs a
    // finished channel. Destruction runs the other way, so the channel is gone before its folder
    // is removed.
    QTemporaryDir dir_;
    const QString path_ = dir_.filePath(QStringLiteral("Tessoral.socket"));
    InstanceChannel channel_;
    QSignalSpy requests_{&channel_, &InstanceChannel::activationRequested};
};

TEST_F(InstanceChannelTest, ARequestReachesTheFirstCopyWithItsTokensAndFolder) {
    // A missing file gives mode 0, which fails the socket check below. lstat makes sure that the
    // path itself is the socket and not a link to one.
    const mode_t mode = [&] {
        struct stat st {};
        return ::lstat(QFile::encodeName(path_).constData(), &st) == 0 ? st.st_mode : 0;
    }();
    EXPECT_TRUE(S_ISSOCK(mode));
    EXPECT_EQ(mode & 077, 0u) << "others may reach the socket";

    // Values with the message's own separators in them, and names that are no UTF-8.
    const ActivationRequest request{
        "kwin-42 a=b%c",
        "launcher-7_TIME123",
        FilePath::fromNative("/photos/new\nline=\xff\n\n"),
        {FilePath::fromNative("a.jpg"), FilePath::fromNative("caf\xe9 %2F.jpg")}};
    ASSERT_TRUE(askFromAnotherThread(path_, request));
    ASSERT_EQ(requests_.size(), 1);
    // The request must survive encoding and decoding byte for byte, including the newlines at the
    // end of the folder and the bytes that are not UTF-8.
    EXPECT_EQ(requests_[0][0].value<ActivationRequest>(), request);

    ASSERT_TRUE(askFromAnotherThread(path_));
    ASSERT_EQ(requests_.size(), 2);
    EXPECT_EQ(requests_[1][0].value<ActivationRequest>(), ActivationRequest{});
}

TEST_F(InstanceChannelTest, WhatIsNotAWellFormedRequestIsDroppedAndTheNextPeerIsHeard) {
    // The peer that stops half way never sends the blank line that ends a message, so its case is
    // over only once the channel gives up on it, well within the ten seconds of sendRaw.
    channel_.setPeerTimeout(std::chrono::milliseconds(300));
    const QByteArray head = "tessoral-activate 1\n";
    // A message is the version line, then name=value lines, then a blank line. Values are
    // percent-encoded and judged after decoding: token=a%0Ab turns into a newline between two
    // letters and is refused, while folder=%2Fp is the absolute path /p.
    const struct {
        const char* what;
        QByteArray bytes;
        bool heard;
    } cases[] = {
        {"a whole request", head + "token=t\nstartup-id=s\nfolder=%2Fp\n\n", true},
        {"no fields at all", head + "\n", true},
        {"a field of a later version", head + "colour=blue\ntoken=t\n\n", true},
        {"another version", "tessoral-activate 2\ntoken=t\n\n", false},
        {"no version line", "token=t\n\n", false},
        {"a line without a value", head + "token\n\n", false},
        {"a field twice", head + "token=a\ntoken=b\n\n", false},
        {"a value not encoded", head + "token=a b\n\n", false},
        {"a broken escape", head + "token=%zz\n\n", false},
        {"a control character in the token", head + "token=a%0Ab\n\n", false},
        {"a NUL in the folder", head + "folder=%2Fa%00b\n\n", false},
        {"a relative folder", head + "folder=photos\n\n", false},
        {"photos, each named once", head + "folder=%2Fp\nphoto=a.jpg\nphoto=b.jpg\n\n", true},
        {"a photo outside its folder", head + "folder=%2Fp\nphoto=..%2Fa.jpg\n\n", false},
        {"a photo that steps up", head + "folder=%2Fp\nphoto=..\n\n", false},
        {"a photo without a name", head + "folder=%2Fp\nphoto=\n\n", false},
        {"too long", head + "token=" + QByteArray(kMaxActivationMessage, 'a') + "\n\n", false},
        {"too long and never ending", QByteArray(4 * kMaxActivationMessage, 'a'), false},
        {"a peer that stops half way", head + "token=abc", false},
        {"binary noise", QByteArray("\0\xff\n\n\0", 5), false},
    };
    // The spy is never cleared, so this is a running total. The first three cases bring it to 3,
    // the nine refused ones after them leave it there, and the case with two photos makes it 4.
    qsizetype heard = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray answer = sendRaw(c.bytes);
        heard += c.heard;
        EXPECT_EQ(answer, c.heard ? QByteArray("ok\n") : QByteArray());
        EXPECT_EQ(requests_.size(), heard);
    }
    // A request sent after all the bad ones shows that none of them has stopped the channel from
    // listening.
    EXPECT_TRUE(askFromAnotherThread(path_));
}

TEST_F(InstanceChannelTest, ASecondCopyTalksOnlyToASocketOfItsUser) {
    // The first copy's real socket elsewhere, for what would lead to it.
    InstanceChannel real;
    // A refusal alone would not show that the real socket was left alone; this spy must stay empty
    // as well.
    QSignalSpy reached(&real, &InstanceChannel::activationRequested);
    const QString realPath = dir_.filePath(QStringLiteral("real.socket"));
    ASSERT_TRUE(real.listen(realPath));
    const QString at = dir_.filePath(QStringLiteral("at"));
    const QByteArray atName = QFile::encodeName(at);

    // These makers capture local variables, so they need std::function. The last one moves the
    // real socket away, which is why it comes after the link that points to it.
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"nothing", [] { return true; }},
        {"a file", [&] { return QFile(at).open(QIODevice::WriteOnly); }},
        {"a pipe", [&] { return ::mkfifo(atName.constData(), 0600) == 0; }},
        {"a folder", [&] { return QDir().mkdir(at); }},
        {"a link to the user's socket", [&] { return QFile::link(realPath, at); }},
        {"a socket of another user",
         [&] {
             // Renaming keeps the socket connected to its listener, so a copy that overlooked the
             // owner would really get through. Testing for root first leaves the socket in place
             // for anyone else.
             return ::geteuid() == 0 && QFile::rename(realPath, at) &&
                    ::lchown(atName.constData(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make()) {
            ASSERT_NE(::geteuid(), 0u);
            continue;  // giving away needs root
        }
        EXPECT_FALSE(askFromAnotherThread(at));
        EXPECT_EQ(reached.size(), 0);
        ::unlink(atName.constData());
        ::rmdir(atName.constData());
    }
}

TEST_F(InstanceChannelTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can be another user";
    // Open to all, so that only the check of the peer keeps the other user out.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path_).constData(), 0666), 0);
    // Message and address are prepared before the fork, so the child has little to do beyond
    // system calls.
    const QByteArray message = encodeActivation({});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path_);
    // Strictly less, to leave room for the closing zero, which the zero-initialised address
    // already holds.
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so no destructors of the test run in it and the parent's
    // temporary folder stays. The group is dropped before the user, as a process that is no longer
    // root could not change it.
    if (child == 0) {
        // 2: could not become the other user or reach the socket; 0: answered; 1: refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The channel may hang up before the message is sent. MSG_NOSIGNAL turns that into an
        // error instead of a signal that would kill the child before it can report.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        (void)!::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
        // A connection closed without an answer makes recv return 0 or an error, and both count as
        // refused.
        char answer[4] = {};
        ::_exit(::recv(fd, answer, sizeof answer, 0) > 0 ? 0 : 1);
    }
    int status = 0;
    // Polling with WNOHANG keeps the event loop running. A blocking wait would hang, because the
    // child waits for a channel that only this thread can serve.
    while (::waitpid(child, &status, WNOHANG) == 0)
        QTest::qWait(10);
    ASSERT_TRUE(WIFEXITED(status));
    // Exactly 1, so that a child which never reached the socket, with status 2, does not pass for
    // one that was refused.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(requests_.size(), 0);
}

TEST_F(InstanceChannelTest, AStaleSocketOfACopyThatDiedIsReplacedByTheNextFirstCopy) {
    // A socket bound and then left, as a killed copy leaves it: nobody answers there.
    const QString stale = dir_.filePath(QStringLiteral("stale.socket"));
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(stale);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind creates the file, and closing the descriptor does not remove it. As nothing ever
        // listens on it, a later connection is turned away.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_FALSE(askFromAnotherThread(stale));

    InstanceChannel next;
    QSignalSpy reached(&next, &InstanceChannel::activationRequested);
    ASSERT_TRUE(next.listen(stale));
    EXPECT_TRUE(askFromAnotherThread(stale));
    // One request only: the one sent before the new channel listened is lost, not kept for it.
    EXPECT_EQ(reached.size(), 1);
}

// ---- the windows coming forward ---------------------------------------------------------------

TEST(BringForwardTest, TheWindowsMinimisedTogetherComeBackAndTheRightOneIsActive) {
    // Both windows shown here live through all the cases, so each round starts from the state
    // bringForward left.
    QWidget main;
    QWidget preview;
    QWidget hidden;  // closed before: stays closed
    for (QWidget* window : {&main, &preview}) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    const struct {
        const char* what;
        bool withDialog;
        bool mainHidden;
    } cases[] = {
        {"the main window", false, false},
        {"a dialog open over it", true, false},
        {"the main window hidden", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each round with the main window as its parent, and shown only in the case
        // that needs it.
        QDialog dialog(&main);
        if (c.withDialog) {
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        }
        if (c.mainHidden)
            main.hide();
        // Only visible windows are minimised, because showMinimized would also show the hidden
        // ones. In the last case the main window is therefore hidden and not minimised, and has to
        // come back from that.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible())
                window->showMinimized();
        }
        bringForward(&main, {}, {});
        // An application-modal dialog blocks input to the windows behind it, so it has to become
        // the active one, though bringForward is given the main window.
        QWidget* const expected = c.withDialog ? static_cast<QWidget*>(&dialog) : &main;
        EXPECT_TRUE(QTest::qWaitForWindowActive(expected));
        // Without a dialog, `expected` is the main window again and is simply checked twice.
        for (QWidget* window : {&main, &preview, expected}) {
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(window->isMinimized());
        }
        EXPECT_FALSE(hidden.isVisible());
    }
}

}  // namespace
}  // namespace tessoral
