/*
 * Runs an outside program to its end under a time limit and gathers its exit code and both output
 * streams, read as UTF-8.
 */
#include "support/program_run.h"

#include <QProcess>

namespace zvtest {

ProgramRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                      int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    ProgramRun run;
    // A program that could not start lands here too, with exitCode left at -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = program + QStringLiteral(" did not end");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace zvtest
