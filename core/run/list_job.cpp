/*
 * Turns the window's list and its marks into a signing job, and finds the entry a new run would
 * begin with.
 */
#include "core/run/list_job.h"

#include "core/files/native_name.h"

namespace tessoral {

ListJob makeListJob(const PhotoList& list, const QList<bool>& marks, const SignOptions& options) {
    ListJob made{SignJob{list.folder, list.names, options, list.files, list.fileTimes, list.unread},
                 marks, std::vector<int>(size_t(marks.size()) + 1, 0)};
    // A running sum: marks {1, 0, 1} give {0, 1, 1, 2}. The extra slot at the front keeps
    // checked() valid for an empty list.
    for (qsizetype i = 0; i < marks.size(); ++i)
        made.checkedUpTo[size_t(i) + 1] = made.checkedUpTo[size_t(i)] + marks[i];
    return made;
}

bool isListedCopy(const FilePath& name, const SignOptions& options) {
    return options.output == SignOutput::Suffix && isSuffixed(name, options.suffix);
}

int nextToSign(const PhotoList& list, const QList<bool>& marks,
               const std::vector<bool>& signedInRun, const SignOptions& options) {
    for (qsizetype row = 0; row < list.names.size(); ++row) {
        const FilePath& name = list.names[row];
        // Rows past the end of `marks` count as unchecked, rows past the end of `signedInRun` as
        // unsigned.
        if (marks.value(row) && !(size_t(row) < signedInRun.size() && signedInRun[size_t(row)]) &&
            !isListedCopy(name, options) && isFile(list.folder.joined(name)))
            return int(row);
    }
    return -1;
}

}  // namespace tessoral
