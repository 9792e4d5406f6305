#pragma once

#include <new>

#include <QString>

#include "core/app_error.h"
#include "core/files/native_name.h"

namespace tessoral {

// A run that ended at entry `index`: the photos before it are signed, it and the rest untouched.
class SignRunError : public AppError {
public:
    SignRunError(int index, QString message) : AppError(std::move(message)), index_(index) {}
    SignRunError(int index, const AppError& error) : AppError(error), index_(index) {}
    int index() const noexcept { return index_; }

private:
    int index_;
};

// Runs one stretch of a photo's road; a lack of memory on the way is told in the program's words,
// not the library's.
template <typename Step>
void onPhotoRoad(const FilePath& path, Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        throw notEnoughMemoryFor(path.display());
    }
}

// The run's words for the exception in flight at entry `path`: a failure it has no words of its
// own for must still end the run at that photo, never the program. Call it from a catch block.
AppError unexpectedFailure(const FilePath& path);

}  // namespace tessoral
