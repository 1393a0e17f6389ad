/*
 * Checks the live servers and the system keyring that other tests build on, one short conversation
 * with each. Addresses and logins come from environment variables through ZV_REQUIRE_ENV, and
 * zvtest::await runs each coroutine to its end inside the test. The Samba and Apache tests need a
 * folder that already holds the fixture books, while the keyring test writes its own entry and
 * removes it. Refused logins are tested beside accepted ones, so a server that lets everybody in
 * fails here too.
 */
#include "support/test_support.h"

#include "platform/credential_store.h"
#include "platform/smb_session.h"

#include <QAuthenticator>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

// The real servers of the test run answer: each later test depends on them.
class TestHarnessServices : public QObject {
    Q_OBJECT

    // A PROPFIND of the folder, answering one challenge with the login.
    QCoro::Task<int> propfindStatus(QString url, QString user, QString password)
    {
        // A fresh manager for each call, because a manager remembers logins: a shared one could
        // answer the trimmed password's request with the good password of the call before.
        QNetworkAccessManager nam;
        connect(&nam, &QNetworkAccessManager::authenticationRequired, this,
                [user, password](QNetworkReply *reply, QAuthenticator *auth) {
                    // The signal comes again when the server refuses the login. Leaving the
                    // authenticator untouched then lets the request finish with its 401 instead of
                    // offering the same password again.
                    if (reply->property("answered").toBool())
                        return;
                    reply->setProperty("answered", true);
                    auth->setUser(user);
                    auth->setPassword(password);
                });
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Depth", "1");
        // Ten seconds without progress abort the request. With no response there is no status, so
        // the result is 0 and the caller's comparison fails instead of hanging.
        request.setTransferTimeout(10000);
        // Declared after the manager and so deleted before it, which keeps the manager from
        // deleting its child reply first.
        std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, "PROPFIND"));
        co_await qCoro(reply.get()).waitForFinished();
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private slots:
    void sambaListsTheFixtureShareWithALogin()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(user, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
        SmbSession session(host, SmbCredentials{QString(), user, password});
        const QList<SmbDirEntry> entries = zvtest::await(session.listDirectory(QLatin1Char('/') + share + QLatin1Char('/')));
        QStringList names;
        for (const auto &e : entries)
            names << e.name;
        QVERIFY2(names.contains(QStringLiteral("Little Cat.pdf")), qPrintable(names.join(QLatin1Char(','))));
        // A name with Chinese characters and a blank shows that names arrive as proper Unicode.
        QVERIFY(names.contains(QStringLiteral("小猫 故事.pdf")));
        // A wrong password is refused, not turned into an anonymous login.
        SmbSession wrong(host, SmbCredentials{QString(), user, password + QStringLiteral("x")});
        QVERIFY_THROWS_EXCEPTION(SmbError, zvtest::await(wrong.listDirectory(QLatin1Char('/') + share + QLatin1Char('/'))));
    }

    void apacheAnswersAnAuthenticatedPropfind_data()
    {
        // The rows carry the name of a variable, and the test looks the address up itself.
        QTest::addColumn<QString>("urlVariable");
        QTest::newRow("Basic") << "ZV_TEST_DAV_BASIC_URL";
        QTest::newRow("Digest") << "ZV_TEST_DAV_DIGEST_URL";
    }
    void apacheAnswersAnAuthenticatedPropfind()
    {
        QFETCH(QString, urlVariable);
        ZV_REQUIRE_ENV(url, urlVariable.toLatin1().constData());
        ZV_REQUIRE_ENV(user, "ZV_TEST_DAV_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_DAV_PASSWORD");
        QNetworkAccessManager nam;
        connect(&nam, &QNetworkAccessManager::authenticationRequired, this,
                [&](QNetworkReply *, QAuthenticator *auth) {
                    auth->setUser(user);
                    auth->setPassword(password);
                });
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Depth", "1");
        request.setTransferTimeout(10000);
        // The coroutine reaches its captures through this lambda object, so it needs a name that
        // lives until await has returned.
        auto fetch = [&]() -> QCoro::Task<QPair<int, QByteArray>> {
            std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, "PROPFIND"));
            co_await qCoro(reply.get()).waitForFinished();
            co_return qMakePair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
        };
        const auto [status, body] = zvtest::await(fetch());
        // 207 is Multi-Status, WebDAV's answer with one part per resource.
        QCOMPARE(status, 207);
        // The body names its resources as encoded URLs, hence %20 for the blank.
        QVERIFY(body.contains("Little%20Cat.pdf"));
    }

    // The second accounts' passwords begin and end with blanks, and the servers hold them
    // exactly: the trimmed password is refused. (Tests of passwords typed with blanks rely on it.)
    void spacedAccountsNeedTheirBlanks_data()
    {
        QTest::addColumn<QString>("server");
        // "smb" is a marker for the other branch, not the name of a variable.
        QTest::newRow("Samba") << "smb";
        QTest::newRow("Apache Basic") << "ZV_TEST_DAV_BASIC_URL";
        QTest::newRow("Apache Digest") << "ZV_TEST_DAV_DIGEST_URL";
    }
    void spacedAccountsNeedTheirBlanks()
    {
        QFETCH(QString, server);
        const bool smb = server == QLatin1String("smb");
        ZV_REQUIRE_ENV(user, smb ? "ZV_TEST_SMB_SPACED_USER" : "ZV_TEST_DAV_SPACED_USER");
        ZV_REQUIRE_ENV(password, smb ? "ZV_TEST_SMB_SPACED_PASSWORD" : "ZV_TEST_DAV_SPACED_PASSWORD");
        // Had the environment lost the blanks, the trimmed password would equal the full one and
        // the refusals below would prove nothing.
        QVERIFY(password.startsWith(QLatin1Char(' ')) && password.endsWith(QLatin1Char(' ')));
        QVERIFY(password.trimmed().size() >= 16);
        if (smb) {
            ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
            ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
            const QString root = QLatin1Char('/') + share + QLatin1Char('/');
            SmbSession session(host, SmbCredentials{QString(), user, password});
            QVERIFY(!zvtest::await(session.listDirectory(root)).isEmpty());
            SmbSession trimmed(host, SmbCredentials{QString(), user, password.trimmed()});
            QVERIFY_THROWS_EXCEPTION(SmbError, zvtest::await(trimmed.listDirectory(root)));
        } else {
            ZV_REQUIRE_ENV(url, server.toLatin1().constData());
            QCOMPARE(zvtest::await(propfindStatus(url, user, password)), 207);
            // propfindStatus answers one challenge only, so the second 401 is what comes back.
            QCOMPARE(zvtest::await(propfindStatus(url, user, password.trimmed())), 401);
        }
    }

    void keyringWritesReadsAndDeletes()
    {
        ZV_REQUIRE_ENV(keyring, "ZV_TEST_KEYRING");
        KeychainCredentialStore store(QStringLiteral("Pelloro Zorvia harness"));
        // The process id keeps two runs at the same time from touching each other's entry.
        const QString key = QStringLiteral("probe-%1").arg(QCoreApplication::applicationPid());
        zvtest::await(store.write(key, QStringLiteral("值 value")));
        QCOMPARE(zvtest::await(store.read(key)), std::optional<QString>(QStringLiteral("值 value")));
        zvtest::await(store.remove(key));
        // A missing entry reads as an empty optional, not as an error.
        QVERIFY(!zvtest::await(store.read(key)));
        zvtest::await(store.remove(key)); // removing what is gone is fine
    }
};

ZV_TEST_MAIN(TestHarnessServices)
#include "test_harness_services.moc"
