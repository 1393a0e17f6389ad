#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class FocusScaleWrapper;

// The tile of the library grid: a picture area (cover, book or folder icon) over the title and,
// for files, the extra label; wrapped in a FocusScaleWrapper so it grows and glows when focused.
class BookGridItem : public QWidget {
    Q_OBJECT
public:
    // Width to height of a tile.
    static constexpr qreal aspectRatio = 0.75;

    enum class Picture { folderIcon, bookIcon, cover };

    // coverPath and extra may be empty (absent). focusNode: see FocusScaleWrapper.
    BookGridItem(const QString &title, const QString &coverPath, const QString &extra, bool isDir,
                 std::function<void()> onActivate, QWidget *focusNode = nullptr, QWidget *parent = nullptr);

    // Shows another entry in the same tile. The focus node and the focus stay: a grid position
    // keeps its node when the listing changes.
    void setEntry(const QString &title, const QString &coverPath, const QString &extra, bool isDir);
    void setOnActivate(std::function<void()> onActivate);
    // Looks at the cover file again (a thumbnail written since the tile was built).
    void refreshCover() { _rebuild(); }

    FocusScaleWrapper *wrapper() const { return _wrapper; }
    QWidget *focusNode() const;

    QString title() const { return _title; }
    QString coverPath() const { return _coverPath; }
    QString extra() const { return _extra; }
    bool isDir() const { return _isDir; }
    // What the picture area shows since the last rebuild.
    Picture picture() const { return _picture; }
    bool showsExtraLabel() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();
    Picture _buildIconOrCover() const;

    QString _title;
    QString _coverPath;
    QString _extra;
    bool _isDir = false;
    Picture _picture = Picture::bookIcon;
    std::function<void()> _onActivate;
    FocusScaleWrapper *_wrapper = nullptr;
    QWidget *_card = nullptr;
    class TilePicture *_pictureView = nullptr;
    class TileText *_titleView = nullptr;
    class TileText *_extraView = nullptr;
};
