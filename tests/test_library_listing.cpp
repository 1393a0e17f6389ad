/*
 * Checks how the raw names of one folder become library tiles, and tests the name helpers behind
 * that. listLikeALister sorts the names into folders, files and sync bases and passes them to
 * buildEntries; folderListing flattens the entries with describe and compares them with a table,
 * while recordForm checks their map form. The other tests feed helpers directly from tables. Qt
 * Test calls each _data slot first, then runs the slot of the same name once per row. The tests
 * share no state, so their order is free.
 */
#include "support/test_support.h"

#include "data/services/library_listing.h"

#include <algorithm>

// A folder as a lister sees it: names in listing order, a trailing "/" marks a folder.
static QList<LibraryEntry> listLikeALister(const QStringList &names, const QString &parent,
                                           const QString &keyPrefix, bool local)
{
    // The order of the three checks matters. The folder mark is tested first, so "x.pdf/" is a
    // folder and not a book. Sync files come next, because their extension ".json" has no type
    // group and the last check would drop them. A name that passes none of the checks is left out.
    QList<LibraryEntry> folders;
    QList<LibraryListing::FileItem> files;
    // Sync bases are collected over the whole listing before buildEntries sees them, so a sync
    // file counts wherever it stands in the list.
    QSet<QString> syncBases;
    for (const QString &raw : names) {
        if (raw.endsWith(QLatin1Char('/'))) {
            folders.append(LibraryListing::folderEntry(parent, raw.chopped(1)));
        } else if (LibraryListing::isSyncFileName(raw)) {
            syncBases.insert(LibraryListing::baseNameForMatch(raw));
        } else if (LibraryListing::typeGroup(LibraryListing::extensionOf(raw))) {
            // With parent "/Kids", "Story.pdf" gets the path "/Kids/Story.pdf". A local listing
            // adds the disk path "/disk/Kids/Story.pdf"; a remote one passes a null string, and
            // its entries must then have no fullPath.
            const QString path = LibraryListing::joinLogicalChild(parent, raw);
            files.append({raw, path, local ? QStringLiteral("/disk") + path : QString()});
        }
    }
    return LibraryListing::buildEntries(folders, files, syncBases, keyPrefix, local);
}

// "title|extra|path", "dir" in place of the label for folders, "-" for no label.
static QString describe(const LibraryEntry &e)
{
    // The "-" keeps a missing label apart from an empty one, which would print as nothing between
    // the bars. The extra of a folder is not shown here, so folderListing checks it separately.
    const QString label = e.isDir ? QStringLiteral("dir") : e.extra.value_or(QStringLiteral("-"));
    return e.title + QLatin1Char('|') + label + QLatin1Char('|') + e.path;
}

// Cuts each description at its first bar, so "Story|PDF|/Kids/Story.pdf" gives "story". A title in
// the tables must not contain a bar itself.
static QStringList lowerTitles(const QStringList &described)
{
    QStringList out;
    for (const QString &d : described)
        out << d.section(QLatin1Char('|'), 0, 0).toLower();
    return out;
}

class TestLibraryListing : public QObject {
    Q_OBJECT
private slots:
    void folderListing_data()
    {
        // The column names and types must match the QFETCH calls in folderListing, and the columns
        // must exist before the first row is added.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        // The QStringList parameters let the rows below use plain brace lists, which cannot be
        // streamed into newRow directly.
        const auto row = [](const char *tag, QStringList names, QStringList expected) {
            QTest::newRow(tag) << names << expected;
        };
        row("book, audio and sync are one tile", {"Story.pdf", "Story.mp3", "Story.sync.json"},
            {"Story|PDF + MP3 + Sync|/Kids/Story.pdf"});
        row("sync file listed first still counts", {"Story.sync.json", "Story.mp3", "Story.pdf"},
            {"Story|PDF + MP3 + Sync|/Kids/Story.pdf"});
        row("audio alone", {"Story.mp3"}, {"Story|MP3|/Kids/Story.mp3"});
        row("audio with sync", {"Story.mp3", "Story.sync.json"}, {"Story|MP3 + Sync|/Kids/Story.mp3"});
        row("m4a alone", {"Song.m4a"}, {"Song|M4A|/Kids/Song.m4a"});
        row("m4a with sync", {"Song.m4a", "Song.sync.json"}, {"Song|M4A + Sync|/Kids/Song.m4a"});
        // Label and path follow different rules: the mp3 comes last and replaces M4A in the label,
        // while the path stays with the book.
        row("last audio gives the label, the book the path", {"Story.pdf", "Story.m4a", "Story.mp3"},
            {"Story|PDF + MP3|/Kids/Story.pdf"});
        row("a book displaces an earlier audio as representative", {"Story.m4a", "Story.pdf"},
            {"Story|PDF + M4A|/Kids/Story.pdf"});
        // Here the two parts come from different files: the path is that of the first audio, the
        // label that of the second.
        row("a later audio does not displace the first audio", {"Story.mp3", "Story.m4a"},
            {"Story|M4A|/Kids/Story.mp3"});
        row("two audio files, a book and sync", {"Story.mp3", "Story.m4a", "Story.pdf", "Story.sync.json"},
            {"Story|PDF + M4A + Sync|/Kids/Story.pdf"});
        row("book with sync", {"Story.pdf", "Story.sync.json"}, {"Story|PDF + Sync|/Kids/Story.pdf"});
        // The bases "Story" and "story" differ, so the book gets no "+ Sync", although titles are
        // sorted without regard to case.
        row("sync base is case-sensitive", {"story.pdf", "Story.sync.json"}, {"story|PDF|/Kids/story.pdf"});
        row("upper-case sync extension", {"Story.SYNC.JSON", "Story.pdf"}, {"Story|PDF + Sync|/Kids/Story.pdf"});
        // A video is never merged with a book here, even with the same base. Both tiles have the
        // title "Clip", so their order is left open.
        row("video and book of one base are two tiles", {"Clip.mp4", "Clip.pdf"},
            {"Clip|Video|/Kids/Clip.mp4", "Clip|PDF|/Kids/Clip.pdf"});
        row("video with sync", {"Clip.mkv", "Clip.sync.json"}, {"Clip|Video + Sync|/Kids/Clip.mkv"});
        // Unlike audio, a second video of the same base takes over the path as well, and only one
        // tile remains.
        row("a later video of the same base wins", {"Clip.mp4", "Clip.mkv"}, {"Clip|Video|/Kids/Clip.mkv"});
        // Only the part after the last dot decides: "Story.PDF.bak" counts as ".bak" and is
        // dropped. "Story.PDF" is kept, and its path keeps the upper-case letters.
        row("unknown types are left out, extensions compare lower-cased",
            {"Notes.txt", "cover.jpg", "Story.PDF.bak", "README", "Story.PDF"}, {"Story|PDF|/Kids/Story.PDF"});
        row("upper-case audio extension", {"Song.MP3"}, {"Song|MP3|/Kids/Song.MP3"});
        row("a sync file alone gives nothing", {"Story.sync.json"}, {});
        // Both bases trim to "Story" and merge, but the path keeps the blank because it must still
        // name the real file.
        row("bases are trimmed", {"Story .pdf", " Story.mp3"}, {"Story|PDF + MP3|/Kids/Story .pdf"});
        // "x.pdf/" is a folder, so its title keeps the extension and it stands before the files.
        row("folders first, each group sorted case-insensitively",
            {"zeta.pdf", "b/", "Alpha.mp3", "A/", "x.pdf/"},
            {"A|dir|/Kids/A", "b|dir|/Kids/b", "x.pdf|dir|/Kids/x.pdf", "Alpha|MP3|/Kids/Alpha.mp3",
             "zeta|PDF|/Kids/zeta.pdf"});
        // The underscore (0x5F) lies between the upper-case and lower-case letters. Without
        // lower-casing, "Zoo" (Z is 0x5A) would come before "_x"; a locale-aware sort could give
        // yet another order.
        row("plain code-unit order after lower-casing", {"小猫.pdf", "Zoo.pdf", "apple.pdf", "_x.pdf"},
            {"_x|PDF|/Kids/_x.pdf", "apple|PDF|/Kids/apple.pdf", "Zoo|PDF|/Kids/Zoo.pdf", "小猫|PDF|/Kids/小猫.pdf"});
        // Twelve bases, a to l, give the twelve different labels. For h the audio is listed before
        // the book, and the label still starts with PDF.
        row("every label, spelt exactly",
            {"a.mp4", "b.mkv", "b.sync.json", "c.pdf", "d.pdf", "d.sync.json", "e.pdf", "e.mp3", "f.pdf",
             "f.m4a", "g.pdf", "g.mp3", "g.sync.json", "h.m4a", "h.pdf", "h.sync.json", "i.mp3", "j.m4a",
             "k.mp3", "k.sync.json", "l.m4a", "l.sync.json"},
            {"a|Video|/Kids/a.mp4", "b|Video + Sync|/Kids/b.mkv", "c|PDF|/Kids/c.pdf",
             "d|PDF + Sync|/Kids/d.pdf", "e|PDF + MP3|/Kids/e.pdf", "f|PDF + M4A|/Kids/f.pdf",
             "g|PDF + MP3 + Sync|/Kids/g.pdf", "h|PDF + M4A + Sync|/Kids/h.pdf", "i|MP3|/Kids/i.mp3",
             "j|M4A|/Kids/j.m4a", "k|MP3 + Sync|/Kids/k.mp3", "l|M4A + Sync|/Kids/l.m4a"});
    }

    void folderListing()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        // A remote listing: with the prefix "smb:7:", the key of a file is for example
        // "smb:7:/Kids/Story.pdf".
        const QList<LibraryEntry> entries = listLikeALister(names, QStringLiteral("/Kids"), QStringLiteral("smb:7:"), false);
        QStringList actual;
        for (const LibraryEntry &e : entries) {
            actual << describe(e);
            QVERIFY(!e.coverPath);
            QVERIFY(!e.fullPath);
            if (e.isDir) {
                QVERIFY(!e.bookKey);
                // The "dir" in the description comes from describe; the entry itself must carry no
                // label.
                QVERIFY(!e.extra);
            } else {
                QCOMPARE(e.bookKey.value_or(QString()), QStringLiteral("smb:7:") + e.path);
            }
        }
        // Entries whose lower-cased titles are equal may come in either order.
        QCOMPARE(lowerTitles(actual), lowerTitles(expected));
        // The order of the titles is settled by now. Sorting both lists by their whole text lets
        // the two "Clip" tiles arrive either way round and still compares every label and path.
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(actual, expected);
    }

    // Sets flags that a listing cannot produce, such as audio without an extension, to test the
    // label text on its own.
    void label_data()
    {
        QTest::addColumn<bool>("isVideo");
        QTest::addColumn<bool>("hasPdf");
        QTest::addColumn<bool>("hasAudio");
        QTest::addColumn<QString>("audioExt"); // null: none
        QTest::addColumn<bool>("hasSync");
        QTest::addColumn<QString>("label");
        QTest::newRow("video wins over everything") << true << true << true << "MP3" << false << "Video";
        QTest::newRow("audio without extension") << false << false << true << QString() << false << "AUDIO";
        QTest::newRow("book and audio without extension") << false << true << true << QString() << false << "PDF + AUDIO";
        QTest::newRow("extension upper-cased") << false << true << true << "m4a" << true << "PDF + M4A + Sync";
        QTest::newRow("nothing") << false << false << false << QString() << false << "";
        // A single part stands without a leading " + ".
        QTest::newRow("sync only") << false << false << false << QString() << true << "Sync";
    }

    void label()
    {
        QFETCH(bool, isVideo);
        QFETCH(bool, hasPdf);
        QFETCH(bool, hasAudio);
        QFETCH(QString, audioExt);
        QFETCH(bool, hasSync);
        QFETCH(QString, label);
        LibraryListing::MergedFile m;
        m.isVideo = isVideo;
        m.hasPdf = hasPdf;
        m.hasAudio = hasAudio;
        // Rows with a null extension leave the member at its default, so they test a record on
        // which none was ever set.
        if (!audioExt.isNull())
            m.audioExt = audioExt;
        m.hasSync = hasSync;
        QCOMPARE(m.extra(), label);
    }

    void baseNameForMatch_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::newRow("book keeps case") << "Story.PDF" << "Story";
        // The whole ".sync.json" must go. Cutting at the last dot only would leave "Story.sync",
        // which would never match the base of "Story.pdf".
        QTest::newRow("sync file") << "Story.sync.json" << "Story";
        QTest::newRow("sync file, upper-case extension") << "Story.SYNC.JSON" << "Story";
        QTest::newRow("sync file, surrounding blanks") << "  Story .sync.json" << "Story";
        QTest::newRow("last dot only") << "a.b.mp3" << "a.b";
        QTest::newRow("no dot, trimmed") << " README " << "README";
        // The leading dot counts as the start of the extension, so nothing is left for the base.
        QTest::newRow("dot first") << ".pdf" << "";
        QTest::newRow("chinese with blank") << "小猫 故事.m4a" << "小猫 故事";
    }

    void baseNameForMatch()
    {
        QFETCH(QString, name);
        QFETCH(QString, base);
        QCOMPARE(LibraryListing::baseNameForMatch(name), base);
    }

    void typeGroup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("group"); // null: left out
        QTest::newRow("pdf") << "a.Pdf" << ".pdf" << "book";
        QTest::newRow("mp3") << "a.MP3" << ".mp3" << "audio";
        QTest::newRow("m4a") << "a.m4a" << ".m4a" << "audio";
        QTest::newRow("mp4") << "a.mp4" << ".mp4" << "video";
        QTest::newRow("mkv") << "a.MKV" << ".mkv" << "video";
        QTest::newRow("text") << "a.txt" << ".txt" << QString();
        // The sync suffix has no meaning here: the extension is ".json" and has no group. That is
        // why listLikeALister asks isSyncFileName first.
        QTest::newRow("sync file") << "a.sync.json" << ".json" << QString();
        QTest::newRow("backup of a book") << "a.pdf.bak" << ".bak" << QString();
        QTest::newRow("no extension") << "pdf" << "" << QString();
    }

    void typeGroup()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, group);
        QCOMPARE(LibraryListing::extensionOf(name), extension);
        const auto actual = LibraryListing::typeGroup(LibraryListing::extensionOf(name));
        // A null group in the table stands for an empty optional. This is compared first, so that
        // the value is read only where there is one.
        QCOMPARE(actual.has_value(), !group.isNull());
        if (actual)
            QCOMPARE(*actual, group);
    }

    void joinLogicalChild_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("child");
        QTest::newRow("root") << "/" << "/a";
        QTest::newRow("empty parent is the root") << "" << "/a";
        QTest::newRow("leading slash added") << "Kids" << "/Kids/a";
        QTest::newRow("one trailing slash removed") << "/Kids/" << "/Kids/a";
        // From "/Kids//" one slash is removed and "/a" is added, which gives "/Kids//a"; doubled
        // slashes are not collapsed.
        QTest::newRow("only one trailing slash removed") << "/Kids//" << "/Kids//a";
        QTest::newRow("nested") << "/Animals/Cats" << "/Animals/Cats/a";
    }

    void joinLogicalChild()
    {
        QFETCH(QString, parent);
        QFETCH(QString, child);
        QCOMPARE(LibraryListing::joinLogicalChild(parent, QStringLiteral("a")), child);
    }

    // A name must be a single path component: separators of either kind, the two dot names, an
    // empty name and a NUL are reported.
    void unsafeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unsafe");
        QTest::newRow("plain") << "Story.pdf" << false;
        QTest::newRow("hidden is fine") << ".hidden.pdf" << false;
        QTest::newRow("three dots") << "..." << false;
        // Names are taken literally, with no percent-decoding, so this is not read as "..".
        QTest::newRow("encoded dots stay a name") << "%2e%2e" << false;
        QTest::newRow("dot") << "." << true;
        QTest::newRow("dot dot") << ".." << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("slash") << "a/b.pdf" << true;
        QTest::newRow("backslash") << "..\\b.pdf" << true;
        // Joined from pieces because a plain C string would end at the NUL and the row would only
        // test "a".
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral(".pdf") << true;
    }

    void unsafeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, unsafe);
        QCOMPARE(LibraryListing::isUnsafeName(name), unsafe);
    }

    // The record form the library model reads: which keys exist, which are null.
    void recordForm()
    {
        const QList<LibraryEntry> entries = listLikeALister(
            {QStringLiteral("Cats/"), QStringLiteral("Story.pdf")}, QStringLiteral("/"), QStringLiteral("local:3:"), true);
        QCOMPARE(entries.size(), 2);

        const QVariantMap folder = entries[0].toMap();
        QCOMPARE(folder.value("isDir").toBool(), true);
        QCOMPARE(folder.value("title").toString(), QStringLiteral("Cats"));
        QCOMPARE(folder.value("path").toString(), QStringLiteral("/Cats"));
        // Both checks are needed: value() gives a null variant for a missing key too, so isNull
        // alone would not show that the key exists.
        for (const char *key : {"bookKey", "coverPath", "extra"}) {
            QVERIFY2(folder.contains(key), key);
            QVERIFY2(folder.value(key).isNull(), key);
        }
        QVERIFY(!folder.contains("fullPath"));

        const QVariantMap file = entries[1].toMap();
        QCOMPARE(file.value("isDir").toBool(), false);
        QCOMPARE(file.value("bookKey").toString(), QStringLiteral("local:3:/Story.pdf"));
        QCOMPARE(file.value("extra").toString(), QStringLiteral("PDF"));
        QCOMPARE(file.value("fullPath").toString(), QStringLiteral("/disk/Story.pdf"));
        QVERIFY(file.contains("coverPath") && file.value("coverPath").isNull());
        for (const char *key : {"modified", "mtime", "time"})
            QVERIFY2(!file.contains(key), key);

        // A key that the listing does not set must survive the way through fromMap and back. It is
        // kept in the more member, as the comparison with the extended copy of entries[1] shows.
        QVariantMap withTime = file;
        withTime.insert("mtime", 42);
        const LibraryEntry back = LibraryEntry::fromMap(withTime);
        QCOMPARE(back.toMap(), withTime);
        QCOMPARE(back, [&] { LibraryEntry e = entries[1]; e.more.insert("mtime", 42); return e; }());

        // An error travels as an ordinary record that is not a folder and is marked by the label
        // "error"; its path is the folder passed in.
        const LibraryEntry error = LibraryListing::errorEntry(QStringLiteral("❗ x"), QStringLiteral("/Kids"));
        const QVariantMap errorMap = error.toMap();
        QVERIFY(error.isError());
        QCOMPARE(errorMap.value("extra").toString(), QStringLiteral("error"));
        QCOMPARE(errorMap.value("path").toString(), QStringLiteral("/Kids"));
        QCOMPARE(errorMap.value("isDir").toBool(), false);
        QVERIFY(errorMap.value("bookKey").isNull() && errorMap.value("coverPath").isNull());
        QVERIFY(!errorMap.contains("fullPath"));
    }
};

ZV_TEST_MAIN(TestLibraryListing)
#include "test_library_listing.moc"
