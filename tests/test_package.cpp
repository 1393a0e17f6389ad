// What a distribution ships: the AppStream metainfo (valid, in step with the desktop entry and
// the version), the manual page (renders without warnings, documents the options --help
// lists), and the Debian package CPack makes of the build: its files, its dependencies,
// lintian's verdict, and whether apt could install it here.
#include "support/program_run.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using zvtest::ProgramRun;
using zvtest::runProgram;

namespace {

// Checkers may write to either stream, so failure messages and searches take both, standard output
// first.
QString output(const ProgramRun &run)
{
    return run.out + run.err;
}

// Blank lines are dropped, and so is the empty piece after a final newline; no output gives an
// empty list.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString buildFile(const QString &name)
{
    return QDir(QStringLiteral(ZV_BUILD_DIR)).filePath(name);
}

// Built from the application's desktop file name, the same id that names the desktop entry.
QString metainfoName()
{
    return QGuiApplication::desktopFileName() + QStringLiteral(".metainfo.xml");
}

// Lines a checker printed with one of these severity prefixes ("E: ", "W: " ...).
QStringList linesWith(const QString &text, const QStringList &prefixes)
{
    // A line would be listed once for each prefix it starts with. The prefixes used here exclude
    // one another, so there are no duplicates.
    QStringList found;
    for (const QString &line : lines(text))
        for (const QString &prefix : prefixes)
            if (line.startsWith(prefix))
                found << line;
    return found;
}

// A control field's package names, without versions or alternatives' bars.
QStringList packageNames(const QString &field)
{
    // Splitting at commas and bars puts alternatives side by side. "libc6 (>= 2.38), a | b" gives
    // libc6, a and b: trimming removes the blank after the comma, and the first word leaves out
    // the version.
    QStringList names;
    for (const QString &item : field.split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts))
        names << item.trimmed().section(QLatin1Char(' '), 0, 0);
    return names;
}

} // namespace

// The metainfo and manual page tests read files straight from the build folder. The other four
// work on the package, which the first of them to run makes and the rest reuse.
class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _deb;  // made once, by the first test that needs it
    QString _tree; // its files, unpacked

    // Does its work once and shares the result through _deb and _tree. A failed check returns from
    // this helper alone, not from the test that called it, which is why the tests wrap the call in
    // ZV_CHECKED.
    void makePackage()
    {
        if (!_deb.isEmpty())
            return;
        QVERIFY(_dir.isValid());
        // -B sends the package to the temporary folder, so the build folder gets no package file
        // and the result is deleted with _dir.
        const ProgramRun cpack = runProgram(QStringLiteral("cpack"),
                                            {QStringLiteral("--config"), buildFile(QStringLiteral("CPackConfig.cmake")),
                                             QStringLiteral("-B"), _dir.path()},
                                            QProcessEnvironment::systemEnvironment(), 240000);
        QVERIFY2(cpack.exitCode == 0, qPrintable(output(cpack)));
        // The package name contains Debian's own word for the architecture, such as amd64, so dpkg
        // is asked for it; the output ends in a newline, hence trimmed() below.
        const ProgramRun arch = runProgram(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        QCOMPARE(arch.exitCode, 0);
        // The name apt and users expect: package_version_architecture.deb.
        const QString deb = _dir.filePath(QStringLiteral("pelloro-zorvia_%1_%2.deb")
                                              .arg(QCoreApplication::applicationVersion(), arch.out.trimmed()));
        // On failure the message lists what CPack did write, which shows a wrong name at once.
        QVERIFY2(QFileInfo::exists(deb), qPrintable(QDir(_dir.path()).entryList().join(QLatin1Char(' '))));
        const QString tree = _dir.filePath(QStringLiteral("tree"));
        // -x just unpacks the files: nothing is installed, no package script runs and no root
        // rights are needed.
        const ProgramRun extract = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, tree});
        QVERIFY2(extract.exitCode == 0, qPrintable(output(extract)));
        // Set last, when every step has succeeded. After a failure _deb stays empty, so the next
        // test tries again instead of using half a result.
        _deb = deb;
        _tree = tree;
    }

    // Reads one control field of the package; makePackage() must have succeeded before. A failed
    // run gives an empty string, which matches none of the expected values.
    QString field(const QString &name)
    {
        const ProgramRun run = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), _deb, name});
        return run.exitCode == 0 ? run.out.trimmed() : QString();
    }

private slots:
    // Valid for software centres (no error, no warning), and in step with the desktop entry
    // and the version the program reports.
    void metainfoIsValidAndMatchesTheProgram()
    {
        const QString file = buildFile(metainfoName());
        // --no-net keeps the check from depending on the network, and --pedantic makes the tool
        // report finer points as well. Those do not fail the test by themselves: the search below
        // looks for errors and warnings.
        const ProgramRun validate = runProgram(QStringLiteral("appstreamcli"),
                                               {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                                QStringLiteral("--pedantic"), file});
        QVERIFY2(validate.exitCode == 0, qPrintable(output(validate)));
        QVERIFY2(linesWith(output(validate), {QStringLiteral("E: "), QStringLiteral("W: ")}).isEmpty(),
                 qPrintable(output(validate)));

        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&f);
        QHash<QString, QString> texts; // element[lang] -> text, for the first-level elements
        QStringList ratings;
        QStringList mediaTypes;
        QStringList releases;
        QString launchable;
        // Reads the file as a stream of tokens and picks out elements by name. readElementText()
        // consumes the element up to its end tag and raises an error if it finds a child element,
        // so it is used for elements of plain text; a release is read through its attribute
        // instead.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QString name = xml.name().toString();
            // Empty when the element has no language. A name with xml:lang="zh_CN" is stored under
            // "name[zh_CN]", while the untranslated one keeps the key "name".
            const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
            if (name == QLatin1String("content_attribute"))
                ratings << xml.readElementText();
            else if (name == QLatin1String("mediatype"))
                mediaTypes << xml.readElementText();
            else if (name == QLatin1String("release"))
                releases << xml.attributes().value(QStringLiteral("version")).toString();
            else if (name == QLatin1String("launchable"))
                launchable = xml.readElementText();
            else if (QStringList{"id", "name", "summary", "project_license", "metadata_license"}.contains(name))
                texts.insert(lang.isEmpty() ? name : name + QLatin1Char('[') + lang + QLatin1Char(']'),
                             xml.readElementText());
        }
        // atEnd() is also true after a parse error, so leaving the loop does not yet mean that the
        // whole file was read.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

        QCOMPARE(texts.value(QStringLiteral("id")), QGuiApplication::desktopFileName());
        QCOMPARE(launchable, QGuiApplication::desktopFileName() + QStringLiteral(".desktop"));
        QCOMPARE(texts.value(QStringLiteral("project_license")), QStringLiteral("GPL-3.0-or-later"));
        QVERIFY(!texts.value(QStringLiteral("metadata_license")).isEmpty());
        QCOMPARE(texts.value(QStringLiteral("name")), QStringLiteral("Pelloro Zorvia"));
        QCOMPARE(texts.value(QStringLiteral("name[zh_CN]")), QStringLiteral("伴读绘本"));
        QVERIFY(!texts.value(QStringLiteral("summary")).isEmpty());
        QVERIFY(!texts.value(QStringLiteral("summary[zh_CN]")).isEmpty());
        // Compares the whole list, so a second media type would fail as well as a missing one.
        QCOMPARE(mediaTypes, QStringList{QStringLiteral("application/pdf")});
        // The newest release is the version the program reports.
        QVERIFY(!releases.isEmpty());
        // The releases are in file order, so the newest has to stand first: a new version needs
        // its entry above the older ones.
        QCOMPARE(releases.first(), QCoreApplication::applicationVersion());
        // A children's program: every rating item says "none".
        QVERIFY(!ratings.isEmpty());
        // The pattern matches whatever is not exactly "none", so filter() keeps just the offending
        // values: "none" is dropped, "mild" would stay and appear in the failure message.
        QCOMPARE(ratings.filter(QRegularExpression(QStringLiteral("^(?!none$)"))), QStringList());
    }

    // The manual page renders without a warning and documents the
    // usage and every option --help lists, with the version in its footer.
    void manualPageRendersAndDocumentsTheOptions()
    {
        const QString page = buildFile(QStringLiteral("pelloro-zorvia.1.gz"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fixed locale and width make the output the same on each machine. The width matters
        // below, where a phrase broken over two lines would not be found.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("MANROFFSEQ"), QString());
        env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        // Formats the page for its warnings alone. They go to the error stream, and a page with
        // warnings can still end with exit code 0, so the stream itself must be empty.
        const ProgramRun check = runProgram(QStringLiteral("man"),
                                            {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                                             QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"), page},
                                            env);
        QCOMPARE(check.err, QString());
        QCOMPARE(check.exitCode, 0);
        // groff's every warning, which lintian's check leaves out (unknown escapes, for one).
        const ProgramRun strict = runProgram(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                                    QStringLiteral("gzip -dc \"$1\" | groff -man -ww -z"),
                                                                    QStringLiteral("sh"), page});
        // The page's path reaches the script as $1, the second "sh" being $0, so it needs no
        // quoting within the script text. groff's -z suppresses the formatted page, leaving the
        // messages. The exit code is groff's, as the last command of the pipe; a complaint from
        // gzip would show up here in err.
        QCOMPARE(strict.err, QString());
        QCOMPARE(strict.exitCode, 0);

        const ProgramRun shown = runProgram(QStringLiteral("man"), {QStringLiteral("-l"), page}, env);
        QCOMPARE(shown.exitCode, 0);
        const QString text = shown.out;
        // The anchor with MultilineOption asks for the word at the start of a line, where man puts
        // section headings; the same word in the indented text does not count.
        for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES", "EXIT STATUS"})
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^%1$").arg(QLatin1String(section)),
                                                      QRegularExpression::MultilineOption)),
                     section);
        QVERIFY2(text.contains(QStringLiteral("Pelloro Zorvia %1").arg(QCoreApplication::applicationVersion())),
                 qPrintable(text));

        const ProgramRun help = runProgram(QStringLiteral(ZV_APP_BINARY), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.startsWith(QLatin1String("Usage: ")));
        // mid(7) takes off "Usage: ", which is 7 characters long. The rest of the line must stand
        // in the page word for word, and unbroken at 80 columns.
        QVERIFY2(text.contains(lines(help.out).first().mid(7)), qPrintable(help.out));
        QStringList options;
        // Takes the lines that give a short and a long form: "  -h, --help  Displays help" yields
        // "-h, --help". The page must write the pair in just this way.
        const QRegularExpression optionLine(QStringLiteral("^\\s+(-\\w, --[\\w-]+)"), QRegularExpression::MultilineOption);
        for (auto it = optionLine.globalMatch(help.out); it.hasNext();)
            options << it.next().captured(1);
        // With an empty list the loop below would pass without checking anything, for instance
        // after a change in the layout of the help text.
        QVERIFY2(!options.isEmpty(), qPrintable(help.out));
        for (const QString &option : options)
            QVERIFY2(text.contains(option), qPrintable(option));
    }

    // The package holds the stripped program (which runs), the desktop entry, the icons, the
    // metainfo, the compressed manual page and changelog and the copyright, owned by root, under
    // /usr only.
    void packageHoldsTheProgramAndItsFiles()
    {
        ZV_CHECKED(makePackage());
        const ProgramRun contents = runProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), _deb});
        QCOMPARE(contents.exitCode, 0);
        QHash<QString, QString> modes; // path -> "mode owner"
        for (const QString &line : lines(contents.out)) {
            // A line of the listing reads mode, owner/group, size, date, time and path, which
            // makes the six parts asked for below. The path is taken as the last word.
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QVERIFY2(parts.size() >= 6, qPrintable(line));
            QString path = parts.last();
            // Covers each entry of the listing, so a file under /etc or /opt would fail here.
            QVERIFY2(path.startsWith(QLatin1String("./usr/")), qPrintable(line));
            // Drops the leading dot, so "./usr/bin/x" becomes "/usr/bin/x". Directories keep their
            // closing slash, by which the second loop below recognises them.
            modes.insert(path.mid(1), parts[0] + QLatin1Char(' ') + parts[1]);
        }
        const QString id = QGuiApplication::desktopFileName();
        const QString file = QStringLiteral("-rw-r--r-- root/root");
        QHash<QString, QString> expected{
            {QStringLiteral("/usr/bin/pelloro-zorvia"), QStringLiteral("-rwxr-xr-x root/root")},
            {QStringLiteral("/usr/share/applications/%1.desktop").arg(id), file},
            {QStringLiteral("/usr/share/metainfo/%1.metainfo.xml").arg(id), file},
            {QStringLiteral("/usr/share/icons/hicolor/scalable/apps/pelloro-zorvia.svg"), file},
            {QStringLiteral("/usr/share/icons/hicolor/256x256/apps/pelloro-zorvia.png"), file},
            {QStringLiteral("/usr/share/icons/hicolor/16x16/apps/pelloro-zorvia.png"), file},
            {QStringLiteral("/usr/share/man/man1/pelloro-zorvia.1.gz"), file},
            {QStringLiteral("/usr/share/doc/pelloro-zorvia/copyright"), file},
            {QStringLiteral("/usr/share/doc/pelloro-zorvia/changelog.gz"), file},
        };
        // A path that is not in the package yields an empty value and fails like a wrong mode.
        // Files beyond the expected ones are not rejected.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(modes.value(it.key()) == it.value(), qPrintable(it.key() + QStringLiteral(": ") + modes.value(it.key())));
        for (auto it = modes.cbegin(); it != modes.cend(); ++it)
            if (it.key().endsWith(QLatin1Char('/')))
                QVERIFY2(it.value() == QLatin1String("drwxr-xr-x root/root"), qPrintable(it.key()));

        const QString program = _tree + QStringLiteral("/usr/bin/pelloro-zorvia");
        const ProgramRun type = runProgram(QStringLiteral("file"), {QStringLiteral("-b"), program});
        // The comma matters: "not stripped" contains the word stripped too, but not ", stripped".
        QVERIFY2(type.out.contains(QLatin1String("ELF")) && type.out.contains(QLatin1String(", stripped")),
                 qPrintable(type.out));
        // Runs the unpacked copy from the temporary folder, without installing it. The whole
        // output is compared, including the final newline.
        const ProgramRun version = runProgram(program, {QStringLiteral("--version")});
        QCOMPARE(version.out, QStringLiteral("Pelloro Zorvia %1\n").arg(QCoreApplication::applicationVersion()));
        // The metainfo and the desktop entry it launches, together as installed.
        const ProgramRun tree = runProgram(QStringLiteral("appstreamcli"),
                                           {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), _tree});
        QVERIFY2(tree.exitCode == 0, qPrintable(output(tree)));
        QVERIFY2(linesWith(output(tree), {QStringLiteral("E: "), QStringLiteral("W: ")}).isEmpty(), qPrintable(output(tree)));
    }

    // The control data: the version, every library the program links (from dpkg-shlibdeps),
    // what it loads or runs by name and the fonts as dependencies, the keyring as a
    // recommendation.
    void packageDependsOnWhatTheProgramNeeds()
    {
        ZV_CHECKED(makePackage());
        QCOMPARE(field(QStringLiteral("Package")), QStringLiteral("pelloro-zorvia"));
        QCOMPARE(field(QStringLiteral("Version")), QCoreApplication::applicationVersion());
        QCOMPARE(field(QStringLiteral("Section")), QStringLiteral("education"));
        QCOMPARE(field(QStringLiteral("Priority")), QStringLiteral("optional"));
        QCOMPARE(field(QStringLiteral("Recommends")), QStringLiteral("gnome-keyring"));
        const QStringList depends = packageNames(field(QStringLiteral("Depends")));
        // The program does not name these as linked libraries, so the readelf check below could
        // not be relied on to notice if one were dropped.
        for (const char *name : {"ffmpeg", "fonts-wqy-microhei", "fonts-symbola", "fonts-roboto", "libqt6sql6-sqlite"})
            QVERIFY2(depends.contains(QLatin1String(name)), qPrintable(QLatin1String(name) + QStringLiteral(" in ") + depends.join(QLatin1Char(' '))));

        // Each library the program names goes with a package it depends on.
        const QString program = _tree + QStringLiteral("/usr/bin/pelloro-zorvia");
        const ProgramRun dynamic = runProgram(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
        QCOMPARE(dynamic.exitCode, 0);
        QStringList patterns;
        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        for (const QString &line : lines(dynamic.out))
            if (const auto match = needed.match(line); match.hasMatch())
                patterns << QStringLiteral("*/") + match.captured(1);
        // Guards against a pattern that no longer fits readelf's output, which would leave nothing
        // to check below.
        QVERIFY(patterns.size() > 5);
        // Asks which installed packages own these files, all in one call, so the answer comes from
        // the packages of the machine running the test. A library that no package owns makes
        // dpkg-query fail.
        const ProgramRun owners = runProgram(QStringLiteral("dpkg-query"), QStringList{QStringLiteral("-S")} + patterns);
        QVERIFY2(owners.exitCode == 0, qPrintable(output(owners)));
        for (const QString &pattern : patterns) {
            const QString soname = pattern.mid(2);
            bool covered = false;
            for (const QString &line : lines(owners.out)) {
                // The answers for all the libraries come mixed in one output; this keeps the lines
                // for the current one.
                if (!line.endsWith(QLatin1Char('/') + soname))
                    continue;
                // A line reads "libfoo1:amd64, libbar1:amd64: /usr/lib/libfoo.so.1". The part
                // before the first ": " holds the owners, and cutting each at its colon leaves
                // libfoo1 and libbar1, the form used in Depends. One owner found there is enough.
                for (const QString &owner : line.section(QStringLiteral(": "), 0, 0).split(QStringLiteral(", ")))
                    covered = covered || depends.contains(owner.section(QLatin1Char(':'), 0, 0));
            }
            QVERIFY2(covered, qPrintable(soname + QStringLiteral(" (") + owners.out + QStringLiteral(") not in ")
                                         + depends.join(QLatin1Char(' '))));
        }
    }

    // Debian's package checker reports no error (warnings are shown in the log).
    void lintianReportsNoError()
    {
        ZV_CHECKED(makePackage());
        // Without --fail-on error, the exit code would follow lintian's default settings rather
        // than the rule wanted here.
        const ProgramRun lintian = runProgram(QStringLiteral("lintian"), {QStringLiteral("--fail-on"), QStringLiteral("error"), _deb},
                                              QProcessEnvironment::systemEnvironment(), 240000);
        // Printed on success too, so that warnings which do not fail the test can still be read.
        if (!lintian.out.isEmpty())
            qInfo().noquote() << "lintian:" << lintian.out;
        QVERIFY2(lintian.exitCode == 0, qPrintable(output(lintian)));
        // Checks the text as well as the exit code; the lines found are shown if the comparison
        // fails.
        QCOMPARE(linesWith(lintian.out, {QStringLiteral("E: ")}), QStringList());
    }

    // apt finds every dependency in this machine's package sources (a simulation: nothing is
    // installed).
    void aptCouldInstallIt()
    {
        ZV_CHECKED(makePackage());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The sentences looked for below are apt's English ones, so its messages must not be
        // translated.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        // The package is given by its path, which tells apt to take the file itself and look up
        // just its dependencies in the package sources.
        const ProgramRun apt = runProgram(QStringLiteral("apt-get"), {QStringLiteral("install"), QStringLiteral("--simulate"), _deb},
                                          env, 240000);
        QVERIFY2(apt.exitCode == 0, qPrintable(output(apt)));
        // The blank after the version ends it: looking for "(1.2 " does not accept "(1.2.1 ".
        const QString installs = QStringLiteral("Inst pelloro-zorvia (%1 ").arg(QCoreApplication::applicationVersion());
        // The answer where this same version is already installed on the machine; there apt has
        // nothing to simulate, and that counts as success too.
        const QString present = QStringLiteral("pelloro-zorvia is already the newest version (%1)").arg(QCoreApplication::applicationVersion());
        QVERIFY2(apt.out.contains(installs) || apt.out.contains(present), qPrintable(output(apt)));
    }
};

ZV_TEST_MAIN(TestPackage)
#include "test_package.moc"
