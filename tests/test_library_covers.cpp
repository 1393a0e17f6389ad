// Covers appear on the library's tiles without the books being opened: made in the background
// from the files on this machine, for the tiles near the view, and not while another screen is
// in front.
#include "support/home_window.h"
#include "support/test_books.h"
#include "support/test_support.h"

#include "data/services/thumbnail_helper.h"
#include "widgets/book_grid_item.h"
#include "widgets/book_grid_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

class TestLibraryCovers : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Tiles bound now, by title.
    static QHash<QString, BookGridItem *> tiles(zvtest::HomeWindow &window)
    {
        QHash<QString, BookGridItem *> byTitle;
        for (BookGridItem *tile : window.home()->grid()->boundTiles())
            byTitle.insert(tile->title(), tile);
        return byTitle;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void coversWithoutOpening()
    {
        const QString folder = _dir.filePath(QStringLiteral("shelf"));
        QVERIFY(QDir().mkpath(folder));
        zvtest::ScannedBookOptions scan;
        scan.pixels = QSize(620, 877);
        scan.distinctImages = 1;
        QCOMPARE(zvtest::writeScannedBook(folder + QStringLiteral("/Scanned.pdf"), 2, scan), QString());
        zvtest::writePictureBook(folder + QStringLiteral("/Drawn.pdf"), 2);
        // Not a PDF inside: the tile keeps its book icon, nothing breaks.
        QFile broken(folder + QStringLiteral("/Broken.pdf"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("this is no PDF");
        broken.close();

        // Hidden behind another screen: no cover is made yet.
        zvtest::HomeWindow window(QSize(1280, 720));
        QVERIFY(window.exposed());
        QWidget front;
        window.stack().addWidget(&front);
        window.stack().setCurrentWidget(&front);
        QVERIFY(window.showFolder(folder));
        QTest::qWait(300);
        const auto coverOf = [&](const QString &title) {
            BookGridItem *tile = tiles(window).value(title);
            return tile ? tile->coverPath() : QString();
        };
        QVERIFY(!coverOf(QStringLiteral("Scanned")).isEmpty());
        QVERIFY(!QFileInfo::exists(coverOf(QStringLiteral("Scanned"))));

        // In front: the covers come, and the tiles show them.
        window.stack().setCurrentWidget(window.home());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(coverOf(QStringLiteral("Scanned"))), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(coverOf(QStringLiteral("Drawn"))), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(tiles(window).value(QStringLiteral("Scanned"))->picture(), BookGridItem::Picture::cover,
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(tiles(window).value(QStringLiteral("Drawn"))->picture(), BookGridItem::Picture::cover,
                                  10000);
        const QImage cover(coverOf(QStringLiteral("Scanned")));
        QCOMPARE(cover.width(), ThumbnailHelper::thumbWidth);
        QTest::qWait(500);
        QCOMPARE(tiles(window).value(QStringLiteral("Broken"))->picture(), BookGridItem::Picture::bookIcon);
        QVERIFY(!QFileInfo::exists(coverOf(QStringLiteral("Broken"))));
        window.stack().removeWidget(&front);
    }
};

ZV_TEST_MAIN(TestLibraryCovers)
#include "test_library_covers.moc"
