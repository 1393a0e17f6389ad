#pragma once

#include "data/models/source_entity.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

// Tells whoever shows covers that a thumbnail has just been written (its file path), so a
// tile already on screen can show it without a new listing.
class ThumbnailNotifier : public QObject {
    Q_OBJECT
public:
    static ThumbnailNotifier &instance();
signals:
    void written(const QString &thumbPath);
};

// The picture of a book's first page shown on its library tile: one PNG per book in the
// "thumbs" folder of the user's private cache folder, named after the book's source and path.
class ThumbnailHelper {
public:
    // Lowercase hex MD5 of "<source id>::<path>" (the path exactly as listed).
    static QString buildThumbKey(const SourceEntity &source, const QString &path);
    // Where the book's thumbnail is (or would be); the folder is created if missing.
    static QString getBookThumbPath(const SourceEntity &source, const QString &path);
    static QString _ensureThumbDir();
    // Renders page 1 of the local PDF at 400 px wide (at most maxThumbHeight high) into the
    // book's thumbnail, replacing any earlier one. Never fails: every problem ends the attempt
    // with a console line, and a file that failed is not tried again in this session.
    static QCoro::Task<void> ensurePdfThumbnail(QString localPdfPath, QString path, SourceEntity source);

    static constexpr int thumbWidth = 400;
    // A taller first page shows its top part only.
    static constexpr int maxThumbHeight = 3 * thumbWidth;
};
