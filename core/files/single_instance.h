#pragma once

#include <QLockFile>
#include <QString>

namespace tessoral {

// One copy of the program per user: a lock file in the user's runtime folder, held for the life
// of the process and released by the system if the process dies.
class SingleInstance {
public:
    SingleInstance();

    // False only when another live process holds the lock. A lock that cannot be made at all
    // (no runtime folder, say) does not keep the program from starting.
    bool isFirst() const { return first_; }

    static QString lockPath();

private:
    QLockFile lock_;
    bool first_ = true;
};

}  // namespace tessoral
