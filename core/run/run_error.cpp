/*
 * Puts the exception being handled into an AppError that names the photo, whatever its type.
 */
#include "core/run/run_error.h"

#include <exception>

#include "core/files/file_errors.h"

namespace tessoral {

AppError unexpectedFailure(const FilePath& path) {
    try {
        // Throws the exception in flight again so that the handlers can sort it by type. With none
        // in flight this ends the program.
        throw;
    } catch (const AppError& error) {
        return error.withPath(path.display());
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would take it otherwise.
        return notEnoughMemoryFor(path.display());
    } catch (const std::exception& error) {
        return AppError(AppError::Parts{
            .what = errorText(u"Unexpected", "Something unexpected went wrong: %1.")
                        .arg(QString::fromLocal8Bit(error.what())),
            .path = path.display(),
        });
    } catch (...) {
        return AppError(AppError::Parts{
            .what = errorText(u"Unexpected", "Something unexpected went wrong: %1.")
                        .arg(QStringLiteral("?")),
            .path = path.display(),
        });
    }
}

}  // namespace tessoral
