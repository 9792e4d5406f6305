/*
 * Turns the program's arguments into a CommandLine: a mode, the settings of a signing run, the
 * paths to open or sign, or one error message. commandLineArguments() supplies the strings and
 * parseCommandLine() reads them in steps: firstMistake() finds where they stop making sense,
 * QCommandLineParser reads what stands before that point, and a loop checks the values in the
 * order given. Checks that concern several options together wait until the loop is over, when the
 * whole line is known. options() is the table that both firstMistake() and the parser work from.
 */
#include "core/run/command_line.h"

#include <algorithm>
#include <iterator>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

#include "core/files/native_name.h"

namespace tessoral {

namespace {

struct PlaceName {
    const char* name;
    Placement placement;
};

// The spellings --place takes, compared exactly, in lower case. The error message in
// parseCommandLine() and the help text list the same six by hand, so a place added here has to be
// added to both.
constexpr PlaceName kPlaces[] = {
    {"top-left", Placement::TopLeft},           {"top-center", Placement::TopCentre},
    {"top-right", Placement::TopRight},         {"bottom-left", Placement::BottomLeft},
    {"bottom-center", Placement::BottomCentre}, {"bottom-right", Placement::BottomRight},
};

// The options the line may hold; those with a value name take one.
QList<QCommandLineOption> options() {
    // An empty valueName makes the option a plain switch, for QCommandLineParser and for
    // firstMistake() alike.
    struct Known {
        QStringList names;
        QString valueName;
    };
    // A name added here is accepted on the line at once, but has no effect until
    // parseCommandLine() has a branch for it: the loop there merely notes it as a setting that
    // needs --sign. An option that takes a value must have a single name, because the loop counts
    // the values used under the name as written, while the parser pools the values of all aliases.
    const Known known[] = {
        {{QStringLiteral("h"), QStringLiteral("help")}, {}},
        {{QStringLiteral("version")}, {}},
        {{QStringLiteral("sign")}, {}},
        {{QStringLiteral("text")}, QStringLiteral("TEXT")},
        {{QStringLiteral("file-date")}, {}},
        {{QStringLiteral("date-taken")}, {}},
        {{QStringLiteral("date-format")}, QStringLiteral("FORMAT")},
        {{QStringLiteral("place")}, QStringLiteral("PLACE")},
        {{QStringLiteral("font")}, QStringLiteral("FAMILY")},
        {{QStringLiteral("size")}, QStringLiteral("N")},
        {{QStringLiteral("margin")}, QStringLiteral("N%")},
        {{QStringLiteral("color")}, QStringLiteral("#RRGGBB")},
        {{QStringLiteral("outline")}, {}},
        {{QStringLiteral("remove-location")}, {}},
        {{QStringLiteral("keep-file-dates")}, {}},
        {{QStringLiteral("trash")}, {}},
        {{QStringLiteral("output")}, QStringLiteral("DIR")},
        {{QStringLiteral("suffix")}, QStringLiteral("TEXT")},
        {{QStringLiteral("overwrite")}, {}},
        {{QStringLiteral("recursive"), QStringLiteral("r")}, {}},
        {{QStringLiteral("keep-quality")}, {}},
    };
    QList<QCommandLineOption> options;
    for (const Known& option : known)
        options.append(QCommandLineOption(option.names, QString(), option.valueName));
    return options;
}

// An option as it is written: "-h", "--help".
QString spelled(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Where the arguments stop being what `options` can read: the index of the first argument that
// is an unknown option, a value given to an option that takes none, or an option whose value is
// missing, with the words for it. The parser would take "--h" for "-h" and "-sign" for letters
// of short options, and it names the last mistake, not the first, in words of its own.
struct Mistake {
    // Index into the arguments; -1 when there is no mistake.
    qsizetype at = -1;
    QString message;
};

// Walks the arguments one option at a time and stops at the first that cannot be read. For `--size
// 200 --bogus` it returns index 2 and "unknown option --bogus", and the caller then parses the two
// arguments before it. The index is that of an option, not of a value, so cutting the list there
// does not part an option from its value.
Mistake firstMistake(const QStringList& arguments, const QList<QCommandLineOption>& options) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // After "--" everything is a path, even with a leading dash, so no mistake can follow.
        if (argument == QLatin1String("--"))
            break;
        // A lone "-" counts as a path, like an argument without a dash.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            continue;
        // The name ends at the first "=", so the value may hold more of them: `--text=a=b` has the
        // name --text and the value a=b. Without a "=", indexOf() gives -1 and the whole argument
        // is the name.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals > 0 ? argument.left(equals) : argument;
        // The dashes are compared along with the name, so "--r" and "-recursive" match nothing.
        const auto option =
            std::find_if(options.begin(), options.end(), [&](const QCommandLineOption& o) {
                const QStringList names = o.names();
                return std::any_of(names.begin(), names.end(),
                                   [&](const QString& n) { return spelled(n) == name; });
            });
        const bool withValue = option != options.end() && !option->valueName().isEmpty();
        if (withValue) {
            if (equals > 0)
                continue;
            if (i + 1 >= arguments.size())
                return {i, QStringLiteral("%1 needs a value").arg(name)};
            // Steps over the value, whatever it looks like: in `--suffix -signed` the second
            // argument is the suffix and not an unknown option.
            ++i;
        } else if (equals > 0) {
            return {i, QStringLiteral("%1 takes no value").arg(name)};
        } else if (option == options.end()) {
            return {i, QStringLiteral("unknown option %1").arg(name)};
        }
    }
    return {};
}

}  // namespace

QStringList commandLineArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << decodeFileName(argv[i]);
    return arguments;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    SignCommand& sign = line.sign;
    // Returns a copy of `line`, with the settings read so far still in `sign`. The mode is Window
    // then, the same as for a plain start, so a caller has to look at `error` before it acts on
    // `mode`.
    const auto fail = [&line](const QString& message) {
        line.mode = CommandLine::Mode::Window;
        line.error = message;
        return line;
    };

    // What comes before the first mistake is read all the same: a bad value there is named first,
    // as the user reads the line.
    const QList<QCommandLineOption> known = options();
    // With a mistake at index n, the parser gets the n arguments before it. With n = 0 it gets
    // just the program's name, the loop below has nothing to do, and the mistake is reported after
    // it.
    const Mistake mistake = firstMistake(arguments, known);
    QCommandLineParser parser;
    parser.addOptions(known);
    // The parser takes the first argument for the program's name.
    if (!parser.parse(QStringList{QStringLiteral("tessoral")} +
                      (mistake.at < 0 ? arguments : arguments.first(mistake.at))))
        return fail(parser.errorText());

    // The options in the order given, each with its own value: a later one overrides, but every
    // one must be good.
    QHash<QString, qsizetype> used;
    // optionNames() lists an option once for each time it was given, and values() lists its values
    // in the same order, so the count in `used` picks the value of this occurrence. In `--place
    // top-left --place bottom-left` the first call takes index 0, the second index 1, and
    // BottomLeft stands at the end. Call it once per occurrence: a second call would take the next
    // one's value, or run past the end.
    const auto next = [&](const QString& name) { return parser.values(name)[used[name]++]; };
    QStringList settings;  // the options given, for the check that --sign came with them
    // The counts and the flag feed the checks after the loop, which need to know how often
    // something was given and not just which setting was left standing.
    int ownTexts = 0;
    int dateChoices = 0;
    int outputs = 0;
    bool marginGiven = false;
    for (const QString& name : parser.optionNames()) {
        // These choose the mode and are read with isSet() after the loop. `settings` holds the
        // rest, which mean nothing without --sign.
        if (name == QLatin1String("sign") || name == QLatin1String("help") ||
            name == QLatin1String("h") || name == QLatin1String("version"))
            continue;
        settings << spelled(name);
        if (name == QLatin1String("text")) {
            const QString value = next(name);
            if (value.isEmpty())
                return fail(QStringLiteral("--text needs a text that is not empty"));
            // The kind of text is set after the loop and not here, since a date option later on
            // the line would overwrite it.
            sign.ownText = value;
            ++ownTexts;
        } else if (name == QLatin1String("file-date")) {
            sign.text = SignCommand::Text::FileDate;
            sign.options.dateTaken = false;
            ++dateChoices;
        } else if (name == QLatin1String("date-taken")) {
            sign.text = SignCommand::Text::DateTaken;
            sign.options.dateTaken = true;
            ++dateChoices;
        } else if (name == QLatin1String("date-format")) {
            const QString value = next(name);
            // Trimmed for this test alone: blanks by themselves are refused, but a pattern keeps
            // the blanks around it.
            if (value.trimmed().isEmpty())
                return fail(
                    QStringLiteral("--date-format needs short, long, iso or a pattern "
                                   "such as yyyy-MM-dd"));
            sign.options.dateFormat = DateFormat::fromText(value);
        } else if (name == QLatin1String("place")) {
            const QString value = next(name);
            const auto place =
                std::find_if(std::begin(kPlaces), std::end(kPlaces),
                             [&](const PlaceName& p) { return value == QLatin1String(p.name); });
            if (place == std::end(kPlaces))
                return fail(
                    QStringLiteral("--place must be one of top-left, top-center, top-right, "
                                   "bottom-left, bottom-center, bottom-right, not \"%1\"")
                        .arg(value));
            sign.placement = place->placement;
        } else if (name == QLatin1String("font")) {
            const QString value = next(name);
            if (value.trimmed().isEmpty())
                return fail(QStringLiteral("--font needs a font family"));
            sign.family = value;
        } else if (name == QLatin1String("size")) {
            const QString value = next(name);
            // At most three digits keep toInt() far from overflow before the comparison with 128.
            // A height of 0 passes.
            static const QRegularExpression pixels(QStringLiteral("^[0-9]{1,3}$"));
            // Two digits at most before the point keep a share below 100%: "99.5%" matches and
            // "100%" does not. "0%" matches too, and is turned down by the test for more than 0.
            static const QRegularExpression share(QStringLiteral("^[0-9]{1,2}(\\.[0-9]+)?%$"));
            if (pixels.match(value).hasMatch() && value.toInt() <= 128) {
                sign.size = value.toInt();
                // Each form of --size undoes the other, so the last one decides: after `--size 3%
                // --size 24` the share is gone and relativeSize is false. The other way round
                // `size` keeps its 24, but the share is set and relativeSize is true.
                sign.sizeShare.reset();
                sign.options.relativeSize = false;
            } else if (share.match(value).hasMatch() && value.chopped(1).toDouble() > 0) {
                sign.sizeShare = value.chopped(1).toDouble();
                sign.options.relativeSize = true;
            } else {
                return fail(
                    QStringLiteral("--size must be a height in pixels from 0 to 128, or a "
                                   "share of the photo's shorter side such as 3%, not \"%1\"")
                        .arg(value));
            }
        } else if (name == QLatin1String("margin")) {
            const QString value = next(name);
            // The pattern bounds the number at 999 before toInt() reads it; kMaxMargin sets the
            // real limit. Whether a margin may be given at all depends on the --size that stands
            // last, so that check waits until after the loop.
            static const QRegularExpression share(QStringLiteral("^[0-9]{1,3}%$"));
            if (!share.match(value).hasMatch() || value.chopped(1).toInt() > kMaxMargin)
                return fail(QStringLiteral("--margin must be a share of the text's height from "
                                           "0% to %1%, such as 50%, not \"%2\"")
                                .arg(kMaxMargin)
                                .arg(value));
            sign.options.margin = value.chopped(1).toInt();
            marginGiven = true;
        } else if (name == QLatin1String("color")) {
            const QString value = next(name);
            // The pattern is tested first because QColor::fromString() takes more than the message
            // offers, such as colour names and #RGB.
            static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
            if (!hex.match(value).hasMatch())
                return fail(QStringLiteral("--color must be #RRGGBB, not \"%1\"").arg(value));
            sign.color = QColor::fromString(value);
        } else if (name == QLatin1String("outline")) {
            sign.options.outline = true;
        } else if (name == QLatin1String("remove-location")) {
            sign.options.removeLocation = true;
        } else if (name == QLatin1String("keep-file-dates")) {
            sign.options.keepFileDate = true;
        } else if (name == QLatin1String("trash")) {
            sign.options.keepInTrash = true;
        } else if (name == QLatin1String("output")) {
            const QString value = next(name);
            if (value.isEmpty())
                return fail(QStringLiteral("--output needs a folder"));
            // --output and --suffix write the same field, so the later one would win without a
            // word; `outputs` counts both for the check after the loop.
            sign.options.output = SignOutput::Folder;
            sign.options.outputFolder = FilePath::fromEscaped(value);
            ++outputs;
        } else if (name == QLatin1String("suffix")) {
            const QString value = next(name);
            if (!isUsableSuffix(value))
                return fail(QStringLiteral("--suffix needs a text of 1 to 64 characters "
                                           "without \"/\", not \"%1\"")
                                .arg(value));
            sign.options.output = SignOutput::Suffix;
            sign.options.suffix = value;
            ++outputs;
        } else if (name == QLatin1String("overwrite")) {
            sign.overwrite = true;
        } else if (name == QLatin1String("recursive") || name == QLatin1String("r")) {
            sign.recursive = true;
        } else if (name == QLatin1String("keep-quality")) {
            sign.options.keepQuality = true;
        }
    }
    // Held back until the values before the mistake have been checked: `--size 200 --bogus` has
    // already failed on 200, while `--size 24 --bogus` fails here. It also comes before the help,
    // so `--help --bogus` is an error.
    if (mistake.at >= 0)
        return fail(mistake.message);
    for (const QString& path : parser.positionalArguments())
        sign.paths << FilePath::fromEscaped(path);

    // isSet() knows the aliases, so -h counts as well. Help goes before version and before the
    // checks on combinations: `--help --overwrite` gives Mode::Help, though `--help --size 200`
    // has failed in the loop.
    if (parser.isSet(QStringLiteral("help"))) {
        line.mode = CommandLine::Mode::Help;
        return line;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        line.mode = CommandLine::Mode::Version;
        return line;
    }
    if (!parser.isSet(QStringLiteral("sign"))) {
        // The first setting is named as it was written: `--outline --trash` gives "--outline needs
        // --sign", and -r is named as -r.
        if (!settings.isEmpty())
            return fail(QStringLiteral("%1 needs --sign").arg(settings.first()));
        // The window opens what it is given; it signs nothing until Sign is pressed.
        line.open = std::exchange(sign.paths, {});
        return line;
    }
    // Tested on the size that stands last: `--margin 20% --size 3%` passes, and `--size 3%
    // --margin 20% --size 24` is refused.
    if (marginGiven && !sign.options.relativeSize)
        return fail(
            QStringLiteral("--margin needs a size relative to the photo, such as "
                           "--size 3%"));
    if (outputs > 1)
        return fail(QStringLiteral("choose one of --output and --suffix"));
    if (sign.overwrite && outputs == 0)
        return fail(QStringLiteral("--overwrite needs --output or --suffix"));
    if (ownTexts > 1)
        return fail(QStringLiteral("give --text only once"));
    // One choice given twice is refused too: `--file-date --file-date` counts 2, whereas a second
    // --place or --size overrides the first.
    if (dateChoices > 1)
        return fail(QStringLiteral("choose one of --file-date and --date-taken"));
    // With a text of one's own, the date choice says which date its {date} and {time} are.
    if (ownTexts > 0)
        sign.text = SignCommand::Text::Own;
    if (sign.paths.isEmpty())
        return fail(QStringLiteral("--sign needs a folder or photo files"));
    // Set after the last check and nowhere else, so a line with an error cannot come back as a
    // run.
    line.mode = CommandLine::Mode::Sign;
    return line;
}

// Written by hand and not built from options(): a new option, a changed default in SignCommand or
// a changed limit, such as the 128 pixels of --size or kMaxMargin, has to be carried over here. No
// arg() is applied to the text, so its % signs stand for themselves.
QString commandLineHelp() {
    return QStringLiteral(
        "Usage: tessoral                      start the window on the last folder\n"
        "       tessoral FOLDER               start the window on FOLDER\n"
        "       tessoral FILE...              start the window on the folder of FILEs, with\n"
        "                                     only them checked\n"
        "       tessoral --sign FOLDER        sign every JPEG photo in FOLDER\n"
        "       tessoral --sign FILE...       sign these photos\n"
        "\n"
        "Each photo is rewritten in place with the text drawn on it, or signed into a copy.\n"
        "Settings are those of a first start of the window, whatever the window uses now:\n"
        "  --file-date          stamp each file's date (the default)\n"
        "  --date-taken         stamp the date the photo was taken, else the file's date\n"
        "  --text TEXT          stamp TEXT; fields in it are filled in for each photo:\n"
        "                       {date} {time} {camera} {lens} {exposure} {aperture} {iso}\n"
        "                       {focal} {author} {copyright} {filename}; {{ and }} give\n"
        "                       braces. {date} and {time} are the file's, or with\n"
        "                       --date-taken the date taken\n"
        "  --date-format FORMAT short (the default), long, iso (2026-12-15) or a pattern\n"
        "                       such as \"dd.MM.yyyy HH:mm\" (Qt's date and time letters)\n"
        "  --place PLACE        top-left, top-center, top-right, bottom-left, bottom-center,\n"
        "                       bottom-right (the default)\n"
        "  --font FAMILY        the font family (default: the window's first choice)\n"
        "  --size N             text height in pixels, 0 to 128 (default 24)\n"
        "  --size N%            text height as a share of the photo's shorter side; such a\n"
        "                       text is placed by its drawn extent, whole inside the photo\n"
        "  --margin N%          with --size N%: the room between the photo's edges and the\n"
        "                       text, as a share of the text's height, 0% to 100% (default\n"
        "                       50%, at least 10 pixels)\n"
        "  --color #RRGGBB      text colour (default #000000)\n"
        "  --outline            a thin outline in the contrasting colour\n"
        "  --remove-location    leave every GPS coordinate out of the signed photos and\n"
        "                       their sidecars\n"
        "  --keep-file-dates    keep each photo's modification time\n"
        "  --trash              keep each original in the Trash, to undo the run from the\n"
        "                       file manager\n"
        "  --output DIR         leave the photos as they are and save signed copies in DIR,\n"
        "                       under the same names (and paths inside FOLDER)\n"
        "  --suffix TEXT        leave the photos as they are and save signed copies beside\n"
        "                       them, TEXT added to the name: --suffix -signed makes\n"
        "                       IMG_1-signed.jpg; names ending in TEXT are never copied\n"
        "  -r, --recursive      with a FOLDER: the photos of its subfolders too (not hidden\n"
        "                       ones, not through links, not on other file systems)\n"
        "  --overwrite          replace copies that are there already (without it, the run\n"
        "                       ends before touching anything when one is there)\n"
        "  --keep-quality       re-encode only the blocks under the text, with the photo's\n"
        "                       own quality; the rest of each photo stays as it was\n"
        "  --help, --version\n"
        "\n"
        "Dates are written in the language of LC_TIME. Progress goes to standard\n"
        "error. Exit status: 0 all signed, 1 a photo failed and the run stopped there,\n"
        "2 bad arguments (nothing touched), 130 stopped by Ctrl+C after the photo in hand.\n");
}

}  // namespace tessoral
