#pragma once

namespace tessoral {

// The margin's default and its bounds, in percent of the text's cell height.
inline constexpr int kDefaultMargin = 50;
inline constexpr int kMaxMargin = 100;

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
    // Only the blocks the text touches are encoded again, with the photo's own quantization;
    // the rest of the photo is kept as it was, and the picture is not turned upright.
    bool keepQuality = false;
};

}  // namespace tessoral
