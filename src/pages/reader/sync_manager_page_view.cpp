// The sync editor's screen: title bar with the page counter, the page strip, the timeline and
// the control row in the proportion 4 : 2 : 1, and the keys of a keyboard or TV remote.

#include "pages/reader/sync_manager_page.h"

#include "core/app_theme.h"
#include "core/app_typography.h"
#include "data/services/rendered_page_store.h"
#include "pages/reader/page_render_cache.h"
#include "pages/reader/sync_page_strip.h"
#include "pages/reader/sync_timeline.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/busy_spinner.h"
#include "widgets/directional_focus.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/round_arrow_button.h"
#include "widgets/horizontal_scroller.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoroFuture>

namespace {

// Used for the save button's background and again inside the save symbol, where the two have to
// match.
const QColor kSaveBlue(0xFF2563EBu);
const QColor kErrorRed(0xFFEF4444u);

// A one-line text cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Keeps the whole text beside the cut one, so a label that grows again can show what was cut
    // before.
    void setFullText(const QString &text)
    {
        _full = text;
        _elide();
    }
    // The uncut title; text() may return the version ending in an ellipsis.
    const QString &fullText() const { return _full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class runs first, then the text is cut for the new width.
        QLabel::resizeEvent(event);
        _elide();
    }
    // The font follows the window, so the cut is made again for the new size.
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            _elide();
    }

private:
    // Cuts from _full each time, not from the text on show, so repeated resizing does not shorten
    // it further. The width passed is at least 1, even before the layout has given the label any
    // room.
    void _elide() { setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(width(), 1))); }
    QString _full;
};

enum class Glyph { previous, play, pause, next, save, align };

// The control row's symbols, drawn in white.
QIcon glyphIcon(Glyph glyph)
{
    // All shapes below are laid out on this 64 × 64 grid; the buttons scale the icon to 26 or 22
    // pixels.
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    switch (glyph) {
    case Glyph::play: {
        const QPointF triangle[3] = {QPointF(20, 12), QPointF(52, 32), QPointF(20, 52)};
        p.drawPolygon(triangle, 3);
        break;
    }
    case Glyph::pause:
        p.drawRoundedRect(QRectF(16, 12, 11, 40), 2, 2);
        p.drawRoundedRect(QRectF(37, 12, 11, 40), 2, 2);
        break;
    case Glyph::previous: {
        p.drawRect(QRectF(14, 14, 6, 36));
        const QPointF triangle[3] = {QPointF(50, 14), QPointF(22, 32), QPointF(50, 50)};
        p.drawPolygon(triangle, 3);
        break;
    }
    case Glyph::next: {
        p.drawRect(QRectF(44, 14, 6, 36));
        const QPointF triangle[3] = {QPointF(14, 14), QPointF(42, 32), QPointF(14, 50)};
        p.drawPolygon(triangle, 3);
        break;
    }
    case Glyph::save:
        p.drawRoundedRect(QRectF(12, 10, 40, 44), 4, 4);
        // The two inner parts are painted in the button's own colour so that they look cut out of
        // the white shape.
        p.setBrush(kSaveBlue);
        p.drawRect(QRectF(20, 10, 22, 14));
        p.drawRoundedRect(QRectF(20, 34, 24, 16), 2, 2);
        break;
    case Glyph::align:
        // Page marks over a wave.
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        for (int x : {14, 32, 50})
            p.drawLine(QPointF(x, 10), QPointF(x, 54));
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        // Ten bars, 5.2 apart, from x = 8 to x = 54.8. Every third one, starting with the first,
        // reaches 6 above and below the middle line; the others reach 14.
        for (int i = 0; i < 10; ++i) {
            const qreal x = 8 + i * 5.2;
            const qreal h = (i % 3 == 0) ? 6 : 14;
            p.drawLine(QPointF(x, 32 - h), QPointF(x, 32 + h));
        }
        break;
    }
    // The painter has to let go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pm);
}

// One frame of the turning arc, for an angle in degrees. The animation calls it with a new angle
// for each step.
QIcon spinnerIcon(int angle)
{
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The minus sign makes
    // growing angles turn clockwise: 90 gives a start of -1440. The span of 270 degrees leaves a
    // quarter open, which makes the turning visible.
    p.drawArc(QRectF(10, 10, 44, 44), -angle * 16, 270 * 16);
    p.end();
    return QIcon(pm);
}

// White unless the style has a colour; the size follows the window.
void applyStyle(QLabel *label, AppTypography::Style style)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    AppTypography::bind(label, style);
}

// Makes the inner button of a control. It takes no keyboard focus itself, so it has to be put into
// a FocusScaleWrapper to be reachable by keys.
QPushButton *controlButton(QWidget *parent, const QString &objectName, const QString &background)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(objectName);
    // The wrapper around it is the focus stop; the button draws and takes clicks.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // The rules select by object name, so the name given to setObjectName and the one filled in
    // for %1 have to be the same.
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { background: %2; color: white; border: none;"
                                         " border-radius: 22px; padding: 10px 18px; }"
                                         "QPushButton#%1:pressed { background: #334155; }"
                                         "QPushButton#%1:disabled { color: rgba(255,255,255,200); }")
                              .arg(objectName, background));
    return button;
}

} // namespace

// Sets up player, thumbnail cache and widgets, in that order. The focus neighbour needs the
// timeline that _buildScreen() creates, and _rebuild() comes last because it writes the current
// state into all these widgets.
SyncManagerPage::SyncManagerPage(std::shared_ptr<SourceBackends> backends, QWidget *parent,
                                 PlayerFactory playerFactory)
    : RoutePage(parent), _backends(std::move(backends)), _playerFactory(std::move(playerFactory))
{
    setObjectName(QStringLiteral("zvSyncManager"));
    // A QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#zvSyncManager { background: #050816; }"));

    // The editor's own player, and the end of the audio: back to the start, paused.
    try {
        // A factory passed in replaces the default player. Either way this page is given as the
        // parent.
        _player = _playerFactory ? _playerFactory(this) : new MpvAudioPlayer(this);
    } catch (const std::exception &e) {
        // Without a player the editor still opens: _player stays null, and the playback methods
        // test for it before use.
        Diagnostics::logError(QStringLiteral("SyncManager: "),
                              QStringLiteral("audio player unavailable: ") + describeError(e), e);
    }
    if (_player) {
        _stateSubscription = connect(_player.data(), &AudioPlayer::processingStateChanged, this,
                                     [this](AudioPlayer::ProcessingState state) {
                                         // Other state changes are ignored; just the end of the
                                         // audio triggers the rewind.
                                         if (state != AudioPlayer::ProcessingState::completed || !_player)
                                             return;
                                         try {
                                             _player->seek(0);
                                             _player->pause();
                                         } catch (...) {
                                         }
                                     });
        // Refreshes the one button instead of the whole screen, and keeps _shownPlaying in step
        // with the player.
        connect(_player.data(), &AudioPlayer::playingChanged, this, [this](bool) { _updatePlayButton(); });
    }

    _renderCache = new PageRenderCache(RenderPolicy::syncEditor(), this);
    _renderCache->setPageStore(RenderedPageStore::shared());
    // The cache counts pages from 1 and the editor from 0, so index 0 is passed as page 1.
    _renderCache->setCurrentPageProvider([this] { return _selectedPageIndex + 1; });
    // A finished thumbnail refreshes its own tile; the rest of the strip is left as it is.
    connect(_renderCache, &PageRenderCache::pageRendered, this, [this](int page) {
        if (_strip)
            _strip->refreshPage(page);
    });
    connect(_renderCache, &PageRenderCache::renderFailed, this, [this](int page, const QString &message) {
        Diagnostics::log(QStringLiteral("SyncManager: "),
                         QStringLiteral("❌ 缩略图渲染失败 page=%1: %2").arg(page).arg(message));
        _failedThumbnails.insert(page);
        if (_strip)
            _strip->refreshPage(page);
    });

    _buildScreen();
    // Down from the timeline lands on the control last used in the row (play/pause at first),
    // not on whichever lies nearest the band's middle.
    DirectionalFocus::install(this)->setNeighbour(_timeline, DirectionalFocus::Direction::down, [this]() -> QWidget * {
        return _lastControl ? _lastControl.data() : _playWrapper;
    });
    // Fills the new widgets from the initial state, including the choice between the loading,
    // error and editing views.
    _rebuild();
}

// Returns the wrapper, not the button inside it, because the wrapper is what takes the focus.
QWidget *SyncManagerPage::saveControl() const
{
    return _saveWrapper;
}

QWidget *SyncManagerPage::alignControl() const
{
    return _alignWrapper;
}

// Shows the zero-based index as a number from 1: index 0 of 12 pages reads "第 1 页 / 共 12 页".
// Without pages the text is empty, and _rebuild() hides the label.
QString SyncManagerPage::counterText() const
{
    if (_pageCount <= 0)
        return QString();
    return QStringLiteral("第 ") + QString::number(_selectedPageIndex + 1) + QStringLiteral(" 页 / 共 ")
           + QString::number(_pageCount) + QStringLiteral(" 页");
}

// Creates the widgets once. The title bar stays in view above a stack of loading, error and
// editing views, and _rebuild() decides which of the three is on top.
void SyncManagerPage::_buildScreen()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildTitleBar());
    _views = new QStackedWidget(this);
    layout->addWidget(_views, 1);

    _loadingView = new QWidget(_views);
    auto *loading = new QVBoxLayout(_loadingView);
    loading->addStretch(1);
    auto *spinner = new BusySpinner(56, 4, AppTheme::darkTheme().primary, _loadingView);
    loading->addWidget(spinner, 0, Qt::AlignCenter);
    loading->addStretch(1);
    _views->addWidget(_loadingView);

    _errorView = new QLabel(_views);
    _errorView->setObjectName(QStringLiteral("zvSyncError"));
    _errorView->setAlignment(Qt::AlignCenter);
    _errorView->setWordWrap(true);
    // Error texts can hold characters such as "<"; as plain text they are shown literally and not
    // read as markup.
    _errorView->setTextFormat(Qt::PlainText);
    applyStyle(_errorView, AppTypography::Style::Body);
    // The style sheet colour takes precedence over the white that applyStyle put into the palette.
    _errorView->setStyleSheet(QStringLiteral("color: %1;").arg(kErrorRed.name()));
    _views->addWidget(_errorView);

    // _buildBody() uses _views as the parent of its widget, so the stack must exist by now.
    _views->addWidget(_buildBody());
}

QWidget *SyncManagerPage::_buildTitleBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("zvSyncTitleBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    _backButton = new RoundArrowButton(RoundArrowButton::Pointing::left, 44, Qt::white, bar);
    _backButton->setObjectName(QStringLiteral("zvSyncBack"));
    _backButton->setToolTip(QStringLiteral("返回"));
    // The arrow takes the same way out as the Back key, so unsaved changes are asked about in both
    // cases.
    connect(_backButton, &QToolButton::clicked, this, &SyncManagerPage::_requestBack);
    row->addWidget(_backButton, 0, Qt::AlignVCenter);

    auto *middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto *title = new ElidedLabel(bar);
    title->setObjectName(QStringLiteral("zvSyncTitle"));
    title->setAlignment(Qt::AlignCenter);
    // The label's own text width is ignored by the layout. A long title is therefore cut to the
    // room available instead of widening the window.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    applyStyle(title, AppTypography::Style::Body);
    // _rebuild() casts this pointer back to ElidedLabel without a check, so no other kind of label
    // may be stored here.
    _titleLabel = title;
    _counterLabel = new QLabel(bar);
    _counterLabel->setObjectName(QStringLiteral("zvSyncCounter"));
    _counterLabel->setAlignment(Qt::AlignCenter);
    applyStyle(_counterLabel, AppTypography::Style::SmallHint);
    middle->addWidget(_titleLabel);
    middle->addWidget(_counterLabel);
    row->addLayout(middle, 1);
    // Balances the back arrow so the title stays centred.
    row->addSpacing(_backButton->width());
    return bar;
}

QWidget *SyncManagerPage::_buildBody()
{
    _readyView = new QWidget(_views);
    _readyView->setObjectName(QStringLiteral("zvSyncBody"));
    auto *column = new QVBoxLayout(_readyView);
    column->setContentsMargins(8, 4, 8, 8);
    column->setSpacing(8);
    // The stretch factors share out the height left after margins and spacing: 700 pixels become
    // 400, 200 and 100. Minimum heights can shift this in a small window, such as the 72 of the
    // control row.
    column->addWidget(_buildPdfSection(), 4);
    column->addWidget(_buildWaveSection(), 2);
    column->addWidget(_buildControlSection(), 1);
    return _readyView;
}

QWidget *SyncManagerPage::_buildPdfSection()
{
    // A small stack of its own: the strip, or a line of text when there is no document or no page
    // to show.
    _pdfSection = new QStackedWidget(_readyView);
    _pdfSection->setMinimumHeight(40);
    _strip = new SyncPageStrip(_pdfSection);
    // Left and Right change the page on this widget, so the focus navigation must leave them
    // alone.
    _strip->setProperty(DirectionalFocus::keepsHorizontalArrowsProperty, true);
    // Lets eventFilter() see the strip's key presses before the strip does.
    _strip->installEventFilter(this);
    _strip->setThumbnailSource([this](int page, double boxHeight, double boxWidth, bool paint) {
        return _buildCachedPageImage(page, boxHeight, boxWidth, paint);
    });
    // Kept for _centerPdfOnPage, which needs both widths to work out where to scroll.
    connect(_strip, &SyncPageStrip::laidOut, this, [this](double stripWidth, double tileWidth) {
        _pdfStripWidth = stripWidth;
        _pdfTileWidth = tileWidth;
    });
    connect(_strip, &SyncPageStrip::tileTapped, this, [this](int pageIndex) { _selectPage(pageIndex); });
    // Follows the scrolling: renders for pages out of range are cancelled and their held
    // thumbnails dropped. Both ends belong to the range, so 5 to 9 keeps pages 5 and 9.
    connect(_strip, &SyncPageStrip::wantedPagesChanged, this, [this](int first, int last) {
        _cancelRendersOutside(first, last);
        _shownThumbnails.removeIf([first, last](const ShownThumbnail &t) { return t.page < first || t.page > last; });
    });
    _noPagesLabel = new QLabel(QStringLiteral("未获取到页数或 PDF 文档"), _pdfSection);
    _noPagesLabel->setObjectName(QStringLiteral("zvSyncNoPages"));
    _noPagesLabel->setAlignment(Qt::AlignCenter);
    applyStyle(_noPagesLabel, AppTypography::Style::SmallHint);
    _pdfSection->addWidget(_strip);
    _pdfSection->addWidget(_noPagesLabel);
    return _pdfSection;
}

QWidget *SyncManagerPage::_buildWaveSection()
{
    _timeline = new SyncTimeline(_readyView);
    // As on the strip, the horizontal arrows have a use here: they move the selected marker.
    _timeline->setProperty(DirectionalFocus::keepsHorizontalArrowsProperty, true);
    _timeline->installEventFilter(this);
    // Hit tests and the conversion from x to time use these widths, so they have to follow each
    // new layout, including one caused by zooming.
    connect(_timeline, &SyncTimeline::laidOut, this, [this](double viewportWidth, double contentWidth) {
        _waveViewportWidth = viewportWidth;
        _waveContentWidth = contentWidth;
    });
    // Down, move and up drive a marker drag; tapUp selects the page of the marker that was hit.
    connect(_timeline, &SyncTimeline::pointerDown, this, &SyncManagerPage::_onWavePointerDown);
    connect(_timeline, &SyncTimeline::pointerMove, this, &SyncManagerPage::_onWavePointerMove);
    connect(_timeline, &SyncTimeline::pointerUp, this, &SyncManagerPage::_onWavePointerUp);
    connect(_timeline, &SyncTimeline::tapUp, this, &SyncManagerPage::_onWaveTapUp);
    connect(_timeline, &SyncTimeline::zoomRequested, this, &SyncManagerPage::_zoomTimeline);
    return _timeline;
}

QWidget *SyncManagerPage::_buildControlSection()
{
    auto *section = new QWidget(_readyView);
    section->setObjectName(QStringLiteral("zvSyncControls"));
    section->setMinimumHeight(72);
    auto *row = new QHBoxLayout(section);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    // Connects one action in two ways: a click on the button runs it, and the wrapper receives it
    // for use from the keyboard or remote. The click connection takes a copy first; the wrapper
    // then gets the moved original, so the two lines cannot change places.
    const auto wrap = [this, section](QPushButton *button, std::function<void()> action) {
        QObject::connect(button, &QPushButton::clicked, section, action);
        auto *wrapper = new FocusScaleWrapper(button, std::move(action), 72, nullptr, 26, section);
        // Remembers the control that last had the focus. The constructor's Down rule for the
        // timeline returns to it.
        connect(wrapper, &FocusScaleWrapper::focusedChanged, this, [this, wrapper](bool focused) {
            if (focused)
                _lastControl = wrapper;
        });
        return wrapper;
    };
    // The three transport buttons share one size and colour. Their wrappers are made separately,
    // because each needs its own action.
    const auto iconButton = [&](const QString &name, Glyph glyph, const QString &tip) {
        QPushButton *button = controlButton(section, name, QStringLiteral("#1E293B"));
        button->setIcon(glyphIcon(glyph));
        button->setIconSize(QSize(26, 26));
        button->setFixedSize(60, 48);
        button->setToolTip(tip);
        return button;
    };

    _prevButton = iconButton(QStringLiteral("zvSyncPrevious"), Glyph::previous, QStringLiteral("上一页"));
    _playButton = iconButton(QStringLiteral("zvSyncPlay"), Glyph::play, QStringLiteral("播放/暂停"));
    _nextButton = iconButton(QStringLiteral("zvSyncNext"), Glyph::next, QStringLiteral("下一页"));
    _prevWrapper = wrap(_prevButton, [this] { _previousPage(); });
    _playWrapper = wrap(_playButton, [this] { _togglePlayPause(); });
    _nextWrapper = wrap(_nextButton, [this] { _nextPage(); });

    _alignButton = controlButton(section, QStringLiteral("zvSyncAlign"), QStringLiteral("#1E293B"));
    AppTypography::bind(_alignButton, AppTypography::Style::Body);
    _alignButton->setIcon(glyphIcon(Glyph::align));
    _alignButton->setIconSize(QSize(22, 22));
    _alignButton->setToolTip(QStringLiteral("把翻页标记放到朗读的停顿处（A 键）；保存后才写入文件"));
    _alignWrapper = wrap(_alignButton, [this] { _onAlignPressed(); });

    _saveButton = controlButton(section, QStringLiteral("zvSyncSave"), kSaveBlue.name());
    AppTypography::bind(_saveButton, AppTypography::Style::Body);
    _saveButton->setIconSize(QSize(22, 22));
    _saveWrapper = wrap(_saveButton, [this] {
        // _updateSaveButton disables the inner button, not the wrapper, so a running save is
        // tested here as well.
        if (_isSaving)
            return;
        _onSavePressed();
    });
    // A blue ring would vanish against the blue button.
    _saveWrapper->setRingColour(Qt::white);
    // The small white spinner of a running save or alignment.
    auto *spin = new QVariantAnimation(this);
    // One turn takes 900 ms, so 450 ms into it the angle is 180. With a loop count of -1 it runs
    // until _updateSaveButton stops it.
    spin->setStartValue(0);
    spin->setEndValue(360);
    spin->setDuration(900);
    spin->setLoopCount(-1);
    // One animation serves both buttons. Each icon is redrawn just while its own job runs, so an
    // idle button keeps its normal symbol.
    connect(spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (_isSaving)
            _saveButton->setIcon(spinnerIcon(v.toInt()));
        if (_isAligning)
            _alignButton->setIcon(spinnerIcon(v.toInt()));
    });
    // The animation is found again through this property: _updateSaveButton reads it back under
    // the same name and casts it. Both places have to change together.
    _saveButton->setProperty("zvSpin", QVariant::fromValue(static_cast<QObject *>(spin)));

    auto *divider = new QFrame(section);
    divider->setObjectName(QStringLiteral("zvSyncDivider"));
    divider->setFixedWidth(1);
    divider->setMinimumHeight(36);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,60);"));

    // Each control keeps its own height in the middle of the row (the row grows with the
    // window; the buttons and their focus rings do not stretch with it).
    row->addStretch(1);
    row->addWidget(_prevWrapper, 0, Qt::AlignVCenter);
    row->addWidget(_playWrapper, 0, Qt::AlignVCenter);
    row->addWidget(_nextWrapper, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(_alignWrapper, 0, Qt::AlignVCenter);
    row->addWidget(_saveWrapper, 0, Qt::AlignVCenter);
    return section;
}

// Copies the page's fields into the existing widgets; no widget is created here. Code that changes
// the selection or replaces the markers calls it afterwards, or the screen keeps showing the old
// state.
void SyncManagerPage::_rebuild()
{
    // A missing title and an empty one are treated alike: both show the default.
    static_cast<ElidedLabel *>(_titleLabel)->setFullText(_title && !_title->isEmpty() ? *_title : defaultTitle);
    _counterLabel->setVisible(_pageCount > 0);
    _counterLabel->setText(counterText());

    // Loading is tested before the error, so a load in progress hides an error that is still set.
    if (_isLoading) {
        _views->setCurrentWidget(_loadingView);
    } else if (_hasError) {
        _errorView->setText(_errorMessage.value_or(QStringLiteral("发生错误")));
        _views->setCurrentWidget(_errorView);
    } else {
        // Read before the switch. The strip gets the focus when the editing view appears, but not
        // on later rebuilds, which would otherwise pull it away from the timeline or a button on
        // each page change.
        const bool wasShown = _views->currentWidget() == _readyView;
        _views->setCurrentWidget(_readyView);
        // Without a document just the strip is replaced by the text; the timeline below is still
        // filled and usable.
        if (!_document || _pageCount <= 0) {
            _pdfSection->setCurrentWidget(_noPagesLabel);
        } else {
            _pdfSection->setCurrentWidget(_strip);
            _strip->setPageCount(_pageCount);
        }
        _strip->setSelectedPageIndex(_selectedPageIndex);
        _timeline->setDurationMs(_audioDuration);
        // Without waveform data the timeline receives an empty optional, which differs from a list
        // with no peaks.
        _timeline->setPeaks(_waveData ? std::optional<QList<double>>(_waveData->peaks) : std::nullopt);
        _timeline->setMarkers(_markers);
        _timeline->setSelectedPageIndex(_selectedPageIndex);
        _timeline->setPositionMs(_position);
        // Derived from the drag in progress, so a rebuild in the middle of a drag does not release
        // the scrolling.
        _timeline->setScrollLocked(_draggingPageIndex.has_value());
        if (!wasShown)
            _focusLater(_strip);
    }
    // Both refreshes run in the loading and error views too, so the buttons are already right when
    // the editing view appears.
    _updatePlayButton();
    _updateSaveButton();
}

void SyncManagerPage::_updatePlayButton()
{
    const bool playing = _player && _player->isPlaying();
    // The symbol is drawn again just when it changes or none is set yet, which spares a new pixmap
    // on each rebuild.
    if (_playButton->icon().isNull() || playing != _shownPlaying)
        _playButton->setIcon(glyphIcon(playing ? Glyph::pause : Glyph::play));
    // _togglePlayPause decides by this value, so a press does what the symbol on show promises.
    _shownPlaying = playing;
}

// Brings both the save and the align button in line with _isSaving and _isAligning. It must be
// called after either flag changes; the shared spinner is started and stopped here too.
void SyncManagerPage::_updateSaveButton()
{
    auto *spin = qobject_cast<QVariantAnimation *>(_saveButton->property("zvSpin").value<QObject *>());
    if (_isSaving) {
        _saveButton->setText(savingText);
        // Shows the first frame at once; the animation supplies the later ones.
        _saveButton->setIcon(spinnerIcon(0));
    } else {
        _saveButton->setText(saveText);
        _saveButton->setIcon(glyphIcon(Glyph::save));
    }
    _saveButton->setEnabled(!_isSaving);
    if (_isAligning) {
        _alignButton->setText(aligningText);
        _alignButton->setIcon(spinnerIcon(0));
    } else {
        _alignButton->setText(alignText);
        _alignButton->setIcon(glyphIcon(Glyph::align));
    }
    // Each button is blocked by its own job, so saving remains possible during an alignment and
    // the reverse.
    _alignButton->setEnabled(!_isAligning);
    if (spin) {
        // An animation already running is left alone, so a second job does not make the first
        // spinner jump back. It stops when both jobs are over.
        if ((_isSaving || _isAligning) && spin->state() != QAbstractAnimation::Running)
            spin->start();
        else if (!_isSaving && !_isAligning)
            spin->stop();
    }
}

// --- leaving ------------------------------------------------------------------------------------

void SyncManagerPage::_requestBack()
{
    // Passes the request to the navigator instead of popping the route directly, as _closeScreen
    // does once the decision to leave has been made.
    if (Navigator *navigator = Navigator::of(this))
        navigator->handleBackRequest();
}

// Returning true means the request was dealt with here and the page stays for now; false lets the
// navigator go on. The question appears just when a loaded editor has unsaved changes.
bool SyncManagerPage::onBackRequested()
{
    // A second Back while the question is open is swallowed, so the dialog does not appear twice.
    if (_askingToDrop)
        return true;
    if (_isLoading || _hasError || !hasUnsavedChanges())
        return false;
    _askingToDrop = true;
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("zvSyncDropDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(unsavedTitle);
    box->setText(QStringLiteral("翻页标记已改动，还没有保存。放弃这些修改并离开吗？"));
    QPushButton *drop = box->addButton(dropChangesText, QMessageBox::DestructiveRole);
    QPushButton *keep = box->addButton(keepEditingText, QMessageBox::RejectRole);
    drop->setObjectName(QStringLiteral("zvSyncDrop"));
    keep->setObjectName(QStringLiteral("zvSyncKeepEditing"));
    // Staying is what a stray OK or Back does.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    DirectionalFocus::install(box);
    AppTypography::bind(box, AppTypography::Style::Body);
    QPointer<QPushButton> dropGuard = drop;
    // Noted before the dialog takes the focus, so that staying can put it back where it was. The
    // guarded pointer turns null if that widget is deleted meanwhile.
    QPointer<QWidget> before = QApplication::focusWidget();
    connect(box, &QDialog::finished, this, [this, box, dropGuard, before](int) {
        // Cleared whatever the answer, so the next Back can ask again.
        _askingToDrop = false;
        if (dropGuard && box->clickedButton() == dropGuard) {
            _closeScreen();
            return;
        }
        if (before && before->isVisible())
            _focusLater(before);
    });
    // open() returns at once. The method reports the request as handled, and the real decision
    // follows in the finished handler.
    box->open();
    keep->setFocus(Qt::OtherFocusReason);
    return true;
}

void SyncManagerPage::_closeScreen()
{
    Navigator *navigator = Navigator::of(this);
    PageRoute *own = route();
    // pop() takes the topmost route. If another screen lies over this one, popping would close
    // that screen instead, hence the test.
    if (navigator && own && own->isCurrent())
        navigator->pop();
}

// Sets the focus from the event loop, after the current view switch or dialog close has finished.
// With this page as the timer's context, the call is dropped if the page is gone by then.
void SyncManagerPage::_focusLater(QWidget *target)
{
    // One frame later, and only if the control is still there.
    QPointer<QWidget> guard(target);
    QTimer::singleShot(0, this, [guard] {
        if (guard && guard->isVisible())
            guard->setFocus(Qt::OtherFocusReason);
    });
}

// Shows a message with one button and returns without waiting. onClosed may be empty; if given, it
// runs however the box is closed, which the save failure path needs to free its button.
void SyncManagerPage::_showMessage(const QString &title, const QString &text, std::function<void()> onClosed)
{
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("zvSyncMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton *ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    // The dialog belongs to the screen: when it goes with the screen, nothing more runs.
    if (onClosed)
        connect(box, &QDialog::finished, this, [onClosed = std::move(onClosed)](int) { onClosed(); });
    box->open();
}

// --- keys -----------------------------------------------------------------------------------------

bool SyncManagerPage::_isBack(int key)
{
    return key == Qt::Key_Escape || key == Qt::Key_Back;
}

// Back works in each view, even while loading. Save and zoom act just in a loaded editor, and
// alignment makes its own checks in _onAlignPressed. Keys not used here go on to RoutePage.
void SyncManagerPage::keyPressEvent(QKeyEvent *event)
{
    // Keys no control took.
    if (_isBack(event->key())) {
        event->accept();
        _requestBack();
        return;
    }
    // A held key would otherwise send further requests after a quick run had ended; just the first
    // press counts.
    if (event->key() == Qt::Key_A && event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
        event->accept();
        _onAlignPressed();
        return;
    }
    const bool ready = !_isLoading && !_hasError;
    if (event->key() == Qt::Key_S && event->modifiers() == Qt::ControlModifier) {
        // Accepted even when the editor is not ready or the key repeats, so the shortcut does not
        // travel on to the base class.
        event->accept();
        if (ready && !event->isAutoRepeat())
            _onSavePressed();
        return;
    }
    // + and - zoom (= is + without Shift on most keyboards; the keypad's too).
    const Qt::KeyboardModifiers zoomModifiers = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    // Shift and the keypad flag were masked out, so Shift with = still zooms. Ctrl with + keeps
    // its Ctrl flag, fails this test and goes to the base class.
    if (zoomModifiers == Qt::NoModifier) {
        const int key = event->key();
        // Underscore is Shift with minus on many keyboards and counts as minus, just as = counts
        // as plus.
        if (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus || key == Qt::Key_Underscore) {
            event->accept();
            if (ready)
                _zoomTimeline(key == Qt::Key_Minus || key == Qt::Key_Underscore ? -1 : 1);
            return;
        }
    }
    RoutePage::keyPressEvent(event);
}

// Gives the strip and the timeline their page-level keys. Returning true keeps the press from the
// widget itself; unhandled keys continue on the normal way.
bool SyncManagerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == _strip && _handleStripKey(key))
            return true;
        if (watched == _timeline && _handleTimelineKey(key))
            return true;
    }
    return RoutePage::eventFilter(watched, event);
}

bool SyncManagerPage::_handleStripKey(QKeyEvent *event)
{
    // With a modifier held the key is passed on, so Ctrl+S still reaches keyPressEvent from here.
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Left:
        // Reported as handled even on the first page, where nothing moves, so Left at the edge
        // does not shift the focus. Repeats are accepted: holding the key keeps paging, and each
        // step starts playback at the new page.
        _previousPage();
        return true;
    case Qt::Key_Right:
        _nextPage();
        return true;
    default:
        break;
    }
    if (FocusScaleWrapper::isOkKey(event)) {
        // OK plays the selected page from its start.
        if (!event->isAutoRepeat())
            _selectPage(_selectedPageIndex);
        // Repeats of OK are swallowed too; otherwise they would go on to the strip.
        return true;
    }
    return false;
}

bool SyncManagerPage::_handleTimelineKey(QKeyEvent *event)
{
    // Shift is let through here, unlike on the strip, because it selects the larger step.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    // Shift with Left/Right takes the big step too, for keyboards without page keys.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Left:
        // Left makes the marker earlier and Right later. Holding the key repeats the step, and
        // each one plays again from the marker.
        _nudgeSelectedMarker(shift ? -kBigNudgeMs : -kNudgeMs);
        return true;
    case Qt::Key_Right:
        _nudgeSelectedMarker(shift ? kBigNudgeMs : kNudgeMs);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_ChannelUp:
        // Up means later in the audio and Down earlier, both by the large step.
        _nudgeSelectedMarker(kBigNudgeMs);
        return true;
    case Qt::Key_PageDown:
    case Qt::Key_ChannelDown:
        _nudgeSelectedMarker(-kBigNudgeMs);
        return true;
    default:
        break;
    }
    if (FocusScaleWrapper::isOkKey(event)) {
        // Each tap marks one page. If repeats counted, holding OK would put marker after marker at
        // nearly the same time.
        if (!event->isAutoRepeat())
            _tapAlong();
        return true;
    }
    return false;
}
