#pragma once

#include <QString>

namespace tessoral {

// True when this process may change the file or folder at `path`. A path whose mode has no
// write bit at all counts as read-only for everyone, root included: root passes every access
// test, and overriding a deliberately write-protected file is never what the user wants.
bool isWritableByUs(const QString& path);

}  // namespace tessoral
