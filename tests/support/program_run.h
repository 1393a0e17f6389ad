#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zvtest {

// What an outside program did: its exit code (-1 when it crashed or did not end in time) and
// what it printed on each stream.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end, killing it after timeoutMs.
ProgramRun runProgram(const QString &program, const QStringList &args,
                      const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                      int timeoutMs = 120000);

} // namespace zvtest
