#include "core/run/command_line.h"

#include <algorithm>
#include <iterator>

#include <QRegularExpression>

namespace tessoral {

namespace {

struct PlaceName {
    const char* name;
    Placement placement;
};

constexpr PlaceName kPlaces[] = {
    {"top-left", Placement::TopLeft},           {"top-center", Placement::TopCentre},
    {"top-right", Placement::TopRight},         {"bottom-left", Placement::BottomLeft},
    {"bottom-center", Placement::BottomCentre}, {"bottom-right", Placement::BottomRight},
};

// Options that take a value, given as "--name VALUE" or "--name=VALUE".
const QStringList kWithValue = {QStringLiteral("--text"), QStringLiteral("--place"),
                                QStringLiteral("--font"), QStringLiteral("--size"),
                                QStringLiteral("--color")};

}  // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    SignCommand& sign = line.sign;
    bool signing = false;
    bool help = false;
    bool version = false;
    QStringList settings;  // the options given, for the check that --sign came with them
    int textChoices = 0;
    const auto fail = [&line](const QString& message) {
        line.mode = CommandLine::Mode::Window;
        line.error = message;
        return line;
    };

    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            sign.paths << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString value;
        bool hasValue = false;
        if (const qsizetype equals = argument.indexOf(QLatin1Char('=')); equals > 0) {
            value = argument.mid(equals + 1);
            argument.truncate(equals);
            hasValue = true;
        }
        if (kWithValue.contains(argument)) {
            if (!hasValue) {
                if (i + 1 >= arguments.size())
                    return fail(QStringLiteral("%1 needs a value").arg(argument));
                value = arguments[++i];
            }
        } else if (hasValue) {
            return fail(QStringLiteral("%1 takes no value").arg(argument));
        }

        if (argument == QLatin1String("--sign")) {
            signing = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            version = true;
            continue;
        }
        settings << argument;
        if (argument == QLatin1String("--text")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--text needs a text that is not empty"));
            sign.text = SignCommand::Text::Own;
            sign.ownText = value;
            ++textChoices;
        } else if (argument == QLatin1String("--file-date")) {
            sign.text = SignCommand::Text::FileDate;
            ++textChoices;
        } else if (argument == QLatin1String("--date-taken")) {
            sign.text = SignCommand::Text::DateTaken;
            sign.options.dateTaken = true;
            ++textChoices;
        } else if (argument == QLatin1String("--place")) {
            const auto place =
                std::find_if(std::begin(kPlaces), std::end(kPlaces),
                             [&](const PlaceName& p) { return value == QLatin1String(p.name); });
            if (place == std::end(kPlaces))
                return fail(
                    QStringLiteral("--place must be one of top-left, top-center, top-right, "
                                   "bottom-left, bottom-center, bottom-right, not \"%1\"")
                        .arg(value));
            sign.placement = place->placement;
        } else if (argument == QLatin1String("--font")) {
            if (value.trimmed().isEmpty())
                return fail(QStringLiteral("--font needs a font family"));
            sign.family = value;
        } else if (argument == QLatin1String("--size")) {
            static const QRegularExpression pixels(QStringLiteral("^[0-9]{1,3}$"));
            static const QRegularExpression share(QStringLiteral("^[0-9]{1,2}(\\.[0-9]+)?%$"));
            if (pixels.match(value).hasMatch() && value.toInt() <= 128) {
                sign.size = value.toInt();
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
        } else if (argument == QLatin1String("--color")) {
            static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
            if (!hex.match(value).hasMatch())
                return fail(QStringLiteral("--color must be #RRGGBB, not \"%1\"").arg(value));
            sign.color = QColor::fromString(value);
        } else if (argument == QLatin1String("--outline")) {
            sign.options.outline = true;
        } else if (argument == QLatin1String("--remove-location")) {
            sign.options.removeLocation = true;
        } else if (argument == QLatin1String("--keep-file-dates")) {
            sign.options.keepFileDate = true;
        } else if (argument == QLatin1String("--trash")) {
            sign.options.keepInTrash = true;
        } else {
            return fail(QStringLiteral("unknown option %1").arg(argument));
        }
    }

    if (help) {
        line.mode = CommandLine::Mode::Help;
        return line;
    }
    if (version) {
        line.mode = CommandLine::Mode::Version;
        return line;
    }
    if (!signing) {
        if (!settings.isEmpty())
            return fail(QStringLiteral("%1 needs --sign").arg(settings.first()));
        if (!sign.paths.isEmpty())
            return fail(QStringLiteral("to sign photos, write --sign before them"));
        return line;
    }
    if (textChoices > 1)
        return fail(QStringLiteral("choose one of --text, --file-date and --date-taken"));
    if (sign.paths.isEmpty())
        return fail(QStringLiteral("--sign needs a folder or photo files"));
    line.mode = CommandLine::Mode::Sign;
    return line;
}

QString commandLineHelp() {
    return QStringLiteral(
        "Usage: tessoral                      start the window\n"
        "       tessoral --sign FOLDER        sign every JPEG photo in FOLDER\n"
        "       tessoral --sign FILE...       sign these photos\n"
        "\n"
        "Each photo is rewritten in place with the text drawn on it. Settings are those of a\n"
        "first start of the window, whatever the window uses now:\n"
        "  --file-date          stamp each file's date (the default)\n"
        "  --date-taken         stamp the date the photo was taken, else the file's date\n"
        "  --text TEXT          stamp TEXT\n"
        "  --place PLACE        top-left, top-center, top-right, bottom-left, bottom-center,\n"
        "                       bottom-right (the default)\n"
        "  --font FAMILY        the font family (default: the window's first choice)\n"
        "  --size N             text height in pixels, 0 to 128 (default 24)\n"
        "  --size N%            text height as a share of the photo's shorter side\n"
        "  --color #RRGGBB      text colour (default #000000)\n"
        "  --outline            a thin outline in the contrasting colour\n"
        "  --remove-location    leave every GPS coordinate out of the signed photos and\n"
        "                       their sidecars\n"
        "  --keep-file-dates    keep each photo's modification time\n"
        "  --trash              keep each original in the Trash, to undo the run from the\n"
        "                       file manager\n"
        "  --help, --version\n"
        "\n"
        "Dates are written in the short date format of LC_TIME. Progress goes to standard\n"
        "error. Exit status: 0 all signed, 1 a photo failed and the run stopped there,\n"
        "2 bad arguments (nothing touched), 130 stopped by Ctrl+C after the photo in hand.\n");
}

}  // namespace tessoral
