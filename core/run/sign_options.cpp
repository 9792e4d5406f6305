#include "core/run/sign_options.h"

#include "core/settings/settings_store.h"

namespace tessoral {

namespace {

// Each option and the name of its value in the store.
struct StoredOption {
    bool SignOptions::*member;
    const char* name;
};

constexpr StoredOption kStored[] = {
    {&SignOptions::dateTaken, "DateTaken"},       {&SignOptions::removeLocation, "RemoveLocation"},
    {&SignOptions::keepFileDate, "KeepFileDate"}, {&SignOptions::outline, "Outline"},
    {&SignOptions::relativeSize, "RelativeSize"}, {&SignOptions::keepInTrash, "KeepInTrash"},
    {&SignOptions::keepQuality, "KeepQuality"},
};

// The margin's value in the store, in percent of the text's height.
constexpr char kMarginName[] = "Margin";
// The date format's: "short", "long", "iso" or a pattern (see DateFormat::fromText).
constexpr char kDateFormatName[] = "DateFormat";
// Where signed photos go (SignOutput's number), the folder for copies and their suffix.
constexpr char kOutputName[] = "Output";
constexpr char kOutputFolderName[] = "OutputFolder";
constexpr char kSuffixName[] = "Suffix";

// Where the extension of the file name at the end of `native` begins; its end when it has none.
qsizetype extensionAt(const QByteArray& native) {
    const qsizetype nameAt = native.lastIndexOf('/') + 1;
    const qsizetype dot = native.lastIndexOf('.');
    return dot > nameAt ? dot : native.size();
}

}  // namespace

FilePath withSuffix(const FilePath& name, const QString& suffix) {
    QByteArray native = name.native();
    native.insert(extensionAt(native), encodeFileName(suffix));
    return FilePath::fromNative(native);
}

bool isSuffixed(const FilePath& name, const QString& suffix) {
    const QByteArray& native = name.native();
    return !suffix.isEmpty() &&
           QByteArrayView(native).first(extensionAt(native)).endsWith(encodeFileName(suffix));
}

bool isUsableSuffix(const QString& suffix) {
    return !suffix.isEmpty() && suffix.size() <= 64 && !suffix.contains(QLatin1Char('/')) &&
           !suffix.contains(QChar(0));
}

SignOptions readSignOptions() {
    SignOptions options;
    for (const StoredOption& option : kStored)
        options.*option.member =
            ReadRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(option.name));
    const std::optional<std::int32_t> margin =
        ReadRegDword(RegRoot::CurrentUser, kProgramKey, QLatin1String(kMarginName));
    if (margin && *margin >= 0 && *margin <= kMaxMargin)
        options.margin = *margin;
    options.dateFormat = DateFormat::fromText(
        ReadRegString(RegRoot::CurrentUser, kProgramKey, QLatin1String(kDateFormatName)));
    const std::optional<std::int32_t> output =
        ReadRegDword(RegRoot::CurrentUser, kProgramKey, QLatin1String(kOutputName));
    options.outputFolder = FilePath::fromEscaped(
        ReadRegString(RegRoot::CurrentUser, kProgramKey, QLatin1String(kOutputFolderName)));
    if (const QString suffix =
            ReadRegString(RegRoot::CurrentUser, kProgramKey, QLatin1String(kSuffixName));
        isUsableSuffix(suffix))
        options.suffix = suffix;
    // A folder that is not there any more leaves the photos to be replaced, never copied astray.
    if (output == int(SignOutput::Folder) && !options.outputFolder.isEmpty())
        options.output = SignOutput::Folder;
    else if (output == int(SignOutput::Suffix))
        options.output = SignOutput::Suffix;
    return options;
}

void writeSignOptions(const SignOptions& options, const SignOptions& before) {
    for (const StoredOption& option : kStored) {
        if (options.*option.member != before.*option.member)
            WriteRegBool(RegRoot::CurrentUser, kProgramKey, QLatin1String(option.name),
                         options.*option.member);
    }
    if (options.margin != before.margin)
        WriteRegInteger(RegRoot::CurrentUser, kProgramKey, QLatin1String(kMarginName),
                        options.margin);
    if (!(options.dateFormat == before.dateFormat))
        WriteRegString(RegRoot::CurrentUser, kProgramKey, QLatin1String(kDateFormatName),
                       options.dateFormat.toText());
    if (options.output != before.output)
        WriteRegInteger(RegRoot::CurrentUser, kProgramKey, QLatin1String(kOutputName),
                        int(options.output));
    if (options.outputFolder != before.outputFolder)
        WriteRegString(RegRoot::CurrentUser, kProgramKey, QLatin1String(kOutputFolderName),
                       options.outputFolder.escaped());
    if (options.suffix != before.suffix)
        WriteRegString(RegRoot::CurrentUser, kProgramKey, QLatin1String(kSuffixName),
                       options.suffix);
}

}  // namespace tessoral
