// scripts/deps.sh: which packages it finds missing (with the real dpkg-query, on this machine's
// package database and on made-up ones), and what it asks apt to do about them (with apt-get,
// dpkg and sudo replaced by recorders, so nothing is installed).
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

constexpr const char *inventedPackage = "zv-no-such-package-anywhere";
// The user deps.sh runs as when it is not root (it must then go through sudo).
constexpr int nobodyId = 65534;

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Installed / known to apt, asked once for many names.
QSet<QString> fullyInstalled(const QStringList &names)
{
    QProcess query;
    query.start(QStringLiteral("dpkg-query"), QStringList{QStringLiteral("-W"), QStringLiteral("-f=${Package} ${Status}\\n")} + names);
    query.waitForFinished(60000);
    QSet<QString> out;
    for (const QString &line : lines(QString::fromUtf8(query.readAllStandardOutput()))) {
        const QString name = line.section(QLatin1Char(' '), 0, 0);
        if (line.endsWith(QLatin1String(" ok installed")))
            out.insert(name);
    }
    return out;
}

QSet<QString> installableByApt(const QStringList &names)
{
    QProcess policy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    policy.setProcessEnvironment(env);
    policy.start(QStringLiteral("apt-cache"), QStringList{QStringLiteral("policy")} + names);
    policy.waitForFinished(120000);
    QSet<QString> out;
    QString current;
    for (const QString &line : lines(QString::fromUtf8(policy.readAllStandardOutput()))) {
        if (!line.startsWith(QLatin1Char(' ')) && line.endsWith(QLatin1Char(':')))
            current = line.chopped(1);
        else if (line.startsWith(QLatin1String("  Candidate: ")) && !line.endsWith(QLatin1String("(none)")))
            out.insert(current);
    }
    return out;
}

} // namespace

class TestDepsScript : public QObject {
    Q_OBJECT

    QTemporaryDir _dir{QDir::tempPath() + QStringLiteral("/zv-deps-XXXXXX")};
    QString _script;      // a copy anyone can read (the work tree may be private to its owner)
    QString _fakeBin;     // apt-get, apt-cache, dpkg, sudo: recorders
    QString _log;         // what the recorders saw
    QString _freshDb;     // a package database with nothing in it: a fresh machine
    QString _statesDb;    // packages in every state dpkg knows
    QString _realMissing; // a real Debian package that is not installed here
    QStringList _allSets;    // every package of every set, as a fresh machine lists them
    QSet<QString> _installable; // of those and the candidates for _realMissing: what apt can install

    // Runs deps.sh as root (or whoever runs the test) or as an unprivileged user.
    Run deps(const QStringList &args, bool asUser = false, const QString &dpkgDb = {}, bool recorders = false,
             int aptGetExit = 0)
    {
        QFile::remove(_log);
        QFile log(_log);
        if (log.open(QIODevice::WriteOnly))
            log.close();
        QFile::setPermissions(_log, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther
                                        | QFile::ReadGroup | QFile::WriteGroup);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZV_FAKE_LOG"), _log);
        env.insert(QStringLiteral("ZV_FAKE_APT_GET_EXIT"), QString::number(aptGetExit));
        env.remove(QStringLiteral("DEBIAN_FRONTEND"));
        if (recorders)
            env.insert(QStringLiteral("PATH"), _fakeBin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        if (!dpkgDb.isEmpty())
            env.insert(QStringLiteral("DPKG_ADMINDIR"), dpkgDb);
        QStringList command{QStringLiteral("bash"), _script};
        command += args;
        if (asUser && ::geteuid() == 0)
            command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobodyId),
                                  QStringLiteral("--regid=%1").arg(nobodyId), QStringLiteral("--clear-groups"),
                                  QStringLiteral("--")}
                + command;
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(_dir.path());
        process.start(command.first(), command.mid(1));
        Run run;
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("deps.sh did not finish");
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QStringList recorded() const
    {
        QFile log(_log);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return lines(QString::fromUtf8(log.readAll()));
    }

    static void writeExecutable(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    static void writeDatabase(const QString &dir, const QList<QPair<QString, QString>> &packages)
    {
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/info")));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/updates")));
        QFile available(dir + QStringLiteral("/available"));
        QVERIFY(available.open(QIODevice::WriteOnly));
        QByteArray status;
        for (const auto &[name, state] : packages)
            status += "Package: " + name.toUtf8() + "\nStatus: " + state.toUtf8()
                + "\nPriority: optional\nSection: misc\nInstalled-Size: 1\nMaintainer: Test <test@example.org>\n"
                  "Architecture: all\nVersion: 1.0\nDescription: test package\n\n";
        QFile file(dir + QStringLiteral("/status"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(status);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QFile::setPermissions(_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        ZV_REQUIRE_ENV(source, "ZV_TEST_SOURCE_DIR");
        _script = _dir.filePath(QStringLiteral("deps.sh"));
        QVERIFY(QFile::copy(source + QStringLiteral("/scripts/deps.sh"), _script));
        QFile::setPermissions(_script, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        _log = _dir.filePath(QStringLiteral("calls.log"));

        _fakeBin = _dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(_fakeBin));
        QFile::setPermissions(_fakeBin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Each records its command line (and whether apt may ask questions).
        const QByteArray record = "#!/bin/sh\nprintf '%s %s [%s]\\n' \"$(basename \"$0\")\" \"$*\" "
                                  "\"${DEBIAN_FRONTEND-}\" >>\"$ZV_FAKE_LOG\"\n";
        ZV_CHECKED(writeExecutable(_fakeBin + QStringLiteral("/apt-get"), record + "exit \"${ZV_FAKE_APT_GET_EXIT:-0}\"\n"));
        ZV_CHECKED(writeExecutable(_fakeBin + QStringLiteral("/dpkg"), record + "exit 0\n"));
        // apt-cache only reads: it answers for real, but a call is still seen.
        ZV_CHECKED(writeExecutable(_fakeBin + QStringLiteral("/apt-cache"), record + "exec /usr/bin/apt-cache \"$@\"\n"));
        ZV_CHECKED(writeExecutable(_fakeBin + QStringLiteral("/sudo"),
                                   "#!/bin/sh\nprintf 'sudo %s\\n' \"$*\" >>\"$ZV_FAKE_LOG\"\nexec \"$@\"\n"));

        _freshDb = _dir.filePath(QStringLiteral("fresh-db"));
        ZV_CHECKED(writeDatabase(_freshDb, {}));
        _statesDb = _dir.filePath(QStringLiteral("states-db"));
        ZV_CHECKED(writeDatabase(_statesDb, {
                                                {QStringLiteral("zv-installed"), QStringLiteral("install ok installed")},
                                                {QStringLiteral("zv-held"), QStringLiteral("hold ok installed")},
                                                {QStringLiteral("zv-half-configured"), QStringLiteral("install ok half-configured")},
                                                {QStringLiteral("zv-unpacked"), QStringLiteral("install ok unpacked")},
                                                {QStringLiteral("zv-half-installed"), QStringLiteral("install reinstreq half-installed")},
                                                {QStringLiteral("zv-removed"), QStringLiteral("deinstall ok config-files")},
                                                {QStringLiteral("zv-purged"), QStringLiteral("purge ok not-installed")},
                                                {QStringLiteral("zv-to-remove"), QStringLiteral("deinstall ok installed")},
                                            }));

        // Small real packages, one of which this machine surely lacks.
        const QStringList candidates{QStringLiteral("hello"), QStringLiteral("sl"), QStringLiteral("cowsay"),
                                     QStringLiteral("fortune-mod"), QStringLiteral("figlet"), QStringLiteral("bsdgames")};
        const Run fresh = deps({"--list-missing", "--test", "--headless"}, false, _freshDb);
        QCOMPARE(fresh.err, QString());
        _allSets = lines(fresh.out);
        const QSet<QString> installed = fullyInstalled(candidates);
        // One apt-cache call for everything (each call reads all package lists).
        _installable = installableByApt(candidates + _allSets);
        for (const QString &name : candidates)
            if (_installable.contains(name) && !installed.contains(name)) {
                _realMissing = name;
                break;
            }
        QVERIFY2(!_realMissing.isEmpty(),
                 qPrintable(QStringLiteral("none of %1 is both known to apt and not installed here (apt-get update?)")
                                .arg(candidates.join(QLatin1Char(' ')))));
        QCOMPARE(fullyInstalled({QStringLiteral("dpkg"), QStringLiteral("bash")}).size(), 2);
    }

    // The detection on this machine's database: exactly the missing names, in the order asked,
    // each once, and nothing else on any stream.
    void listsWhatIsMissingHere_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("asUser");
        const QString invented = QString::fromLatin1(inventedPackage);
        const QString listMissing = QStringLiteral("--list-missing");
        const QString packages = QStringLiteral("--packages");
        QTest::newRow("a name no one knows") << QStringList{listMissing, packages, invented} << QStringList{invented} << false;
        QTest::newRow("a real package not installed")
            << QStringList{listMissing, packages, _realMissing} << QStringList{_realMissing} << false;
        QTest::newRow("installed packages") << QStringList{listMissing, packages, "dpkg", "bash"} << QStringList{} << false;
        QTest::newRow("a mix, in order, each once")
            << QStringList{listMissing, packages, "dpkg", invented, _realMissing, "bash", invented, _realMissing}
            << QStringList{invented, _realMissing} << false;
        QTest::newRow("a mix, as a user without root")
            << QStringList{listMissing, packages, "bash", _realMissing, invented} << QStringList{_realMissing, invented}
            << true;
        QTest::newRow("--dry-run") << QStringList{"--dry-run", packages, invented, "dpkg"} << QStringList{invented} << false;
        // The test run installed every set before it started.
        QTest::newRow("all sets, all present")
            << QStringList{listMissing, "--test", "--headless"} << QStringList{} << false;
        QTest::newRow("no names") << QStringList{listMissing, packages} << QStringList{} << false;
    }
    void listsWhatIsMissingHere()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        QFETCH(bool, asUser);
        const Run run = deps(args, asUser);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, expected.isEmpty() ? QString() : expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // Only a fully installed package counts: an interrupted install, a removed package with its
    // configuration left, one marked for removal, or one dpkg never heard of is missing.
    void countsOnlyFullyInstalledPackages()
    {
        const QStringList all{"zv-installed", "zv-held", "zv-half-configured", "zv-unpacked", "zv-half-installed",
                              "zv-removed", "zv-purged", "zv-to-remove", "zv-never-seen"};
        const Run run = deps(QStringList{"--list-missing", "--packages"} + all, false, _statesDb);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(lines(run.out), (QStringList{"zv-half-configured", "zv-unpacked", "zv-half-installed", "zv-removed",
                                              "zv-purged", "zv-to-remove", "zv-never-seen"}));
    }

    // With everything present it says nothing and runs no apt, no dpkg, no sudo.
    void staysSilentWithoutAptWhenEverythingIsThere_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("asUser");
        QTest::newRow("build set") << QStringList{} << false;
        QTest::newRow("build and test sets") << QStringList{"--test"} << false;
        QTest::newRow("headless set") << QStringList{"--headless"} << false;
        QTest::newRow("packaging set") << QStringList{"--packaging"} << false;
        QTest::newRow("all sets, as a user") << QStringList{"--test", "--headless"} << true;
        QTest::newRow("named packages") << QStringList{"--packages", "dpkg", "bash"} << false;
    }
    void staysSilentWithoutAptWhenEverythingIsThere()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, asUser);
        const Run run = deps(args, asUser, {}, true);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.out, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(recorded(), QStringList());
    }

    // A fresh machine (an empty package database) needs every package of the sets; each name
    // is one apt can install, so a typo in a set fails here and not on a user's machine.
    void freshMachineNeedsEverySetPackageAndAptKnowsThem()
    {
        const Run build = deps({"--list-missing"}, false, _freshDb);
        QCOMPARE(build.err, QString());
        QCOMPARE(build.exitCode, 0);
        const QStringList buildSet = lines(build.out);
        // What the user missed first: Qt and the build tools.
        for (const char *name : {"cmake", "g++", "ninja-build", "qt6-base-dev", "qt6-pdf-dev", "libmpv-dev", "ffmpeg"})
            QVERIFY2(buildSet.contains(QLatin1String(name)), name);

        // scripts/package.sh's tools, which the tests need as well: they make and check the package.
        const Run packaging = deps({"--list-missing", "--packaging"}, false, _freshDb);
        QCOMPARE(packaging.err, QString());
        QCOMPARE(packaging.exitCode, 0);
        const QStringList packagingSet = lines(packaging.out);
        for (const QString &name : buildSet)
            QVERIFY2(packagingSet.contains(name), qPrintable(name));
        const QStringList testSet = lines(deps({"--list-missing", "--test"}, false, _freshDb).out);
        for (const char *name : {"dpkg-dev", "file", "lintian", "appstream", "man-db"}) {
            QVERIFY2(packagingSet.contains(QLatin1String(name)) && !buildSet.contains(QLatin1String(name)), name);
            QVERIFY2(testSet.contains(QLatin1String(name)), name);
        }

        const QStringList &allSets = _allSets;
        for (const QString &name : buildSet + packagingSet)
            QVERIFY2(allSets.contains(name), qPrintable(name));
        for (const char *name : {"xvfb", "openbox", "samba", "apache2", "gnome-keyring", "desktop-file-utils"})
            QVERIFY2(allSets.contains(QLatin1String(name)), name);
        QCOMPARE(QSet<QString>(allSets.begin(), allSets.end()).size(), allSets.size());

        QStringList unknown;
        for (const QString &name : allSets)
            if (!_installable.contains(name))
                unknown << name;
        QVERIFY2(unknown.isEmpty(),
                 qPrintable(QStringLiteral("deps.sh names packages apt cannot install: ") + unknown.join(QLatin1Char(' '))));
    }

    // On a fresh machine it finishes interrupted installs, updates the lists and installs the
    // whole set in one apt-get call, without questions, through sudo when not root; and when
    // apt-get installs nothing after all, it fails naming what is still missing.
    void freshMachineInstallsTheSetsAndFailsLoudlyIfApt_data()
    {
        QTest::addColumn<bool>("asUser");
        QTest::newRow("as root") << false;
        QTest::newRow("as a user with sudo") << true;
    }
    void freshMachineInstallsTheSetsAndFailsLoudlyIfApt()
    {
        QFETCH(bool, asUser);
        const QStringList wanted = lines(deps({"--list-missing", "--test"}, false, _freshDb).out);
        QVERIFY(!wanted.isEmpty());

        const Run run = deps({"--test"}, asUser, _freshDb, true);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("deps.sh: installing %1\n").arg(wanted.join(QLatin1Char(' '))));
        QVERIFY2(run.err.contains(QStringLiteral("deps.sh: still missing after apt-get: %1").arg(wanted.join(QLatin1Char(' ')))),
                 qPrintable(run.err));

        const QString sudoPrefix = QStringLiteral("sudo env DEBIAN_FRONTEND=noninteractive ");
        QStringList sudoCalls;
        QStringList toolCalls;
        for (const QString &line : recorded())
            (line.startsWith(QLatin1String("sudo ")) ? sudoCalls : toolCalls) << line;
        const QStringList expectedTools{
            QStringLiteral("dpkg --configure -a [noninteractive]"),
            QStringLiteral("apt-get -q -o DPkg::Lock::Timeout=600 update [noninteractive]"),
            QStringLiteral("apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 %1 [noninteractive]")
                .arg(wanted.join(QLatin1Char(' '))),
        };
        QCOMPARE(toolCalls, expectedTools);
        if (asUser || ::geteuid() != 0) {
            QCOMPARE(sudoCalls.size(), expectedTools.size());
            for (int i = 0; i < sudoCalls.size(); ++i)
                QCOMPARE(sudoCalls[i] + QStringLiteral(" [noninteractive]"), sudoPrefix + toolCalls[i]);
        } else {
            QCOMPARE(sudoCalls, QStringList());
        }
    }

    // When apt-get fails, the names go to stderr, with those apt has no package for.
    void failingAptGetNamesThePackages()
    {
        const QString invented = QString::fromLatin1(inventedPackage);
        const Run run = deps({"--packages", "bash", invented, _realMissing}, false, {}, true, 100);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QStringLiteral("deps.sh: installing %1 %2\n").arg(invented, _realMissing));
        QVERIFY2(run.err.contains(QStringLiteral("deps.sh: apt-get could not install: %1 %2\n").arg(invented, _realMissing)),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("deps.sh: apt has no package to install for: %1\n").arg(invented)),
                 qPrintable(run.err));
        QVERIFY(recorded().contains(QStringLiteral("apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 %1 %2 [noninteractive]")
                                        .arg(invented, _realMissing)));
    }

    void rejectsUnknownArguments()
    {
        const Run run = deps({"--list-missing", "--nonsense"});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QStringLiteral("deps.sh: unknown argument: --nonsense\n"));
    }
};

ZV_TEST_MAIN(TestDepsScript)
#include "test_deps_script.moc"
