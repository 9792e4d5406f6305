/*
 * Checks how parseCommandLine turns a list of arguments into a CommandLine, without starting a
 * window or signing a photo. A good line gives a mode and, for signing, a filled SignCommand; a
 * bad one gives Mode::Window together with an error text, so the mode alone does not tell a
 * refused line from an empty one. Arguments as main gets them pass through commandLineArguments
 * first, which has to keep bytes that are not UTF-8.
 */
#include "core/run/command_line.h"

#include <gtest/gtest.h>

#include "core/files/native_name.h"

namespace tessoral {
namespace {

using Mode = CommandLine::Mode;

TEST(CommandLineTest, NoArgumentsStartTheWindowAndHelpOrVersionWinOverEverything) {
    EXPECT_EQ(parseCommandLine({}).mode, Mode::Window);
    EXPECT_EQ(parseCommandLine({"--help"}).mode, Mode::Help);
    // The signing request before it is complete, yet --version still decides the mode.
    EXPECT_EQ(parseCommandLine({"--sign", "x", "--version"}).mode, Mode::Version);
    EXPECT_TRUE(commandLineHelp().contains("--sign FOLDER"));
}

TEST(CommandLineTest, SigningStartsFromTheFirstStartsSettings) {
    const CommandLine line = parseCommandLine({"--sign", "/photos"});
    ASSERT_EQ(line.mode, Mode::Sign) << line.error.toStdString();
    const SignCommand& sign = line.sign;
    EXPECT_EQ(sign.paths, QList<FilePath>{FilePath::fromNative("/photos")});
    EXPECT_EQ(sign.text, SignCommand::Text::FileDate);
    EXPECT_EQ(sign.placement, Placement::BottomRight);
    // An empty family means that the command line named no font. A blank one given by hand is
    // refused, as the error cases show.
    EXPECT_EQ(sign.family, QString());
    EXPECT_EQ(sign.size, 24);
    EXPECT_FALSE(sign.sizeShare);
    EXPECT_EQ(sign.color, QColor(Qt::black));
    EXPECT_FALSE(sign.options.dateTaken || sign.options.removeLocation ||
                 sign.options.keepFileDate || sign.options.outline || sign.options.relativeSize ||
                 sign.options.keepInTrash || sign.options.keepQuality);
    // The margin has this default although the size is not relative; only giving --margin without
    // a relative size is an error.
    EXPECT_EQ(sign.options.margin, 50);
}

TEST(CommandLineTest, EverySettingIsRead) {
    // Mixes the two ways to give a value, --place=top-center in one argument and --font with its
    // value in the next, since both must reach the settings. The bare -- ends the options, so
    // --odd name.jpg after it is taken as a file and not as an unknown option.
    const CommandLine line = parseCommandLine({"--sign",
                                               "--text",
                                               "Holiday 2026",
                                               "--place=top-center",
                                               "--font",
                                               "DejaVu Serif",
                                               "--size",
                                               "2.5%",
                                               "--margin",
                                               "20%",
                                               "--color",
                                               "#FFcc00",
                                               "--outline",
                                               "--remove-location",
                                               "--keep-file-dates",
                                               "--trash",
                                               "--keep-quality",
                                               "a.jpg",
                                               "--",
                                               "--odd name.jpg"});
    ASSERT_EQ(line.mode, Mode::Sign) << line.error.toStdString();
    const SignCommand& sign = line.sign;
    EXPECT_EQ(sign.paths, (QList<FilePath>{FilePath::fromNative("a.jpg"),
                                           FilePath::fromNative("--odd name.jpg")}));
    EXPECT_EQ(sign.text, SignCommand::Text::Own);
    EXPECT_EQ(sign.ownText, "Holiday 2026");
    EXPECT_EQ(sign.placement, Placement::TopCentre);
    EXPECT_EQ(sign.family, "DejaVu Serif");
    // The percentage is stored as written, 2.5 and not 0.025.
    EXPECT_EQ(sign.sizeShare, 2.5);
    EXPECT_TRUE(sign.options.relativeSize);
    EXPECT_EQ(sign.options.margin, 20);
    // Hex digits count in either letter case: FF is 255, cc is 204 and 00 is 0.
    EXPECT_EQ(sign.color, QColor(255, 204, 0));
    EXPECT_TRUE(sign.options.outline && sign.options.removeLocation && sign.options.keepFileDate &&
                sign.options.keepInTrash && sign.options.keepQuality);

    // Without --text, the date choice itself selects what is signed, and it sets the dateTaken
    // option as well.
    EXPECT_EQ(parseCommandLine({"--sign", "--date-taken", "x"}).sign.text,
              SignCommand::Text::DateTaken);
    EXPECT_TRUE(parseCommandLine({"--sign", "--date-taken", "x"}).sign.options.dateTaken);
    // With a text, the date choice picks the date of its fields.
    const SignCommand fields = parseCommandLine({"--sign", "--date-taken", "--text", "{date}",
                                                 "--date-format", "iso", "x"})
                                   .sign;
    EXPECT_EQ(fields.text, SignCommand::Text::Own);
    EXPECT_TRUE(fields.options.dateTaken);
    EXPECT_EQ(fields.options.dateFormat, DateFormat::fromText("iso"));
    EXPECT_EQ(parseCommandLine({"--sign", "--date-format", "dd.MM.yyyy", "x"})
                  .sign.options.dateFormat.pattern,
              "dd.MM.yyyy");
    EXPECT_EQ(parseCommandLine({"--sign", "--size", "128", "x"}).sign.size, 128);
    // 0 pixels is the lowest height accepted, as 128 is the highest.
    EXPECT_EQ(parseCommandLine({"--sign", "--size", "0", "x"}).sign.size, 0);
}

TEST(CommandLineTest, FileNamesKeepTheirBytesWhenTheyAreNotUtf8) {
    // The byte E9 is not valid UTF-8 in these places, so plain UTF-8 decoding would replace it and
    // the file could no longer be found by its name. The count of 4 includes the program name, as
    // in main.
    const char* argv[] = {"tessoral", "--sign", "--text=caf\xE9", "/photos/\xE9t\xE9.jpg"};
    const CommandLine line = parseCommandLine(commandLineArguments(4, argv));
    ASSERT_EQ(line.mode, Mode::Sign) << line.error.toStdString();
    ASSERT_EQ(line.sign.paths.size(), 1);
    EXPECT_EQ(line.sign.paths[0].native(), QByteArray("/photos/\xE9t\xE9.jpg"));
    // The text has been through a QString, and encodeFileName must bring the same byte back out of
    // it.
    EXPECT_EQ(encodeFileName(line.sign.ownText), QByteArray("caf\xE9"));
}

TEST(CommandLineTest, TheMarginIsAWholeShareFrom0To100WithARelativeSize) {
    // Both ends of the range belong to it, and the leading zero in 050% changes nothing.
    const std::pair<const char*, int> good[] = {
        {"0%", 0}, {"7%", 7}, {"50%", 50}, {"100%", 100}, {"050%", 50},
    };
    for (const auto& [value, margin] : good) {
        const CommandLine line =
            parseCommandLine({"--sign", "--size", "3%", "--margin", value, "x"});
        EXPECT_EQ(line.error, QString()) << value;
        EXPECT_EQ(line.sign.options.margin, margin) << value;
    }
    // Given before the size, and the last of two wins.
    EXPECT_EQ(parseCommandLine({"--sign", "--margin=10%", "--size=3%", "--margin=30%", "x"})
                  .sign.options.margin,
              30);

    // These are wrong in different ways: 101% and 1000% are too large, 50 lacks its percent sign,
    // 12.5% is not whole, and 5 % has a space inside. The empty value gets the margin's own
    // message too, not the general one about a missing value.
    for (const char* value : {"101%", "1000%", "50", "-5%", "12.5%", "%", "", "fifty%", "5 %"}) {
        const CommandLine line =
            parseCommandLine({"--sign", "--size", "3%", "--margin", value, "x"});
        EXPECT_EQ(line.mode, Mode::Window) << value;
        EXPECT_EQ(line.error,
                  QStringLiteral("--margin must be a share of the text's height from 0% "
                                 "to 100%, such as 50%, not \"%1\"")
                      .arg(QString::fromLatin1(value)));
    }
    // A margin only applies to a size relative to the photo.
    for (const QStringList& arguments :
         {QStringList{"--sign", "--margin", "20%", "x"},
          QStringList{"--sign", "--size", "3%", "--margin", "20%", "--size", "24", "x"}}) {
        // In the second line the 3% is overridden by 24 pixels, so the margin can be judged only
        // once the last size is known.
        const CommandLine line = parseCommandLine(arguments);
        EXPECT_EQ(line.mode, Mode::Window);
        EXPECT_EQ(line.error, "--margin needs a size relative to the photo, such as --size 3%");
    }
    // The relative size is absent here too, but the absence of --sign is what gets named.
    EXPECT_EQ(parseCommandLine({"--margin", "20%"}).error, "--margin needs --sign");
}

// One line of arguments that must be refused, with the complete message expected for it.
struct BadCase {
    QStringList arguments;
    const char* message;
};

class CommandLineErrorTest : public testing::TestWithParam<BadCase> {};

// Compares the whole message, so a change of wording in the parser has to be made in the cases
// below as well.
TEST_P(CommandLineErrorTest, ABadArgumentIsNamedAndNothingIsToBeDone) {
    const CommandLine line = parseCommandLine(GetParam().arguments);
    EXPECT_EQ(line.mode, Mode::Window);
    EXPECT_EQ(line.error, QString::fromUtf8(GetParam().message));
}

// Each row runs as a test of its own. Some sit right at a limit: 129 is one above the largest
// height, and 0% is refused although 0 pixels is allowed. A second --text is an error, unlike a
// second --margin, where the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineErrorTest,
    testing::Values(
        BadCase{{"--sign"}, "--sign needs a folder or photo files"},
        BadCase{{"--outline"}, "--outline needs --sign"},
        BadCase{{"--sign", "x", "--bold"}, "unknown option --bold"},
        BadCase{{"--sign", "x", "--text"}, "--text needs a value"},
        BadCase{{"--sign", "x", "--text="}, "--text needs a text that is not empty"},
        BadCase{{"--sign", "x", "--outline=yes"}, "--outline takes no value"},
        BadCase{{"--sign", "x", "--date-taken", "--file-date"},
                "choose one of --file-date and --date-taken"},
        BadCase{{"--sign", "x", "--date-format", " "},
                "--date-format needs short, long, iso or a pattern such as yyyy-MM-dd"},
        BadCase{{"--sign", "x", "--place", "middle"},
                "--place must be one of top-left, top-center, top-right, bottom-left, "
                "bottom-center, bottom-right, not \"middle\""},
        BadCase{{"--sign", "x", "--size", "129"},
                "--size must be a height in pixels from 0 to 128, or a share of the photo's "
                "shorter side such as 3%, not \"129\""},
        BadCase{{"--sign", "x", "--size", "0%"},
                "--size must be a height in pixels from 0 to 128, or a share of the photo's "
                "shorter side such as 3%, not \"0%\""},
        BadCase{{"--sign", "x", "--size", "-3"},
                "--size must be a height in pixels from 0 to 128, or a share of the photo's "
                "shorter side such as 3%, not \"-3\""},
        BadCase{{"--sign", "x", "--color", "red"}, "--color must be #RRGGBB, not \"red\""},
        BadCase{{"--sign", "x", "--font", " "}, "--font needs a font family"},
        // Spellings only the option's own are taken: no long form of -h, no single dash for a
        // long option.
        BadCase{{"--sign", "x", "--h"}, "unknown option --h"},
        BadCase{{"-sign", "x"}, "unknown option -sign"},
        BadCase{{"--sign", "x", "-h=1"}, "-h takes no value"},
        // The first mistake on the line is the one named, and every value given is checked,
        // also one a later option overrides.
        BadCase{{"--sign", "x", "--color", "red", "--bold"},
                "--color must be #RRGGBB, not \"red\""},
        BadCase{{"--sign", "x", "--bold", "--color", "red"}, "unknown option --bold"},
        BadCase{{"--sign", "x", "--color", "red", "--color", "#000000"},
                "--color must be #RRGGBB, not \"red\""},
        BadCase{{"--sign", "--text", "a", "--text", "b", "x"}, "give --text only once"}));

}  // namespace
}  // namespace tessoral
