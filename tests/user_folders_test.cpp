/*
 * Checks how the config, data and cache folders are derived from the environment. Scoped variables
 * set up each situation and are undone afterwards, so the cases do not affect one another. An
 * absolute XDG value is taken as it is; otherwise the folder is built from the home folder.
 */
#include "core/files/user_folders.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tessoral {
namespace {

using test::ScopedEnv;

// Qt takes XDG_*_HOME as it is given; a relative one is ignored here, as the XDG rules say.
TEST(UserFoldersTest, EachFolderFollowsItsXdgVariableUnlessItIsRelative) {
    struct Case {
        UserFolder folder;
        const char* variable;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {UserFolder::Config, "XDG_CONFIG_HOME", "/cfg", "/cfg"},
        {UserFolder::Data, "XDG_DATA_HOME", "/data", "/data"},
        {UserFolder::Cache, "XDG_CACHE_HOME", "/cache", "/cache"},
        {UserFolder::Config, "XDG_CONFIG_HOME", "", "/home/ann/.config"},
        {UserFolder::Data, "XDG_DATA_HOME", "relative/data", "/home/ann/.local/share"},
        {UserFolder::Cache, "XDG_CACHE_HOME", "relative/cache", "/home/ann/.cache"},
    };
    const ScopedEnv home("HOME", "/home/ann");
    for (const Case& c : cases) {
        // Restored at the end of each round, before the next case sets its own.
        const ScopedEnv variable(c.variable, c.value);
        EXPECT_EQ(userFolder(c.folder), QString::fromLatin1(c.expected)) << c.variable << c.value;
    }
}

TEST(UserFoldersTest, ARelativeHomeGivesWayToThePasswordDatabases) {
    const ScopedEnv home("HOME", "relative/home");
    // Emptied so that the cache folder has to be built from homeFolder().
    const ScopedEnv cache("XDG_CACHE_HOME", "");
    EXPECT_TRUE(homeFolder().startsWith('/')) << homeFolder().constData();
    const QString folder = userFolder(UserFolder::Cache);
    EXPECT_TRUE(folder.startsWith('/') && folder.endsWith("/.cache") &&
                !folder.contains("relative"))
        << folder.toStdString();
}

}  // namespace
}  // namespace tessoral
