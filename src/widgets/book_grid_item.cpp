/*
 * Paints one tile of the library grid and runs its activation. The tile holds a card inside a
 * FocusScaleWrapper; the card stacks a picture box, a title and an extra label, which let the
 * mouse through so that clicks reach the card. An entry comes in through the constructor or
 * setEntry, and _rebuild passes it to the three views and lays the card out again. Clicks and the
 * wrapper's callback share the tile's one _onActivate, which is copied before it runs because it
 * may delete the tile. Cover files are decoded at paint time and kept in QPixmapCache.
 */
#include "widgets/book_grid_item.h"

#include "core/app_theme.h"
#include "core/app_typography.h"
#include "widgets/focus_scale_wrapper.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QTextLayout>

namespace {

const QColor pictureBoxColor(0xFF111827u);
const QColor folderColor(0xFFFBBF24u);
const QColor bookColor(0xFF93C5FDu);
constexpr int cardRadius = 16;
constexpr int cardPadding = 8;
constexpr int textGap = 6;

// Measures are fractions of the shorter side, so the icon keeps its shape in a box of other
// proportions. With s = 100 it is 100 by 78: the tab's top edge lies 8 below the top and steps
// down to 18, and the body starts at 26. The body is painted last to cover the lower part of the
// darker tab.
void drawFolderIcon(QPainter &p, const QRectF &box)
{
    const qreal s = qMin(box.width(), box.height());
    QRectF r(0, 0, s, s * 0.78);
    r.moveCenter(box.center());
    QPainterPath tab;
    tab.moveTo(r.left(), r.top() + s * 0.08);
    tab.lineTo(r.left() + s * 0.38, r.top() + s * 0.08);
    tab.lineTo(r.left() + s * 0.46, r.top() + s * 0.18);
    tab.lineTo(r.right(), r.top() + s * 0.18);
    tab.lineTo(r.right(), r.bottom());
    tab.lineTo(r.left(), r.bottom());
    tab.closeSubpath();
    QPainterPath body;
    body.addRoundedRect(QRectF(r.left(), r.top() + s * 0.26, r.width(), r.height() - s * 0.26), s * 0.05, s * 0.05);
    p.setPen(Qt::NoPen);
    p.setBrush(folderColor.darker(125));
    p.drawPath(tab);
    p.setBrush(folderColor);
    p.drawPath(body);
}

void drawBookIcon(QPainter &p, const QRectF &box)
{
    const qreal s = qMin(box.width(), box.height());
    QRectF r(0, 0, s * 0.72, s);
    r.moveCenter(box.center());
    QPainterPath cover;
    cover.addRoundedRect(r, s * 0.06, s * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(bookColor);
    p.drawPath(cover);
    // Spine and pages as darker strokes.
    p.setBrush(bookColor.darker(160));
    p.drawRect(QRectF(r.left() + s * 0.1, r.top(), s * 0.05, r.height()));
    p.drawRect(QRectF(r.left() + s * 0.15, r.bottom() - s * 0.12, r.width() - s * 0.21, s * 0.04));
    p.setBrush(bookColor.darker(130));
    p.drawRoundedRect(QRectF(r.left() + s * 0.26, r.top() + s * 0.18, r.width() - s * 0.38, s * 0.14), s * 0.02,
                      s * 0.02);
}

} // namespace

// A text of at most maxLines lines in a typography style, the last line cut with an ellipsis.
class TileText : public QWidget {
public:
    TileText(AppTypography::Style style, int maxLines, QWidget *parent)
        : QWidget(parent), _style(style), _maxLines(maxLines)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Only repaints. The height a new title needs is set by TileCard::relayout, which has to run
    // afterwards.
    void setText(const QString &text)
    {
        _text = text;
        update();
    }
    QString text() const { return _text; }

    TextStyle style() const { return AppTypography::style(_style, AppTypography::screenSizeOf(this)); }

    int lineHeight() const { return QFontMetrics(style().font()).lineSpacing(); }

    // The lines the text takes at a width, at most maxLines.
    QStringList linesFor(int width) const
    {
        QStringList lines;
        if (_text.isEmpty() || width <= 0)
            return lines;
        const QFont font = style().font();
        const QFontMetrics fm(font);
        QTextLayout layout(_text, font);
        QTextOption option;
        // Breaks between words where possible, else inside a word wider than the line, so a long
        // name without spaces still wraps.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The layout's own end of this line is ignored: elidedText gets everything from its
            // start on and can so mark what is left out. With two lines allowed the second holds
            // the whole remainder; with one, the first does.
            if (lines.size() == _maxLines - 1) {
                // Last allowed line: the rest of the text, cut to fit.
                lines << fm.elidedText(_text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
                break;
            }
            lines << _text.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        return lines;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const TextStyle s = style();
        p.setFont(s.font());
        p.setPen(s.resolvedColor());
        const int lh = lineHeight();
        int y = 0;
        // Wraps again at the current width. relayout sized the title from the same function and
        // width, so its lines fit the height.
        for (const QString &line : linesFor(width())) {
            p.drawText(QRect(0, y, width(), lh), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += lh;
        }
    }

private:
    AppTypography::Style _style;
    int _maxLines;
    QString _text;
};

// The dark picture box: a folder icon, the cover image or a book icon.
class TilePicture : public QWidget {
public:
    explicit TilePicture(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    void setPicture(BookGridItem::Picture picture, const QString &coverPath)
    {
        _picture = picture;
        _coverPath = coverPath;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 12, 12);
        p.fillPath(box, pictureBoxColor);
        const QRectF iconBox(QPointF(0, 0), QSizeF(rect().size()) * 0.42);
        QRectF centred = iconBox;
        centred.moveCenter(QRectF(rect()).center());
        if (_picture == BookGridItem::Picture::folderIcon) {
            drawFolderIcon(p, centred);
            return;
        }
        if (_picture == BookGridItem::Picture::cover) {
            // A cover that cannot be read falls through to the book icon below, while
            // BookGridItem::picture() goes on reporting cover.
            const QPixmap image = coverPixmap();
            if (!image.isNull()) {
                // Scaled down to fit when larger, never up; proportions kept; centred.
                QSizeF size = image.size();
                // One side being too large is enough to scale. A 400 by 600 cover in a box of 164
                // by 149 becomes about 99 by 149; one of 100 by 120 keeps its size.
                if (size.width() > width() || size.height() > height())
                    size.scale(QSizeF(rect().size()), Qt::KeepAspectRatio);
                QRectF target(QPointF(0, 0), size);
                target.moveCenter(QRectF(rect()).center());
                p.setClipPath(box);
                p.drawPixmap(target, image, QRectF(image.rect()));
                return;
            }
        }
        drawBookIcon(p, centred);
    }

private:
    // Read only when painted, so tiles outside the visible part of the grid cost no decoding.
    QPixmap coverPixmap() const
    {
        const QFileInfo info(_coverPath);
        // Modification time and size are part of the key, so a thumbnail rewritten under the same
        // path is read anew once either differs.
        const QString key = QStringLiteral("zvCover:%1:%2:%3")
                                .arg(_coverPath)
                                .arg(info.lastModified().toMSecsSinceEpoch())
                                .arg(info.size());
        QPixmap pixmap;
        if (!QPixmapCache::find(key, &pixmap)) {
            pixmap.load(_coverPath);
            if (!pixmap.isNull())
                QPixmapCache::insert(key, pixmap);
        }
        return pixmap;
    }

    BookGridItem::Picture _picture = BookGridItem::Picture::bookIcon;
    QString _coverPath;
};

// The tappable card of a tile: rounded background; a click runs the activation.
class TileCard : public QWidget {
public:
    // Takes a pointer to the tile's handler, not a copy, so a handler set later through
    // setOnActivate takes effect here too. The function pointed to must exist as long as the card
    // can receive clicks.
    explicit TileCard(std::function<void()> *onActivate) : _onActivate(onActivate)
    {
        // Makes Qt repaint on enter and leave, which the lighter fill in paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

    // The BookGridItem constructor sets these before handing the card to the wrapper; relayout
    // uses all three without a null check.
    TilePicture *picture = nullptr;
    TileText *title = nullptr;
    TileText *extra = nullptr;

    // A card of 180 by 240 leaves 164 by 224 inside the padding; the picture gets 224 * 2 / 3 =
    // 149 and the title starts at 8 + 149 + 6 = 163. The title is as tall as its wrapped lines, so
    // this has to run again when the text or the size changes.
    void relayout()
    {
        const QRect inner = rect().adjusted(cardPadding, cardPadding, -cardPadding, -cardPadding);
        const int pictureHeight = inner.height() * 2 / 3;
        picture->setGeometry(inner.left(), inner.top(), inner.width(), pictureHeight);
        int y = inner.top() + pictureHeight + textGap;
        // An empty title still counts as one line, which keeps the extra label from moving up.
        const int titleLines = qMax(1, int(title->linesFor(inner.width()).size()));
        const int titleHeight = titleLines * title->lineHeight();
        title->setGeometry(inner.left(), y, inner.width(), titleHeight);
        y += titleHeight;
        extra->setGeometry(inner.left(), y, inner.width(), extra->lineHeight());
    }

protected:
    void resizeEvent(QResizeEvent *) override { relayout(); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cardRadius, cardRadius);
        QColor fill = AppTheme::darkTheme().cardColor;
        if (underMouse())
            fill = fill.lighter(130);
        p.fillPath(path, fill);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press makes the card receive the release as well; an ignored press would
        // go on to the parent widget.
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            QWidget::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Releasing outside the card cancels the click; an empty handler leaves the event to the
        // base class.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && *_onActivate) {
            const auto action = *_onActivate; // may rebuild the grid and delete this tile
            action();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> *_onActivate;
};

BookGridItem::BookGridItem(const QString &title, const QString &coverPath, const QString &extra, bool isDir,
                           std::function<void()> onActivate, QWidget *focusNode, QWidget *parent)
    : QWidget(parent), _onActivate(std::move(onActivate))
{
    auto *card = new TileCard(&_onActivate);
    card->picture = new TilePicture(card);
    card->picture->setObjectName(QStringLiteral("zvTilePicture"));
    card->title = new TileText(AppTypography::Style::BookTitle, 2, card);
    card->title->setObjectName(QStringLiteral("zvTileTitle"));
    card->extra = new TileText(AppTypography::Style::BookMeta, 1, card);
    card->extra->setObjectName(QStringLiteral("zvTileExtra"));
    _card = card;
    _pictureView = card->picture;
    _titleView = card->title;
    _extraView = card->extra;

    // As with a click, the local copy keeps the function alive if running it destroys the tile and
    // this lambda.
    _wrapper = new FocusScaleWrapper(card, [this] {
        if (_onActivate) {
            const auto action = _onActivate;
            action();
        }
    }, 72, focusNode, 12, this);
    _wrapper->setObjectName(QStringLiteral("zvTileFocus"));
    // Callers focus the tile itself; the wrapper (or the given node) takes it. (No focus policy
    // is set here: Qt passes it on to the proxy.)
    setFocusProxy(_wrapper->focusNode());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    _title = title;
    _coverPath = coverPath;
    _extra = extra;
    _isDir = isDir;
    _rebuild();
}

QWidget *BookGridItem::focusNode() const
{
    return _wrapper->focusNode();
}

// Leaves the activation handler alone, so a handler tied to the old entry has to be replaced
// through setOnActivate.
void BookGridItem::setEntry(const QString &title, const QString &coverPath, const QString &extra, bool isDir)
{
    _title = title;
    _coverPath = coverPath;
    _extra = extra;
    _isDir = isDir;
    _rebuild();
}

void BookGridItem::setOnActivate(std::function<void()> onActivate)
{
    _onActivate = std::move(onActivate);
}

bool BookGridItem::showsExtraLabel() const
{
    return !_isDir && !_extra.isEmpty();
}

BookGridItem::Picture BookGridItem::_buildIconOrCover() const
{
    if (_isDir)
        return Picture::folderIcon;
    // Checked at every rebuild: a thumbnail deleted since the listing falls back to the icon.
    if (!_coverPath.isEmpty() && QFileInfo(_coverPath).isFile())
        return Picture::cover;
    return Picture::bookIcon;
}

// Needs the views and the wrapper, so the constructor calls it last. relayout ends it because a
// new title may wrap to a different number of lines.
void BookGridItem::_rebuild()
{
    _picture = _buildIconOrCover();
    _pictureView->setPicture(_picture, _picture == Picture::cover ? _coverPath : QString());
    _titleView->setText(_title);
    _extraView->setText(showsExtraLabel() ? _extra : QString());
    _extraView->setVisible(showsExtraLabel());
    _wrapper->setToolTip(_title);
    static_cast<TileCard *>(_card)->relayout();
}

// With the ratio of 0.75, a width of 180 gives a height of 240.
int BookGridItem::heightForWidth(int width) const
{
    return qRound(width / aspectRatio);
}

QSize BookGridItem::sizeHint() const
{
    return {180, heightForWidth(180)};
}

void BookGridItem::resizeEvent(QResizeEvent *event)
{
    _wrapper->setGeometry(rect());
    QWidget::resizeEvent(event);
}
