// The reader's views: the loading view's progress lines, the open book's page views with
// their render cache, and the overlays (back arrow, page indicator, menu, audio bar).

#include "pages/reader/reader_page.h"

#include "core/app_symbols.h"
#include "core/app_typography.h"
#include "data/services/rendered_page_store.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/seek_slider.h"
#include "utils/diagnostics.h"
#include "widgets/paging_view.h"
#include "widgets/screen_menu.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

const QString kOpeningTitle = QStringLiteral("正在打开书籍…");

// Slots of painted images: which view, which item, which side of a spread.
quint64 slotKey(int view, int item, int side)
{
    // The view sits above bit 40, the item in bits 8 to 39 and the side in the low 8 bits. Item 5
    // of view 2, left side, gives (2 << 40) + (5 << 8) + 1. The cast to quint32 keeps a negative
    // item from spilling into the view's bits.
    return (quint64(view) << 40) | (quint64(quint32(item)) << 8) | quint64(side);
}

int slotView(quint64 key)
{
    return int(key >> 40);
}

int slotItem(quint64 key)
{
    return int(quint32((key >> 8) & 0xffffffffu));
}

void applyStyle(QLabel *label, AppTypography::Style style)
{
    AppTypography::bind(label, style);
}

// The rectangle of an image drawn at one image pixel per logical pixel, shrunk (never
// enlarged) to fit the space, aligned within it.
QRect placedRect(QSize image, const QRect &space, Qt::Alignment alignment)
{
    // A 1000x1400 image in an 800x700 space shrinks to 500x700. Centred it starts 150 from the
    // left edge, right-aligned 300. Height is always centred.
    QSize size = image;
    if (size.width() > space.width() || size.height() > space.height())
        size = size.scaled(space.size(), Qt::KeepAspectRatio);
    // A very narrow space can scale a side down to 0; one pixel is kept so the later scaling has a
    // valid size.
    size = size.expandedTo(QSize(1, 1));
    int x = space.x() + (space.width() - size.width()) / 2;
    // QRect::right() is x + width - 1, hence the + 1 to reach the true edge. Qt::AlignCenter
    // carries neither the left nor the right flag and keeps the centred x.
    if (alignment & Qt::AlignRight)
        x = space.right() + 1 - size.width();
    else if (alignment & Qt::AlignLeft)
        x = space.x();
    const int y = space.y() + (space.height() - size.height()) / 2;
    return QRect(QPoint(x, y), size);
}

// White play / pause symbols that read well on the dark bar.
QIcon playPauseIcon(bool pause)
{
    const auto draw = [](bool bars) {
        QPixmap pm(48, 48);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        if (bars) {
            p.drawRoundedRect(QRectF(12, 9, 9, 30), 2, 2);
            p.drawRoundedRect(QRectF(27, 9, 9, 30), 2, 2);
        } else {
            const QPointF triangle[3] = {QPointF(14, 9), QPointF(40, 24), QPointF(14, 39)};
            p.drawPolygon(triangle, 3);
        }
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        return QIcon(pm);
    };
    // Drawn once, on the first call, because _updateAudioRow asks for an icon at every position
    // report. Index 0 is the play triangle, 1 the two pause bars.
    static const QIcon icons[2] = {draw(false), draw(true)};
    return icons[pause ? 1 : 0];
}

} // namespace

bool ReaderPage::isWide() const
{
    // A square window counts as upright and gets single pages.
    return width() > height();
}

double ReaderPage::_devicePixelRatio() const
{
    return devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
}

// Builds the open book's widgets and connects them; _rebuild later decides what is visible.
// _session and _views must exist by now. The render cache comes first because the item painters
// below draw through it.
void ReaderPage::_buildOpenView()
{
    _renderCache = new PageRenderCache(this);
    _renderCache->setPageStore(RenderedPageStore::shared());
    _renderCache->setCurrentPageProvider([this] { return _currentPage; });
    // The page number is ignored: both views are asked to repaint, and for the hidden one update()
    // does nothing. This repaint is what brings in a picture that was missing when
    // _paintCachedPageImage asked for it.
    connect(_renderCache, &PageRenderCache::pageRendered, this, [this](int) {
        _singleView->update();
        _spreadView->update();
    });

    _bookView = new QWidget(_views);
    _bookView->setObjectName(QStringLiteral("zvReaderBook"));
    _bookView->setFocusPolicy(Qt::StrongFocus);
    // Keys and resizes of the book view are handled in eventFilter. The page views and buttons
    // take no focus, so the keys keep arriving here.
    _bookView->installEventFilter(this);

    _singleView = new PagingView(_bookView);
    _singleView->setObjectName(QStringLiteral("zvReaderSingleView"));
    _spreadView = new PagingView(_bookView);
    _spreadView->setObjectName(QStringLiteral("zvReaderSpreadView"));
    for (PagingView *view : {_singleView, _spreadView}) {
        view->setFocusPolicy(Qt::NoFocus);
        view->hide();
        connect(view, &PagingView::tapDown, this, &ReaderPage::_handleTapDownOnPageArea);
        connect(view, &PagingView::verticalScroll, this, &ReaderPage::_handleWheel);
    }
    connect(_singleView, &PagingView::currentItemChanged, this, &ReaderPage::_onSingleViewItem);
    connect(_spreadView, &PagingView::currentItemChanged, this, &ReaderPage::_onSpreadViewItem);

    _singleView->setItemPainter([this](QPainter &painter, int index, const QRect &rect) {
        // Items count from 0 and pages from 1. The render box is the reader's size in device
        // pixels, while rect is where the item currently lies, which changes during a move.
        const double r = _devicePixelRatio();
        _paintCachedPageImage(painter, index + 1, height() * r, width() * r, rect, Qt::AlignCenter,
                              slotKey(1, index, 0));
    });
    _spreadView->setItemPainter([this](QPainter &painter, int index, const QRect &rect) {
        // _spreads can be cleared before the view is given its new count, so an index it still
        // knows may no longer exist.
        if (index < 0 || index >= _spreads.size())
            return;
        const Spread spread = _spreads.at(index);
        const double r = _devicePixelRatio();
        const double boxHeight = height() * r;
        // A page without a partner gets the full width and side 0; the sides of a pair are 1 and
        // 2.
        if (!spread.right) {
            _paintCachedPageImage(painter, spread.left, boxHeight, width() * r, rect, Qt::AlignCenter,
                                  slotKey(2, index, 0));
            return;
        }
        // Two equal halves; the pages lean against the middle.
        const int half = rect.width() / 2;
        const QRect leftHalf(rect.x(), rect.y(), half, rect.height());
        const QRect rightHalf(rect.x() + half, rect.y(), rect.width() - half, rect.height());
        // The same box as in _preloadSpread, so a page rendered ahead already has the size asked
        // for here.
        const double halfWidth = (width() / 2.0) * r;
        _paintCachedPageImage(painter, spread.left, boxHeight, halfWidth, leftHalf, Qt::AlignRight,
                              slotKey(2, index, 1));
        _paintCachedPageImage(painter, *spread.right, boxHeight, halfWidth, rightHalf, Qt::AlignLeft,
                              slotKey(2, index, 2));
    });

    const QString overlayButton = QStringLiteral(
        "QToolButton { color: white; background: rgba(0,0,0,90); border: none; border-radius: 18px;"
        " font-size: 20px; padding: 4px; }"
        "QToolButton:hover { background: rgba(255,255,255,40); }"
        "QToolButton::menu-indicator { image: none; width: 0; }");

    _backButton = new QToolButton(_bookView);
    _backButton->setObjectName(QStringLiteral("zvReaderOpenBack"));
    _backButton->setText(AppSymbols::backArrow);
    _backButton->setToolTip(QStringLiteral("返回"));
    _backButton->setFocusPolicy(Qt::NoFocus);
    _backButton->setFixedSize(40, 40);
    _backButton->setStyleSheet(overlayButton);
    connect(_backButton, &QToolButton::clicked, this, &ReaderPage::_requestBack);

    _topRight = new QWidget(_bookView);
    auto *topRow = new QHBoxLayout(_topRight);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(8);
    _pageIndicator = new QLabel(_topRight);
    _pageIndicator->setObjectName(QStringLiteral("zvReaderPageIndicator"));
    applyStyle(_pageIndicator, AppTypography::Style::TinyHint);
    _pageIndicator->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(0,0,0,140); border-radius: 6px; padding: 3px 8px; }"));
    topRow->addWidget(_pageIndicator);
    _menuButton = new QToolButton(_topRight);
    _menuButton->setObjectName(QStringLiteral("zvReaderMenuButton"));
    _menuButton->setText(AppSymbols::moreMenu);
    _menuButton->setToolTip(QStringLiteral("更多操作"));
    _menuButton->setFocusPolicy(Qt::NoFocus);
    _menuButton->setFixedSize(40, 40);
    _menuButton->setStyleSheet(overlayButton);
    _screenMenu = new ScreenMenu(_menuButton, [this](QMenu *menu) { _fillMenu(menu); });
    _screenMenu->menu()->setObjectName(QStringLiteral("zvReaderMenu"));
    // A closing menu gives the keyboard back to the book, unless another view has replaced it
    // meanwhile.
    connect(_screenMenu->menu(), &QMenu::aboutToHide, this, [this] {
        if (_bookView->isVisible())
            _bookView->setFocus(Qt::OtherFocusReason);
    });
    topRow->addWidget(_menuButton);

    _audioBar = new QFrame(_bookView);
    _audioBar->setObjectName(QStringLiteral("zvReaderAudioBar"));
    _audioBar->setFixedHeight(48);
    auto *row = new QHBoxLayout(_audioBar);
    row->setContentsMargins(8, 2, 12, 2);
    row->setSpacing(8);
    _playButton = new QToolButton(_audioBar);
    _playButton->setObjectName(QStringLiteral("zvReaderPlayButton"));
    _playButton->setFocusPolicy(Qt::NoFocus);
    _playButton->setAutoRaise(true);
    _playButton->setIconSize(QSize(24, 24));
    connect(_playButton, &QToolButton::clicked, this, &ReaderPage::_togglePlayPause);
    row->addWidget(_playButton);
    _slider = new SeekSlider(_audioBar);
    _slider->setObjectName(QStringLiteral("zvReaderSlider"));
    connect(_slider, &SeekSlider::valueChosen, this, &ReaderPage::_onSliderChosen);
    row->addWidget(_slider, 1);
    auto *times = new QVBoxLayout;
    times->setSpacing(0);
    _positionText = new QLabel(_audioBar);
    _positionText->setObjectName(QStringLiteral("zvReaderPosition"));
    _durationText = new QLabel(_audioBar);
    _durationText->setObjectName(QStringLiteral("zvReaderDuration"));
    for (QLabel *label : {_positionText, _durationText}) {
        applyStyle(label, AppTypography::Style::TinyHint);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        times->addWidget(label);
    }
    row->addLayout(times);
    _sleepText = new QLabel(_audioBar);
    _sleepText->setObjectName(QStringLiteral("zvReaderSleepTimer"));
    applyStyle(_sleepText, AppTypography::Style::TinyHint);
    _sleepText->hide();
    row->addWidget(_sleepText);
    // The session reports timer changes; _showSleepTimer then sets or hides the label, which
    // starts hidden.
    connect(_session, &PlaybackSession::changed, this, &ReaderPage::_showSleepTimer);
    _audioBar->hide();

    // Position reports refresh only the bar. A full _rebuild for each would also lay out the
    // overlays and note the recent place again.
    if (_player)
        connect(_player.data(), &AudioPlayer::positionChanged, this, [this](qint64) { _updateAudioRow(); });

    _views->addWidget(_bookView);
}

void ReaderPage::resizeEvent(QResizeEvent *event)
{
    RoutePage::resizeEvent(event);
    // Turning between wider-than-tall and upright switches the page view.
    if (!_isLoading && !_loadFailed && _document)
        _rebuild();
}

void ReaderPage::_layoutOverlays()
{
    const QRect area = _bookView->rect();
    _singleView->setGeometry(area);
    _spreadView->setGeometry(area);
    const int margin = 12;
    _backButton->move(area.left() + margin, area.top() + margin);
    // The page indicator's text changes width, so the group is measured again before it is placed
    // from the right. In an area 800 wide, a group of 120 lands at 800 - 12 - 120 = 668.
    _topRight->adjustSize();
    _topRight->move(area.right() + 1 - margin - _topRight->width(), area.top() + margin);
    // The bar covers the foot of the page instead of shrinking it: in an area 600 high it starts
    // at 552, being 48 high.
    _audioBar->setGeometry(area.left(), area.bottom() + 1 - _audioBar->height(), area.width(), _audioBar->height());
}

void ReaderPage::_fillMenu(QMenu *menu)
{
    QAction *editSync = menu->addAction(QStringLiteral("编辑同步文件"));
    editSync->setObjectName(QStringLiteral("zvReaderEditSync"));
    connect(editSync, &QAction::triggered, this, [this] { _onMenuSelected(ReaderMenuAction::editSync); });
    _fillListeningMenu(menu);
}

bool ReaderPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _bookView) {
        switch (event->type()) {
        case QEvent::Resize:
            // The event is not consumed, so the book view still handles its own resize.
            _layoutOverlays();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (_handleKeyEvent(static_cast<QKeyEvent *>(event))) {
                event->accept();
                return true;
            }
            break;
        case QEvent::ShortcutOverride:
            // OK, Menu and the arrows belong to the reader while the book is shown.
            if (!_isBack(static_cast<QKeyEvent *>(event)->key())) {
                // Accepting the override makes Qt deliver the key as a normal press to the book
                // view instead of firing a shortcut. Back keys are left out, so a shortcut can
                // still take them.
                const int key = static_cast<QKeyEvent *>(event)->key();
                if (_isOk(key) || _isMenu(key) || _isArrow(key) || PlaybackSession::isMediaKey(key)) {
                    event->accept();
                    return true;
                }
            }
            break;
        default:
            break;
        }
    }
    return RoutePage::eventFilter(watched, event);
}

// --- pages ----------------------------------------------------------------------------------

void ReaderPage::_analyzePageOrientationsAndBuildSpreads()
{
    if (!_document || _pageCount <= 0) {
        _pageIsPortrait = {true};
        _spreads.clear();
        return;
    }
    // One entry more than there are pages: index 0 is a filler, so page numbers can be used as
    // they are.
    _pageIsPortrait = QList<bool>(_pageCount + 1, true);
    for (int page = 1; page <= _pageCount; ++page) {
        const QSizeF size = _document->pageSize(page - 1);
        // A square page counts as portrait. A page 842 wide and 595 high is stored as false.
        _pageIsPortrait[page] = size.height() >= size.width();
    }
    _buildLandscapeSpreads();
    if (!_spreads.isEmpty())
        _preloadSpread(0);
    if (_spreads.size() > 1)
        _preloadSpread(1);
}

void ReaderPage::_buildLandscapeSpreads()
{
    _spreads.clear();
    if (_pageCount <= 0)
        return;
    _spreads = PageSpreads::buildLandscapeSpreads(_pageIsPortrait);
    // A fresh controller at the first spread.
    _spreadView->setItemCount(_spreads.size());
    // The position and index start at the first spread, and the valid flag tells _rebuild not to
    // reset the view again. _applyResume searches _spreads and sets its own index, so it has to
    // run after this or its place is lost.
    _spreadView->resetPosition(0);
    _spreadControllerValid = true;
    _currentSpreadIndex = 0;
}

void ReaderPage::_preloadSinglePage(int page, double boxWidth, double boxHeight)
{
    // Pages outside the book are ignored, so callers may ask for the neighbours of the first and
    // last page unchecked. Mind the order: this method takes width before height, the cache height
    // before width.
    if (_document && page >= 1 && page <= _pageCount)
        _renderCache->renderPageImage(page, boxHeight, boxWidth);
}

void ReaderPage::_preloadSpread(int index)
{
    if (!_document || index < 0 || index >= _spreads.size())
        return;
    const Spread spread = _spreads.at(index);
    const double r = _devicePixelRatio();
    const double boxHeight = height() * r;
    // Both pages of a pair are rendered for half the reader's width, a lone page for all of it. An
    // index outside the list is ignored above, which lets _onSpreadViewItem ask for both
    // neighbours.
    const double leftWidth = spread.right ? (width() / 2.0) * r : width() * r;
    _renderCache->renderPageImage(spread.left, boxHeight, leftWidth);
    if (spread.right)
        _renderCache->renderPageImage(*spread.right, boxHeight, (width() / 2.0) * r);
}

void ReaderPage::_clearPageCache()
{
    // Every measurement and render closes its page at once; nothing stays open in between.
    // The picture cache itself stays.
}

// Paints what is at hand and never waits for a render: the cached page, else the slot's previous
// picture, else nothing. A missing page is requested here, and pageRendered triggers the paint
// that shows it.
void ReaderPage::_paintCachedPageImage(QPainter &painter, int page, double boxHeight, double boxWidth,
                                       const QRect &space, Qt::Alignment alignment, quint64 slot)
{
    if (!_document || page < 1 || page > _pageCount)
        return;
    QImage image;
    if (const RenderedPage *entry = _renderCache->cached(page)) {
        // The copy shares its pixels and costs little. Taking it before the refine call keeps this
        // paint independent of what happens to the cache entry.
        image = entry->image;
        // A page rendered for half the screen is rendered again for the space it now has.
        _renderCache->refinePageImage(page, boxHeight, boxWidth);
        // Remembered per slot, so if the page later drops out of the cache the slot can still show
        // it.
        _shownImages.insert(slot, image);
    } else {
        _renderCache->renderPageImage(page, boxHeight, boxWidth);
        // Keep what this slot showed before until the render is in.
        image = _shownImages.value(slot);
    }
    // A slot that has shown nothing yet yields a null image and is left blank for now.
    if (image.isNull())
        return;
    const QRect target = placedRect(image.size(), space, alignment);
    if (target.size() == image.size()) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    // Shrink once and keep the copy, so an animated move paints without scaling.
    const qint64 key = image.cacheKey();
    for (const ScaledImage &scaled : std::as_const(_scaledImages)) {
        if (scaled.sourceKey == key && scaled.size == target.size()) {
            painter.drawImage(target.topLeft(), scaled.image);
            return;
        }
    }
    ScaledImage scaled{key, target.size(), image.scaled(target.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)};
    painter.drawImage(target.topLeft(), scaled.image);
    // New copies go to the front and the seventh pushes out the oldest. A hit does not move its
    // entry, so the order is that of creation.
    _scaledImages.prepend(scaled);
    while (_scaledImages.size() > 6)
        _scaledImages.removeLast();
}

void ReaderPage::_pruneShownImages()
{
    // Only the items around the shown one can be painted again soon; the pictures of the
    // rest would otherwise pile up page after page.
    const int single = _singleView->currentItem();
    const int spread = _spreadView->currentItem();
    _shownImages.removeIf([&](const QHash<quint64, QImage>::iterator it) {
        // Each view's slots are measured against that view's own item, the hidden one's included.
        // With item 10 shown, items 8 to 12 stay and item 7 goes.
        const int current = slotView(it.key()) == 1 ? single : spread;
        return std::abs(slotItem(it.key()) - current) > 2;
    });
}

// Runs when the single view reports a new item, whether turned by hand or moved by the audio. The
// current page is set before _rebuild, which writes it to the indicator and the recent record;
// then the sync table decides whether the audio has to seek.
void ReaderPage::_onSingleViewItem(int index)
{
    _pruneShownImages();
    const int page = index + 1;
    _currentPage = page;
    _rebuild();
    _handlePageChangedFromPdf(page);
    const double r = _devicePixelRatio();
    // The index equals the number of the page before: at index 4 page 5 is shown, and pages 4 and
    // 6 are rendered ahead.
    _preloadSinglePage(index, width() * r, height() * r);
    _preloadSinglePage(index + 2, width() * r, height() * r);
}

void ReaderPage::_onSpreadViewItem(int index)
{
    _pruneShownImages();
    if (index < 0 || index >= _spreads.size())
        return;
    _currentSpreadIndex = index;
    // The left page stands for the whole spread, both in the indicator and when the audio looks
    // for the page's start.
    _currentPage = _spreads.at(index).left;
    _rebuild();
    _handlePageChangedFromPdf(_currentPage);
    // The shown spread is requested first, then the one before and the one after.
    _preloadSpread(index);
    _preloadSpread(index - 1);
    _preloadSpread(index + 1);
}

// --- audio bar ------------------------------------------------------------------------------

QString ReaderPage::_formatDuration(qint64 durationMs)
{
    // Part seconds are cut off and negative times read 00:00. 125900 ms gives 02:05. Hours are not
    // split off, so 3725000 ms reads 62:05.
    const qint64 seconds = std::max<qint64>(0, durationMs / 1000);
    const qint64 minutes = seconds / 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds - minutes * 60, 2, 10, QLatin1Char('0'));
}

void ReaderPage::_updateAudioRow()
{
    if (!_player || !_audioReady)
        return;
    // This length is the one _rebuild last read from the player; while it is unknown it counts as
    // 0.
    const qint64 duration = _barDurationMs.value_or(0);
    // A position past the end (a seek the player has not settled yet) reads as the end.
    const qint64 position = duration >= 1 ? std::clamp<qint64>(_player->position(), 0, duration)
                                          : _player->position();
    // Without a known length the slider still gets the range 0 to 1, so it is never empty. The
    // slider works in int milliseconds, hence the cap at INT_MAX.
    const int maximum = duration >= 1 ? int(std::min<qint64>(duration, INT_MAX)) : 1;
    _slider->setRange(0, maximum);
    // During a drag the handle belongs to the user; a position report must not pull it back.
    if (!_slider->isBeingDragged())
        _slider->setValue(int(std::clamp<qint64>(position, 0, maximum)));
    _playButton->setIcon(playPauseIcon(_player->isPlaying()));
    _playButton->setToolTip(_player->isPlaying() ? QStringLiteral("暂停") : QStringLiteral("播放"));
    _positionText->setText(_formatDuration(position));
    _durationText->setText(_formatDuration(duration));
}

void ReaderPage::_onSliderChosen(int value)
{
    if (!_player)
        return;
    const qint64 t = value;
    // The audio seeks first, then the page is forced to match the chosen time. Without a sync
    // table the page stays where it is.
    _seekWithinAudio(t);
    if (_sync.hasSync())
        _syncPageFromPosition(t, true);
}

// --- rebuild --------------------------------------------------------------------------------

void ReaderPage::_rebuild()
{
    // Brings the widgets in line with the state: the loading view, the failure view or the open
    // book, in that order. It is called after nearly each change of page or state, so it must be
    // cheap to repeat and must not disturb a page move in progress.
    if (_isLoading) {
        _views->setCurrentWidget(_loadingView);
        _loadingText->setText(_loadingMessage.value_or(kOpeningTitle));
        const bool any = _downloadedBytes > 0;
        QString bytesLine;
        if (any) {
            // With no usable total only the amount received can be told, without a percentage or
            // bar.
            if (!_downloadTotalBytes || *_downloadTotalBytes < 1) {
                bytesLine = QStringLiteral("已下载：") + _formatBytes(_downloadedBytes);
            } else {
                // A progress of 0.4567 reads 45.7%.
                bytesLine = QString::number(_downloadProgress.value_or(0) * 100, 'f', 1) + QStringLiteral("% （")
                    + _formatBytes(_downloadedBytes) + QStringLiteral(" / ") + _formatBytes(*_downloadTotalBytes)
                    + QStringLiteral("）");
            }
        }
        _bytesText->setText(bytesLine);
        _bytesText->setVisible(any);
        _speedText->setText(any && _downloadSpeed ? QStringLiteral("速度：") + _formatSpeed(*_downloadSpeed) : QString());
        _speedText->setVisible(any && _downloadSpeed);
        const bool bar = any && _downloadTotalBytes && *_downloadTotalBytes > 0;
        _downloadBar->setVisible(bar);
        if (bar) {
            // The bar has 1000 steps, so 0.4567 becomes 456. A known total without a progress
            // value gives the range 0 to 0, which Qt draws as a busy bar.
            if (_downloadProgress) {
                _downloadBar->setRange(0, 1000);
                _downloadBar->setValue(int(std::clamp(*_downloadProgress, 0.0, 1.0) * 1000));
            } else {
                _downloadBar->setRange(0, 0);
            }
        }
        return;
    }
    if (_loadFailed || !_document) {
        _views->setCurrentWidget(_failureView);
        return;
    }

    // Must be read before the book view is made current, or it would always be false and the book
    // would not get the focus below.
    const bool firstShow = _views->currentWidget() != _bookView;
    _views->setCurrentWidget(_bookView);

    // The page area: spreads on a screen wider than tall, single pages otherwise.
    const bool wide = isWide() && !_spreads.isEmpty();
    // Only when the book changes: the views report while they move, and a report must not
    // re-enter them with a count they already have.
    if (_singleView->itemCount() != _pageCount)
        _singleView->setItemCount(_pageCount);
    if (_spreadView->itemCount() != _spreads.size())
        _spreadView->setItemCount(_spreads.size());
    // A view is put in place only when its flag says its position is stale, as after _applyResume.
    // Doing so on each call would cut off the running animation, since page turns call _rebuild
    // right after starting one.
    if (wide) {
        if (!_spreadControllerValid) {
            _spreadView->resetPosition(_currentSpreadIndex);
            _spreadControllerValid = true;
        }
        _singleView->hide();
        _spreadView->show();
    } else {
        if (!_singlePageControllerValid) {
            // From page number to item index; the inner max keeps the upper bound at 0 when the
            // book has no pages.
            _singleView->resetPosition(std::clamp(_currentPage - 1, 0, std::max(0, _pageCount - 1)));
            _singlePageControllerValid = true;
        }
        _spreadView->hide();
        _singleView->show();
    }
    _singleView->update();
    _spreadView->update();

    _pageIndicator->setText(QStringLiteral("%1 / %2").arg(_currentPage).arg(_pageCount));
    // The recent record follows the current page through this call, so _currentPage has to be set
    // before _rebuild.
    _noteRecentPlace();
    _topRight->adjustSize();

    // The audio bar: shown with opened audio unless hidden; highlighted while it has the focus.
    _barDurationMs = _player ? _player->duration() : std::nullopt;
    const bool barShown = _audioReady && _player && _audioBarVisible;
    // The style sheet is set only when the focus area changes, because Qt restyles the widget each
    // time it is set.
    if (_barStyle != int(_focusArea)) {
        _barStyle = int(_focusArea);
        if (_focusArea == FocusArea::audio)
            _audioBar->setStyleSheet(QStringLiteral(
                "#zvReaderAudioBar { background: rgba(33,33,33,242); border: 1px solid rgba(255,255,255,61); }"));
        else
            _audioBar->setStyleSheet(QStringLiteral("#zvReaderAudioBar { background: rgba(0,0,0,191); border: none; }"));
    }
    _audioBar->setVisible(barShown);
    if (barShown)
        _updateAudioRow();

    // Laid out after the texts and the bar's visibility are settled, then raised above the page
    // views, their siblings. The audio bar is raised last and lies on top.
    _layoutOverlays();
    _backButton->raise();
    _topRight->raise();
    _audioBar->raise();
    // Focus is taken only when the book first appears; a later rebuild must not pull it away from
    // an open menu.
    if (firstShow)
        _bookView->setFocus(Qt::OtherFocusReason);
}

QMenu *ReaderPage::overflowMenu() const
{
    // Null until _buildOpenView has created the menu.
    return _screenMenu ? _screenMenu->menu() : nullptr;
}
