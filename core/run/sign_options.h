#pragma once

#include <QString>

#include "core/files/native_name.h"
#include "core/stamp/signature_date.h"

namespace tessoral {

// The margin's default and its bounds, in percent of the text's cell height.
inline constexpr int kDefaultMargin = 50;
inline constexpr int kMaxMargin = 100;

// Where a signed photo goes.
enum class SignOutput {
    Replace,  // over the photo itself
    Folder,   // a copy of the same name (and relative path) in another folder
    Suffix,   // a copy beside the photo, its name with a suffix: "IMG_1-signed.jpg"
};
inline const QString kDefaultSuffix = QStringLiteral("-signed");

// The choices of the Options dialog, beyond the signature's text, face, size, colour and place.
// Every default leaves a signed photo as the program has always made it, with the photo's
// information kept.
struct SignOptions {
    // "File date" stamps the date the photo was taken (Exif DateTimeOriginal, as the camera
    // recorded it) where the photo has one, and the file's modification time otherwise.
    bool dateTaken = false;
    // The signed file leaves out the photo's GPS data.
    bool removeLocation = false;
    // The signed file keeps the original's modification time instead of the time of signing.
    bool keepFileDate = false;
    // The text gets a thin outline in the colour that contrasts with its own.
    bool outline = false;
    // The size is a share of the photo's shorter side, in percent, not a height in pixels.
    bool relativeSize = false;
    // Each original goes to the desktop's Trash before it is replaced, so that a run can be
    // undone from the file manager.
    bool keepInTrash = false;
    // With a relative size: the room between the photo's edges and the text, in percent of the
    // text's cell height (kMinMargin pixels at the least).
    int margin = kDefaultMargin;
    // How the date is written, in the date stamp and in the text's {date} and {time}.
    DateFormat dateFormat{};
    SignOutput output = SignOutput::Replace;
    FilePath outputFolder{};          // with SignOutput::Folder
    QString suffix = kDefaultSuffix;  // with SignOutput::Suffix
    // Only the blocks the text touches are encoded again, with the photo's own quantization;
    // the rest of the photo is kept as it was, and the picture is not turned upright.
    bool keepQuality = false;
};

// The options as the settings store holds them under the program's key: REG_DWORDs, and strings
// for the date format, the copies' folder and their suffix. What is missing or of another type
// reads as the default.
SignOptions readSignOptions();
// Writes the values of `options` that differ from `before`.
void writeSignOptions(const SignOptions& options, const SignOptions& before);

// "IMG_1.jpg" with "-signed" is "IMG_1-signed.jpg": the suffix goes before the extension.
FilePath withSuffix(const FilePath& name, const QString& suffix);
// Whether the file `name` is a copy that `suffix` named: its name without the extension ends
// with it.
bool isSuffixed(const FilePath& name, const QString& suffix);
// Whether `suffix` can be put in file names: not empty, no '/', not longer than 64 characters.
bool isUsableSuffix(const QString& suffix);

}  // namespace tessoral
