#include "support/test_support.h"

#include "utils/app_error.h"
#include "utils/diagnostics.h"

class TestDiagnostics : public QObject {
    Q_OBJECT
private slots:
    void scrubsCredentials_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("url user and password") << "GET http://bob:s3cret@nas:8080/dav/x.pdf failed"
                                               << "GET http://nas:8080/dav/x.pdf failed";
        QTest::newRow("url user only") << "smb://HOME;bob@nas/Books" << "smb://nas/Books";
        QTest::newRow("no user info") << "https://nas/dav/" << "https://nas/dav/";
        QTest::newRow("basic header") << "Authorization: Basic Ym9iOnMzY3JldA==" << "Authorization: Basic <redacted>";
        QTest::newRow("header map") << "{\"Authorization\": \"Digest username=bob\"}" << "{\"Authorization\": \"Digest <redacted>\"}";
        QTest::newRow("mail address stays") << "联系 bob@example.org" << "联系 bob@example.org";
    }
    void scrubsCredentials()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Diagnostics::scrub(text), expected);
    }

    void redactsUrls()
    {
        QCOMPARE(Diagnostics::redactUrl(QStringLiteral("http://u:p@h/a%20b.pdf")), QStringLiteral("http://h/a b.pdf"));
        QCOMPARE(Diagnostics::redactUrl(QUrl(QStringLiteral("smb://u@h/Books/"))), QStringLiteral("smb://h/Books/"));
    }

    void oneLinePerEventAndTraceAfterALineBreak()
    {
        zvtest::ConsoleCapture console;
        Diagnostics::log(QStringLiteral("SMB: "), QStringLiteral("found sync file,\nname=a"));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("SMB: found sync file, name=a")});
        console.clear();
        try {
            throw AppError(ErrorKind::smb, QStringLiteral("认证失败"));
        } catch (const std::exception &e) {
            Diagnostics::logError(QStringLiteral("SMB: "), QStringLiteral("❌ SMB 未知异常: ") + describeError(e), e);
        }
        const QStringList parts = console.lines().first().split(QLatin1Char('\n'));
        QVERIFY(parts.size() > 1);
        QCOMPARE(parts.first(), QStringLiteral("SMB: ❌ SMB 未知异常: SmbException: 认证失败"));
        QVERIFY(parts.at(1).startsWith(QStringLiteral("#0 ")));
    }
};

ZV_TEST_MAIN(TestDiagnostics)
#include "test_diagnostics.moc"
