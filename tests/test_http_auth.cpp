// A source's sign-in at its HTTP server on its own: what a challenge teaches it, the answer each
// request then carries in advance, and where that answer may go.

#include "support/test_support.h"

#include "platform/http_auth.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

// The address the sign-ins belong to. Its scheme, host and port 8080 decide which requests may
// carry an answer.
const QUrl server(QStringLiteral("http://nas:8080/dav/"));

// Digest joins hashes as lower-case hex text, not as raw bytes, so the hex form is what goes into
// the next hash.
QByteArray md5(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// The parameters of a Digest answer.
QHash<QByteArray, QByteArray> digestParams(const QByteArray &answer)
{
    // An answer has the shape of a challenge, a scheme followed by key=value pairs, so the parser
    // under test can read it and strip the quotes. parsesChallenges checks that parser on its own.
    QHash<QByteArray, QByteArray> params;
    for (const HttpAuth::Challenge &c : HttpAuth::parseChallenges({answer}))
        for (const auto &[key, value] : c.params)
            params.insert(key, value);
    return params;
}

} // namespace

class TestHttpAuth : public QObject {
    Q_OBJECT
private slots:
    void parsesChallenges()
    {
        // Two header values hold three challenges. The first value mixes commas inside quotes,
        // commas between parameters and a comma between challenges, and only the last kind may
        // start a new one.
        const QList<HttpAuth::Challenge> got = HttpAuth::parseChallenges(
            {QByteArrayLiteral("Basic realm=\"a, b\", Digest realm=\"zorvia\", nonce=\"n1=\", qop=\"auth,auth-int\", "
                               "algorithm=MD5, stale=TRUE"),
             QByteArrayLiteral("Negotiate")});
        QCOMPARE(got.size(), 3);
        // Scheme names come out in lower case, while values such as TRUE keep their spelling.
        QCOMPARE(got[0].scheme, QByteArray("basic"));
        QCOMPARE(got[0].param("realm"), QByteArray("a, b"));
        QCOMPARE(got[1].scheme, QByteArray("digest"));
        // Only the first "=" separates key and value; the one at the end belongs to the nonce.
        QCOMPARE(got[1].param("nonce"), QByteArray("n1="));
        QCOMPARE(got[1].param("qop"), QByteArray("auth,auth-int"));
        QCOMPARE(got[1].param("stale"), QByteArray("TRUE"));
        // A scheme without parameters still counts as a challenge.
        QCOMPARE(got[2].scheme, QByteArray("negotiate"));
    }

    // Basic: nothing before the first challenge, then the same answer in advance on every
    // request to the server, and never to another one.
    void basicAnswersInAdvance_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("user and password") << "reader" << "secret" << QByteArray("Basic ") + QByteArray("reader:secret").toBase64();
        QTest::newRow("no password: the user and a colon") << "reader" << "" << QByteArray("Basic ") + QByteArray("reader:").toBase64();
        // The user and password are encoded as UTF-8 before Base64.
        QTest::newRow("chinese user") << "读者" << "p w" << QByteArray("Basic ") + QStringLiteral("读者:p w").toUtf8().toBase64();
    }
    void basicAnswersInAdvance()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, answer);
        HttpAuth auth(server, user, password);
        const QUrl file(QStringLiteral("http://nas:8080/dav/a.pdf"));
        QCOMPARE(auth.authorizationFor("GET", file), std::nullopt);
        // The last argument says whether the refused request already carried an answer. With
        // false, a true result means the request is worth sending again.
        QVERIFY(auth.takeChallenge({QByteArrayLiteral("Basic realm=\"zorvia\"")}, false));
        QCOMPARE(auth.scheme(), HttpAuth::Scheme::basic);
        for (const QByteArray &method : {QByteArray("GET"), QByteArray("HEAD"), QByteArray("PROPFIND")})
            QCOMPARE(auth.authorizationFor(method, file), std::optional<QByteArray>(answer));
        // Another host, scheme or port never gets it.
        for (const char *other : {"http://other:8080/dav/a.pdf", "https://nas:8080/dav/a.pdf", "http://nas/dav/a.pdf"})
            QCOMPARE(auth.authorizationFor("GET", QUrl(QString::fromLatin1(other))), std::nullopt);
        // The answer refused: the same request is not tried again.
        QVERIFY(!auth.takeChallenge({QByteArrayLiteral("Basic realm=\"zorvia\"")}, true));
    }

    void nothingToSignInWith()
    {
        // A password without a user is no login, so the challenge is turned down and no answer is
        // made.
        HttpAuth auth(server, QString(), QStringLiteral("secret"));
        QVERIFY(!auth.hasCredentials());
        QVERIFY(!auth.takeChallenge({QByteArrayLiteral("Basic realm=\"zorvia\"")}, false));
        QCOMPARE(auth.authorizationFor("GET", server), std::nullopt);
    }

    // Digest: the server's nonce, a counted nc, a fresh cnonce, and the response of RFC 7616
    // over the request target as it goes on the wire.
    void digestAnswersWithACountedNonce()
    {
        HttpAuth auth(server, QStringLiteral("Mufasa"), QStringLiteral("Circle Of Life"));
        // Basic comes first here, so the choice of Digest below cannot come from the order of the
        // headers.
        QVERIFY(auth.takeChallenge({QByteArrayLiteral("Basic realm=\"x\""),
                                    QByteArrayLiteral("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                                      "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                                      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")},
                                   false));
        QCOMPARE(auth.scheme(), HttpAuth::Scheme::digest); // preferred over Basic
        const QUrl url(QStringLiteral("http://nas:8080/dav/小猫 故事.pdf?x=1"));
        QSet<QByteArray> cnonces;
        for (int i = 1; i <= 3; ++i) {
            // Asking for an answer is what counts: each call uses up one nc, so an answer belongs
            // to one request.
            const std::optional<QByteArray> answer = auth.authorizationFor("GET", url);
            QVERIFY(answer && answer->startsWith("Digest "));
            const auto p = digestParams(*answer);
            QCOMPARE(p.value("username"), QByteArray("Mufasa"));
            QCOMPARE(p.value("realm"), QByteArray("testrealm@host.com"));
            QCOMPARE(p.value("nonce"), QByteArray("dcd98b7102dd2f0e8b11d0f600bfb0c093"));
            QCOMPARE(p.value("opaque"), QByteArray("5ccc069c403ebaf9f0171e9517f40e41"));
            // Path and query without scheme or host, percent-encoded from UTF-8: 小 becomes
            // %E5%B0%8F and the blank %20. The hash covers this exact text, so the uri must match
            // the request line byte for byte.
            QCOMPARE(p.value("uri"), QByteArray("/dav/%E5%B0%8F%E7%8C%AB%20%E6%95%85%E4%BA%8B.pdf?x=1"));
            // The server offers auth and auth-int. The answer picks auth, which leaves the request
            // body out of the hash.
            QCOMPARE(p.value("qop"), QByteArray("auth"));
            // nc is eight hexadecimal digits: the second call gives 00000002, and a tenth would
            // give 0000000a.
            QCOMPARE(p.value("nc"), QByteArray::number(i, 16).rightJustified(8, '0'));
            const QByteArray ha1 = md5("Mufasa:testrealm@host.com:Circle Of Life");
            // The method is part of the hash, so an answer made for GET does not fit a PROPFIND.
            const QByteArray ha2 = md5("GET:" + p.value("uri"));
            // The cnonce is not known beforehand, so the expected response is computed from the
            // values the answer itself carries.
            QCOMPARE(p.value("response"),
                     md5(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' + p.value("cnonce") + ":auth:" + ha2));
            cnonces.insert(p.value("cnonce"));
        }
        // Three answers, three different cnonces; a repeated one would leave the set smaller.
        QCOMPARE(cnonces.size(), 3);

        // Refused without a stale nonce: no second try. A stale nonce: its successor, counted anew.
        QVERIFY(!auth.takeChallenge({QByteArrayLiteral("Digest realm=\"testrealm@host.com\", nonce=\"other\", qop=\"auth\"")},
                                    true));
        // stale=true says that only the nonce was too old, not that the login was wrong. That is
        // why a retry is allowed although the refused request carried an answer.
        QVERIFY(auth.takeChallenge({QByteArrayLiteral("Digest realm=\"testrealm@host.com\", nonce=\"fresh\", qop=\"auth\", "
                                                      "stale=true")},
                                   true));
        // The new nonce starts its own count: three answers were made with the old one, yet this
        // is 00000001 and not 00000004.
        const auto p = digestParams(*auth.authorizationFor("PROPFIND", url));
        QCOMPARE(p.value("nonce"), QByteArray("fresh"));
        QCOMPARE(p.value("nc"), QByteArray("00000001"));
    }

    void digestWithoutQopAndUnknownAlgorithms()
    {
        // A challenge without qop asks for the older form of the answer.
        HttpAuth plain(server, QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(plain.takeChallenge({QByteArrayLiteral("Digest realm=\"r\", nonce=\"n\"")}, false));
        const auto p = digestParams(*plain.authorizationFor("GET", server));
        QVERIFY(!p.contains("qop") && !p.contains("nc"));
        QCOMPARE(p.value("uri"), QByteArray("/dav/"));
        // Without qop the response is the hash of HA1, nonce and HA2 alone, here from "u:r:p", "n"
        // and "GET:/dav/", with no count or cnonce between them.
        QCOMPARE(p.value("response"), md5(md5("u:r:p") + ":n:" + md5("GET:/dav/")));

        // An algorithm we do not speak leaves Basic, when the server offers it too.
        HttpAuth odd(server, QStringLiteral("u"), QStringLiteral("p"));
        // The Digest challenge is passed over as a whole, so the preference for Digest holds only
        // where its algorithm is known.
        QVERIFY(odd.takeChallenge({QByteArrayLiteral("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256"),
                                   QByteArrayLiteral("Basic realm=\"r\"")},
                                  false));
        QCOMPARE(odd.scheme(), HttpAuth::Scheme::basic);
        HttpAuth none(server, QStringLiteral("u"), QStringLiteral("p"));
        // With nothing else on offer the result is false even for a first challenge: no answer
        // could be made, so sending the request again is pointless.
        QVERIFY(!none.takeChallenge({QByteArrayLiteral("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256")}, false));
    }
};

ZV_TEST_MAIN(TestHttpAuth)
#include "test_http_auth.moc"
