/*
 * Sets up a test process and gives tests their hands on it: a private environment, server logins,
 * captured diagnostics, synthetic keyboard input and files addressed by raw bytes. The environment
 * has to be prepared before the application object exists, while the key helpers need a running
 * application with a focused widget or an open pop-up.
 */
#include "support/test_support.h"

#include "platform/credential_store.h"

#include "app.h"
#include "utils/diagnostics.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

namespace zvtest {

// A login is returned even when variables are unset, so callers must look at missing before using
// the other fields.
ServerLogin harnessLogin(const QString &type)
{
    ServerLogin login;
    const auto read = [&](const char *name) {
        const QString value = qEnvironmentVariable(name);
        // Keeps the first unset name; later ones do not replace it.
        if (value.isEmpty() && login.missing.isEmpty())
            login.missing = QLatin1String(name);
        return value;
    };
    if (type == QLatin1String("smb")) {
        const QString host = read("ZV_TEST_SMB_HOST");
        const QString share = read("ZV_TEST_SMB_SHARE");
        login.uri = QStringLiteral("smb://%1/%2").arg(host, share);
        login.user = read("ZV_TEST_SMB_USER");
        login.password = read("ZV_TEST_SMB_PASSWORD");
    } else {
        login.uri = read("ZV_TEST_DAV_BASIC_URL");
        login.user = read("ZV_TEST_DAV_USER");
        login.password = read("ZV_TEST_DAV_PASSWORD");
    }
    return login;
}

static QTemporaryDir *home = nullptr;

void prepareProcess()
{
    home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/zvtest-home-XXXXXX"));
    const QByteArray path = home->path().toUtf8();
    qputenv("HOME", path);
    qputenv("XDG_DATA_HOME", path + "/.local/share");
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    // A platform chosen by the caller of the test wins over offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ZorviaApp::configureApplicationIdentity();
    // Tests run side by side against one keyring, each with sources numbered from 1.
    KeychainCredentialStore::setDefaultServiceForTests(
        QStringLiteral("Pelloro Zorvia tests %1").arg(QCoreApplication::applicationPid()));
}

QString homeDir()
{
    // Empty until prepareProcess has run.
    return home ? home->path() : QString();
}

ConsoleCapture::ConsoleCapture()
{
    // The sink is shared by the whole process and holds this object's address. A second capture
    // would take the lines away from the first, and destroying either one removes the sink.
    Diagnostics::setSink([this](const QString &line) {
        {
            QMutexLocker lock(&_mutex);
            _lines << line;
        }
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    Diagnostics::setSink(nullptr);
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker lock(&_mutex);
    return _lines;
}

void ConsoleCapture::clear()
{
    QMutexLocker lock(&_mutex);
    _lines.clear();
}

QWidget *focused()
{
    return QApplication::focusWidget();
}

QWidget *keyTarget()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup;
    return focused();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *target = keyTarget();
    // On failure this returns from the helper alone; ZV_CHECKED makes the calling test stop too.
    QVERIFY2(target, "no widget has the focus");
    QTest::keyClick(target, key, modifiers);
}

void typeText(const QString &text)
{
    QWidget *target = focused();
    QVERIFY2(target, "no widget has the focus");
    // Space gets its real key code, for widgets that act on the key; other characters travel as
    // text with an unknown key.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, target, ch == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown,
                            QString(ch), Qt::NoModifier);
}

QString writeRawFile(const QByteArray &path, const QByteArray &bytes)
{
    FILE *f = std::fopen(path.constData(), "wb");
    if (!f)
        return QStringLiteral("cannot create ") + QString::fromLocal8Bit(path);
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), f) == size_t(bytes.size());
    // Closed even after a short write, and checked because buffered bytes may fail only now.
    const bool closed = std::fclose(f) == 0;
    // Set explicitly, since the umask can remove permissions when the file is created.
    if (!written || !closed || ::chmod(path.constData(), 0666) != 0)
        return QStringLiteral("cannot write ") + QString::fromLocal8Bit(path);
    return {};
}

QByteArray readRawFile(const QByteArray &path)
{
    QByteArray bytes;
    if (FILE *f = std::fopen(path.constData(), "rb")) {
        char buffer[4096];
        size_t n = 0;
        // Appending by length keeps zero bytes in the data.
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, qsizetype(n));
        std::fclose(f);
    }
    return bytes;
}

} // namespace zvtest
