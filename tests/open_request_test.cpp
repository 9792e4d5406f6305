/*
 * Checks how paths given to the program become a request to open one folder, with some of its
 * photos checked or all of them. Paths are first made absolute against a working folder, then
 * reduced to a single folder and the names inside it. The last test covers the step before, where
 * the command line collects the paths and keeps them apart from those to sign.
 */
#include "core/run/open_request.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/run/command_line.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

// Takes raw bytes, so a literal such as "caf\xe9.jpg" reaches the code under test unchanged.
FilePath path(const char* text) {
    return FilePath::fromNative(text);
}

TEST(OpenRequestTest, PathsAreMadeAbsoluteAsWrittenWithoutFollowingLinks) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"/home/ann/Pictures", "/home/ann/Pictures"},
        {"Pictures/", "/home/ann/Pictures"},
        {"./Pictures//2026/../a.jpg", "/home/ann/Pictures/a.jpg"},
        {"../../..", "/"},
        {"caf\xe9.jpg", "/home/ann/caf\xe9.jpg"},  // a name that is not UTF-8 keeps its bytes
    };
    // Only the text is worked on. In "./Pictures//2026/../a.jpg" the dot, the doubled slash and
    // the pair "2026/.." drop out, and "../../.." from /home/ann/ stops at the root although it
    // has one step too many.
    for (const auto& c : cases)
        EXPECT_EQ(absolutePath(path(c.given), path("/home/ann/")), path(c.expected)) << c.given;
}

TEST(OpenRequestTest, AFolderOpensWholeAndPhotosOpenTheirFolderWithOnlyThemChecked) {
    test::TestHome home;
    for (const char* name : {"Trip/a.jpg", "Trip/b.jpg", "Trip/c.jpg", "Other/d.jpg"})
        home.writeFile(name, "x");
    const FilePath root = FilePath::fromEscaped(home.path() + "/");
    const FilePath trip = root.joined(path("Trip/"));

    EXPECT_EQ(openRequestFor({path("Trip")}, root), (OpenRequest{trip, {}}));
    EXPECT_EQ(openRequestFor({path("Trip/"), path("Other/d.jpg")}, root), (OpenRequest{trip, {}}))
        << "the first folder given wins";
    // The first photo settles the folder, so Other/d.jpg drops out. "Trip/./c.jpg" becomes the
    // same path as "Trip/c.jpg" and is not added twice; the rest keep the order given.
    EXPECT_EQ(openRequestFor({path("Trip/c.jpg"), path("Other/d.jpg"), path("Trip/a.jpg"),
                              path("Trip/./c.jpg")},
                             root),
              (OpenRequest{trip, {path("c.jpg"), path("a.jpg")}}))
        << "photos of another folder are left out, and each photo is named once";
    EXPECT_EQ(openRequestFor({path("Trip/gone.jpg")}, root),
              (OpenRequest{trip, {path("gone.jpg")}}))
        << "a photo that is gone still opens its folder";
    EXPECT_EQ(openRequestFor({}, root), std::nullopt);
}

TEST(OpenRequestTest, TheWindowOpensWhatTheCommandLineNamesAndSignsNothing) {
    const CommandLine line = parseCommandLine({"Pictures/a.jpg", "b.jpg"});
    EXPECT_EQ(line.mode, CommandLine::Mode::Window);
    EXPECT_TRUE(line.error.isEmpty()) << line.error.toStdString();
    // The parser keeps the paths relative, as typed.
    EXPECT_EQ(line.open, (QList<FilePath>{path("Pictures/a.jpg"), path("b.jpg")}));
    EXPECT_TRUE(line.sign.paths.isEmpty());

    const CommandLine withSetting = parseCommandLine({"--text", "Hi", "Pictures"});
    EXPECT_EQ(withSetting.error, "--text needs --sign") << "a setting still asks for --sign";
    // A command line with an error opens nothing, even though it names a folder.
    EXPECT_TRUE(withSetting.open.isEmpty());
}

}  // namespace
}  // namespace tessoral
