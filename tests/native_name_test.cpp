#include "core/files/native_name.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

TEST(NativeNameTest, EveryNameComesBackAsItsOwnBytes) {
    const QByteArray names[] = {
        "plain.jpg",
        "caf\xc3\xa9.jpg",              // UTF-8
        "caf\xe9.jpg",                  // Latin-1
        "\xf0\x9f\x93\xb7 camera.jpg",  // beyond the BMP
        "\xed\xb2\x80.jpg",             // an encoded surrogate is no UTF-8
        "\xc0\xaf overlong.jpg",        // an overlong '/'
        "cut \xe2\x82",                 // a sequence cut short at the end
        "\xff\xfe\x80\x81",             // nothing but stray bytes
    };
    for (const QByteArray& native : names) {
        const QString name = decodeFileName(native);
        EXPECT_EQ(encodeFileName(name), native) << native.toHex().toStdString();
    }
}

TEST(NativeNameTest, UndecodableBytesShowAsReplacementCharacters) {
    EXPECT_EQ(decodeFileName("caf\xc3\xa9.jpg"), QString::fromUtf8("café.jpg"));
    EXPECT_EQ(displayFileName(decodeFileName("caf\xe9.jpg")), QString::fromUtf8("caf\uFFFD.jpg"));
    EXPECT_NE(decodeFileName("caf\xe9.jpg"), decodeFileName("caf\xc3\xa9.jpg"));
}

}  // namespace
}  // namespace tessoral
