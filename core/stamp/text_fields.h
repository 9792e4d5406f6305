#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tessoral {

// The fields a signature's own text may hold, in braces: "{date} {camera}".
inline const QStringList kTextFields = {
    QStringLiteral("date"),      QStringLiteral("time"),     QStringLiteral("camera"),
    QStringLiteral("lens"),      QStringLiteral("exposure"), QStringLiteral("aperture"),
    QStringLiteral("iso"),       QStringLiteral("focal"),    QStringLiteral("author"),
    QStringLiteral("copyright"), QStringLiteral("filename"),
};

// `text` with each field in braces replaced by `valueOf(name)`, the name in lower case; a field
// it gives no value for stays as typed. "{{" and "}}" stand for a brace. A field that comes out
// empty takes the spaces that separated it along, so that "{date} {camera} {lens}" on a photo
// that names no camera reads "29.10.15 EF 50mm", with no gap of two spaces or one at an end.
QString expandFields(QStringView text,
                     const std::function<std::optional<QString>(QStringView)>& valueOf);

}  // namespace tessoral
