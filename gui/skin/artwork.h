#pragma once

#include <QImage>
#include <QString>

namespace tessoral {

// The program's picture `name` (":/images/<name>.png"), drawn at twice the resolution
// ("<name>@2x.png", with a device pixel ratio of 2) when a screen is scaled past 100 %, so that
// it stays sharp there. Its size in layout pixels is the same either way.
QImage artwork(const QString& name);

}  // namespace tessoral
