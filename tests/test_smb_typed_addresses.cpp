#include "support/test_support.h"

#include "data/services/remote_transfer.h"
#include "data/services/smb_client.h"
#include "data/services/source_file_helper.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>

// SMB addresses typed the way a NAS shows its folders: blanks, Chinese letters, "#" and "%"
// in the share's folder names, written literally or escaped. The listing, the download into
// the cache and the upload all take the address apart the same way, against the real Samba.
class TestSmbTypedAddresses : public QObject {
    Q_OBJECT

    const QString _host = qEnvironmentVariable("ZV_TEST_SMB_HOST");
    const QString _share = qEnvironmentVariable("ZV_TEST_SMB_SHARE");
    const QString _user = qEnvironmentVariable("ZV_TEST_SMB_USER");
    const QString _password = qEnvironmentVariable("ZV_TEST_SMB_PASSWORD");
    const QString _dir = qEnvironmentVariable("ZV_TEST_SMB_DIR");
    const QString _fixtures = qEnvironmentVariable("ZV_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/library");
    // "My Books 1a2b3c4d" / "儿童 绘本 #1 100%": made in the served share for this run.
    const QString _top = QStringLiteral("My Books ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString _inner = QStringLiteral("儿童 绘本 #1 100%");
    qint64 _nextId = 4100;

    QString servedFolder() const { return _dir + QLatin1Char('/') + _top + QLatin1Char('/') + _inner; }

    SourceEntity source(const QString &uri)
    {
        SourceEntity s;
        s.id = _nextId++; // a cache folder of its own for every row
        s.type = QStringLiteral("smb");
        s.name = QStringLiteral("NAS");
        s.uri = uri;
        s.username = _user;
        s.password = _password;
        return s;
    }

    static bool copyInto(const QString &from, const QString &to)
    {
        return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), 0666) == 0;
    }

    static QByteArray bytesOf(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        ZV_REQUIRE_ENV(host, "ZV_TEST_SMB_HOST");
        ZV_REQUIRE_ENV(share, "ZV_TEST_SMB_SHARE");
        ZV_REQUIRE_ENV(user, "ZV_TEST_SMB_USER");
        ZV_REQUIRE_ENV(password, "ZV_TEST_SMB_PASSWORD");
        ZV_REQUIRE_ENV(dir, "ZV_TEST_SMB_DIR");
        ZV_REQUIRE_ENV(sourceDir, "ZV_TEST_SOURCE_DIR");
        // Samba serves as its own user: the folders are open to it for the upload.
        QVERIFY(QDir().mkpath(servedFolder()));
        for (const QString &folder : {_dir + QLatin1Char('/') + _top, servedFolder()})
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        for (const QString name : {"Little Cat.pdf", "Little Cat.mp3", "Little Cat.sync.json"})
            QVERIFY2(copyInto(_fixtures + QLatin1Char('/') + name, servedFolder() + QLatin1Char('/') + name),
                     qPrintable(name));
    }

    void cleanupTestCase()
    {
        if (!_dir.isEmpty())
            QDir(_dir + QLatin1Char('/') + _top).removeRecursively();
    }

    void listFetchAndStore_data()
    {
        QTest::addColumn<QString>("folder"); // the source's folder, as typed after "smb://host/share/"
        const QByteArray escapedTop = QUrl::toPercentEncoding(_top);
        const QByteArray escapedInner = QUrl::toPercentEncoding(_inner);
        QTest::newRow("typed literally") << _top + QLatin1Char('/') + _inner;
        QTest::newRow("escaped") << QString::fromLatin1(escapedTop + '/' + escapedInner);
        QTest::newRow("blanks escaped, the rest literal")
            << QString(_top).replace(QLatin1Char(' '), QLatin1String("%20")) + QLatin1Char('/') + _inner;
        QTest::newRow("trailing slash") << _top + QLatin1Char('/') + _inner + QLatin1Char('/');
    }
    void listFetchAndStore()
    {
        QFETCH(QString, folder);
        zvtest::ConsoleCapture console;
        const SourceEntity nas = source(QStringLiteral("smb://%1/%2/%3").arg(_host, _share, folder));

        // The folder lists as the book with its audio and sync file.
        SmbClient client;
        const Listing listing = zvtest::await(client.listDirectory(nas, QStringLiteral("/")));
        QVERIFY2(!listing.failureNotice, qPrintable(listing.failureNotice.value_or(QString())));
        const QList<LibraryEntry> &entries = listing.entries;
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].title, QStringLiteral("Little Cat"));
        QCOMPARE(entries[0].path, QStringLiteral("/Little Cat.pdf"));
        QCOMPARE(entries[0].extra, std::optional<QString>(QStringLiteral("PDF + MP3 + Sync")));
        QVERIFY2(console.lines().filter(QStringLiteral("❌")).isEmpty(), qPrintable(console.text()));

        // The book and a companion come into the source's cache, byte for byte; a missing
        // companion is none, as for the reader.
        const QString book = QStringLiteral("/Little Cat.pdf");
        const std::optional<QString> local =
            zvtest::await(RemoteTransfer::downloadSmbFileToLocal(book, nas, RemoteTransfer::Options::reader(false)));
        QVERIFY(local);
        QCOMPARE(*local, SourceFileHelper::cacheFileFor(nas, book));
        QCOMPARE(bytesOf(*local), bytesOf(servedFolder() + book));
        const std::optional<QString> audio = zvtest::await(RemoteTransfer::downloadSmbFileToLocal(
            QStringLiteral("/Little Cat.mp3"), nas, RemoteTransfer::Options::reader(true)));
        QVERIFY(audio);
        QCOMPARE(bytesOf(*audio), bytesOf(servedFolder() + QStringLiteral("/Little Cat.mp3")));
        QVERIFY(!zvtest::await(RemoteTransfer::downloadSmbFileToLocal(QStringLiteral("/Little Cat.m4a"), nas,
                                                                      RemoteTransfer::Options::reader(true))));

        // A written file goes back into the same folder.
        const QString name = QStringLiteral("Saved %1.sync.json").arg(nas.id);
        const QString written = QDir::temp().filePath(name);
        const QByteArray body = QByteArrayLiteral("{\n  \"pages\": []\n}");
        {
            QFile f(written);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(body);
        }
        const auto removeWritten = qScopeGuard([&] { QFile::remove(written); });
        zvtest::await(RemoteTransfer::uploadSmbFile(written, QLatin1Char('/') + name, nas));
        QCOMPARE(bytesOf(servedFolder() + QLatin1Char('/') + name), body);
        QVERIFY(!console.contains(_password));
    }
};

ZV_TEST_MAIN(TestSmbTypedAddresses)
#include "test_smb_typed_addresses.moc"
