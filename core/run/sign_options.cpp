#include "core/run/sign_options.h"

namespace tessoral {

namespace {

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

}  // namespace tessoral
