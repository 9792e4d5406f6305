// Language files come from anywhere a user copies them from: the parser must take any bytes.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "core/language/lang_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = tessoral::LanguageFile::fromBytes(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const char16_t* section : {u"Sign", u"Buttons", u"About", u""}) {
        for (const char16_t* key : {u"Folder", u"Close", u"Copyright", u""})
            (void)file.text(QStringView(section), QStringView(key), QStringLiteral("default"));
    }
    return 0;
}
