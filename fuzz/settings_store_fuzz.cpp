// The settings file may be edited by hand or by other tools. Whatever parses must be written back
// byte for byte, and writing one value must change no other, or a save would lose what the user
// had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "core/settings/settings_store.h"

namespace {

using namespace tessoral;

bool sameValue(const RegValue* a, const RegValue* b) {
    if (!a || !b)
        return a == b;
    return a->type == b->type && a->data == b->data;
}

// Sets one value and checks, on the document read back, that it holds and that nothing else moved.
void checkWrite(const RegDocument& doc, const QString& keyPath, const RegValue& value) {
    RegDocument changed = doc;
    changed.setValue(keyPath, value);
    const auto again = parseRegDocument(serializeRegDocument(changed));
    if (!again)
        std::abort();
    const RegKey* written = again->findKey(keyPath);
    if (!written || !sameValue(written->find(value.name), &value))
        std::abort();
    for (const RegKey& key : doc.keys()) {
        const RegKey* after = again->findKey(key.path);
        if (!after)
            std::abort();
        for (const RegValue& v : key.values) {
            const bool isWritten = key.path.compare(keyPath, Qt::CaseInsensitive) == 0 &&
                                   v.name.compare(value.name, Qt::CaseInsensitive) == 0;
            if (!isWritten && !sameValue(after->find(v.name), &v))
                std::abort();
        }
    }
    if (again->keys().size() != doc.keys().size() + (doc.findKey(keyPath) ? 0 : 1))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto doc = parseRegDocument(bytes);
    if (!doc)
        return 0;
    if (serializeRegDocument(*doc) != bytes)
        std::abort();

    const QString programKey = regKeyPath(RegRoot::CurrentUser, kProgramKey);
    checkWrite(*doc, programKey, RegValue::string(QStringLiteral("LastDir"), u"/new/"));
    checkWrite(*doc, programKey, RegValue{QStringLiteral("Blob"), RegType::Binary, bytes.left(80)});
    // Over a value the file already holds.
    for (const RegKey& key : doc->keys()) {
        if (!key.values.empty())
            checkWrite(*doc, key.path, RegValue::dword(key.values.back().name, 7));
    }
    return 0;
}
