#include "core/help/chm_file.h"

#include <chm_lib.h>

#include "core/app_error.h"
#include "core/files/native_name.h"

namespace tessoral {

namespace {

// No page, picture or contents file of a help file comes near this; a larger claim is damage,
// and believing it would only exhaust memory.
constexpr LONGUINT64 kLargestEntry = 64ull << 20;

AppError damaged(const QString& path) {
    return AppError(QStringLiteral("The help file \"%1\" is damaged").arg(displayFileName(path)));
}

}  // namespace

void ChmFile::Closer::operator()(chmFile* handle) const {
    chm_close(handle);
}

ChmFile::ChmFile(const QString& path) : path_(path) {
    handle_.reset(chm_open(encodeFileName(path).constData()));
    if (!handle_) {
        throw AppError(
            QStringLiteral("Cannot open the help file \"%1\"").arg(displayFileName(path)));
    }
    // chmlib decompresses a page whose compressed data lies past the end of a file cut short
    // into zeros without a word. The compressed stream must reach its last byte, then.
    chmUnitInfo content{};
    if (chm_resolve_object(handle_.get(), "::DataSpace/Storage/MSCompressed/Content", &content) ==
            CHM_RESOLVE_SUCCESS &&
        content.length > 0) {
        unsigned char last = 0;
        if (chm_retrieve_object(handle_.get(), &content, &last, content.length - 1, 1) != 1)
            throw damaged(path_);
    }
}

ChmFile::~ChmFile() = default;
ChmFile::ChmFile(ChmFile&&) noexcept = default;
ChmFile& ChmFile::operator=(ChmFile&&) noexcept = default;

QStringList ChmFile::files() const {
    QStringList names;
    const auto collect = [](chmFile*, chmUnitInfo* unit, void* context) -> int {
        static_cast<QStringList*>(context)->append(QString::fromUtf8(unit->path));
        return CHM_ENUMERATOR_CONTINUE;
    };
    // NORMAL leaves out the format's own "#" and "$" entries, FILES the folders.
    if (!chm_enumerate(handle_.get(), CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collect, &names))
        throw damaged(path_);
    return names;
}

std::optional<QByteArray> ChmFile::read(const QString& path) const {
    chmUnitInfo unit{};
    if (chm_resolve_object(handle_.get(), path.toUtf8().constData(), &unit) != CHM_RESOLVE_SUCCESS)
        return std::nullopt;
    if (unit.length > kLargestEntry)
        throw damaged(path_);
    QByteArray bytes(qsizetype(unit.length), Qt::Uninitialized);
    const LONGINT64 got = chm_retrieve_object(
        handle_.get(), &unit, reinterpret_cast<unsigned char*>(bytes.data()), 0, bytes.size());
    if (got != LONGINT64(unit.length))
        throw damaged(path_);
    return bytes;
}

}  // namespace tessoral
