#pragma once

#include <QString>

// A folder only this user can enter: made when missing with mode 0700, and checked each time
// to be a real folder (not a link), owned by this user, open to no one else. A folder that
// fails the check is refused with an AppError (FileSystemException) rather than used, so no
// other local user can read what is kept there or plant a link that the program then writes
// through.
class PrivateFolder {
public:
    static QString ensure(const QString &path);
};
