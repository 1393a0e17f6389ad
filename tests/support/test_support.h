#pragma once

#include <QApplication>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QEventLoop>
#include <QTest>

#include <exception>
#include <optional>
#include <type_traits>

#include <QCoroTask>

// Fails the current test when a variable of the test harness is missing: a test that needs a
// server that did not start fails, it never skips.
#define ZV_REQUIRE_ENV(var, name)                                                                  \
    const QString var = qEnvironmentVariable(name);                                                \
    if (var.isEmpty())                                                                             \
        QFAIL(qPrintable(QStringLiteral("test harness variable %1 is not set: run the tests "      \
                                        "through scripts/test.sh so the servers are started")      \
                             .arg(QLatin1String(name))));

// The harness's SMB share ("smb") or WebDAV Basic server (anything else) with its login, in
// var; fails the test when a harness variable is missing.
#define ZV_REQUIRE_LOGIN(var, type)                                                                \
    const zvtest::ServerLogin var = zvtest::harnessLogin(type);                                    \
    if (!var.missing.isEmpty())                                                                    \
        QFAIL(qPrintable(QStringLiteral("test harness variable %1 is not set: run the tests "      \
                                        "through scripts/test.sh so the servers are started")      \
                             .arg(var.missing)));

namespace zvtest {

struct ServerLogin {
    QString uri;
    QString user;
    QString password;
    QString missing; // the first harness variable that is not set
};
ServerLogin harnessLogin(const QString &type);

// Gives the test process its own HOME (documents, application data, cache), before Qt reads it.
void prepareProcess();
QString homeDir();

// Collects every console line written while it lives (and still prints them to stderr, so the
// harness can scan the whole run's output for secrets).
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    QString text() const { return lines().join(QLatin1Char('\n')); }
    bool contains(const QString &needle) const { return text().contains(needle); }
    void clear();

private:
    mutable QMutex _mutex;
    QStringList _lines;
};

// Runs a coroutine to completion on a nested event loop and hands back its value, or rethrows
// its failure. (QCoro::waitFor loses failures and never returns when the task throws.)
template <class T>
T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                result = true;
            } else {
                result = co_await std::move(t);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = runner(std::move(task));
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Names in GBK, as old archives and NAS disks carry them (not UTF-8).
struct GbkNames {
    const QByteArray badName = QByteArray::fromHex("bbb5c3fbd7d6"); // 坏名字
    const QByteArray oldFolder = QByteArray::fromHex("bec9b5b5b0b8"); // 旧档案
    const QByteArray story = QByteArray::fromHex("b9cacac2"); // 故事
};

// Writes bytes to a file named by its raw bytes (names that are not UTF-8), readable and
// writable by everyone (the servers read and write as their own users). Empty when done, else
// what failed.
QString writeRawFile(const QByteArray &path, const QByteArray &bytes);
// The bytes of a file named by its raw bytes; empty when it cannot be read.
QByteArray readRawFile(const QByteArray &path);

// The widget that has the keyboard focus.
QWidget *focused();
// A remote key: press and release sent to whatever has the focus (an open pop-up menu first,
// as the window system does).
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Where a key goes now: the open pop-up menu, else the focused widget.
QWidget *keyTarget();
// Types text into the focused widget one character at a time (Chinese included).
void typeText(const QString &text);

} // namespace zvtest

// Runs a helper that may fail a check, and stops the test there when it did.
#define ZV_CHECKED(call)                                                                           \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

#define ZV_TEST_MAIN(TestObject)                                                                   \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        zvtest::prepareProcess();                                                                  \
        QApplication app(argc, argv);                                                              \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
