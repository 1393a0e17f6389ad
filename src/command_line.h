#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program is asked on its command line: run (opening one local PDF book over the
// library when a path is given), or print its usage or version and end.
struct CommandLine {
    // Set when the program ends at once: its exit code, and the text for stdout (code 0) or
    // stderr (any other code).
    std::optional<int> exitCode;
    QString output;
    // The book to open at start-up, as an absolute local path; it may not exist (the reader
    // then shows its failure view).
    std::optional<QString> bookPath;

    // arguments: the whole command line, the program first. Needs no application object, so
    // --help and --version work without a display.
    static CommandLine parse(const QStringList &arguments);
};
