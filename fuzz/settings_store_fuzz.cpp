// The settings file may be edited by hand or by other tools. Whatever parses must survive being
// written and read back unchanged, or a save would lose what the user had.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "core/settings/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessoral;
    const auto doc =
        parseRegDocument(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!doc)
        return 0;
    const auto again = parseRegDocument(serializeRegDocument(*doc));
    if (!again || again->keys.size() != doc->keys.size())
        std::abort();
    for (size_t k = 0; k < doc->keys.size(); ++k) {
        const RegKey& a = doc->keys[k];
        const RegKey& b = again->keys[k];
        if (a.path != b.path || a.values.size() != b.values.size())
            std::abort();
        for (size_t v = 0; v < a.values.size(); ++v) {
            if (a.values[v].name != b.values[v].name || a.values[v].type != b.values[v].type ||
                a.values[v].data != b.values[v].data)
                std::abort();
        }
    }
    return 0;
}
