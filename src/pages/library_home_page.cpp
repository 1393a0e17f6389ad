#include "pages/library_home_page.h"

#include "data/services/thumbnail_helper.h"

#include "controllers/cover_queue.h"
#include "controllers/library_controller.h"
#include "core/app_theme.h"
#include "core/app_typography.h"
#include "core/reader_page_args.h"
#include "core/route_names.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/book_grid_item.h"
#include "widgets/book_grid_view.h"
#include "widgets/directional_focus.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/notice.h"
#include "widgets/path_bar.h"
#include "widgets/reported_task.h"
#include "widgets/screen_task.h"
#include "widgets/sort_menu_button.h"
#include "widgets/source_selector_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoroSignal>

#include <algorithm>
#include <cmath>

namespace {

const QString kLogPrefix = QStringLiteral("LIBRARY: ");
const QColor kPanelColor(0xFF1E293Bu);
const QColor kIconColor(0xFFE5E7EBu);

void drawBook(QPainter &p, const QRectF &box, const QColor &color)
{
    const qreal s = qMin(box.width(), box.height());
    QRectF r(0, 0, s * 0.78, s * 0.9);
    r.moveCenter(box.center());
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, s * 0.08, s * 0.08);
    p.setBrush(color.darker(170));
    p.drawRect(QRectF(r.left() + s * 0.12, r.top(), s * 0.07, r.height()));
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawRect(QRectF(r.left() + s * 0.28, r.top() + s * 0.2, r.width() - s * 0.4, s * 0.07));
    p.drawRect(QRectF(r.left() + s * 0.28, r.top() + s * 0.34, r.width() - s * 0.5, s * 0.07));
}

} // namespace

namespace home {

// An icon button of the header. It takes the focus (shown as a ring in the primary colour) and
// does nothing when pressed; the places are kept for features to come.
class HeaderButton : public QToolButton {
public:
    enum class Icon { star, cloud, settings };

    HeaderButton(Icon icon, const QString &tooltip, QWidget *parent) : QToolButton(parent), _icon(icon)
    {
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setAutoRaise(true);
    }

    void setExtent(int extent) { setFixedSize(extent, extent); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // OK is this control's own activation (a click; the reserved buttons do nothing).
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Select
            || event->key() == Qt::Key_Space) {
            event->accept();
            if (!event->isAutoRepeat())
                click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Space) {
            event->accept();
            return;
        }
        QToolButton::keyReleaseEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRectF box = FocusScaleWrapper::paintRoundButtonBackground(p, this, 2.5);

        const QColor ink = hasFocus() ? QColor(Qt::white) : kIconColor;
        const qreal s = box.width() * 0.5;
        QRectF icon(0, 0, s, s);
        icon.moveCenter(box.center());
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, qMax(1.6, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        switch (_icon) {
        case Icon::star: {
            QPainterPath star;
            const QPointF c = icon.center();
            for (int i = 0; i < 10; ++i) {
                const qreal radius = (i % 2 == 0) ? s / 2 : s / 4.6;
                const qreal angle = -M_PI / 2 + i * M_PI / 5;
                const QPointF pt(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle) + s * 0.04);
                i == 0 ? star.moveTo(pt) : star.lineTo(pt);
            }
            star.closeSubpath();
            p.drawPath(star);
            break;
        }
        case Icon::cloud: {
            QPainterPath cloud;
            const qreal base = icon.top() + s * 0.78;
            cloud.addEllipse(QRectF(icon.left(), icon.top() + s * 0.38, s * 0.44, s * 0.40));
            cloud.addEllipse(QRectF(icon.left() + s * 0.2, icon.top() + s * 0.14, s * 0.52, s * 0.54));
            cloud.addEllipse(QRectF(icon.left() + s * 0.52, icon.top() + s * 0.34, s * 0.46, s * 0.44));
            cloud.addRect(QRectF(icon.left() + s * 0.22, icon.top() + s * 0.5, s * 0.56, base - icon.top() - s * 0.5));
            p.drawPath(cloud.simplified());
            break;
        }
        case Icon::settings: {
            const QPointF c = icon.center();
            QPainterPath gear;
            const int teeth = 8;
            for (int i = 0; i < teeth * 2; ++i) {
                const qreal radius = (i % 2 == 0) ? s / 2 : s / 2.7;
                const qreal a1 = (i - 0.5) * M_PI / teeth;
                const qreal a2 = (i + 0.5) * M_PI / teeth;
                const QPointF p1(c.x() + radius * std::cos(a1), c.y() + radius * std::sin(a1));
                const QPointF p2(c.x() + radius * std::cos(a2), c.y() + radius * std::sin(a2));
                i == 0 ? gear.moveTo(p1) : gear.lineTo(p1);
                gear.lineTo(p2);
            }
            gear.closeSubpath();
            p.drawPath(gear);
            p.drawEllipse(c, s * 0.14, s * 0.14);
            break;
        }
        }
    }

private:
    Icon _icon;
};

// The book mark in front of the application's name.
class BookMark : public QWidget {
public:
    explicit BookMark(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        drawBook(p, QRectF(rect()), AppTheme::darkTheme().primary);
    }
};

// The copyright note below the grid: one focus stop, its texts take no focus.
class FooterBlock : public QWidget {
public:
    explicit FooterBlock(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("zvFooter"));
        setFocusPolicy(Qt::StrongFocus);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 14, 24, 14);
        layout->setSpacing(6);
        _copyright = new QLabel(QStringLiteral("© Pelloro Zorvia 版权所有"), this);
        _copyright->setObjectName(QStringLiteral("zvCopyright"));
        AppTypography::bind(_copyright, AppTypography::Style::SmallHint);
        _copyright->setAlignment(Qt::AlignCenter);
        _motto = new QLabel(QStringLiteral("听一句，读一页，让阅读听得见"), this);
        _motto->setObjectName(QStringLiteral("zvMotto"));
        _motto->setAlignment(Qt::AlignCenter);
        // The motto keeps one small size on every screen.
        QFont mottoFont = _motto->font();
        mottoFont.setPixelSize(11);
        _motto->setFont(mottoFont);
        QPalette mottoPalette = _motto->palette();
        mottoPalette.setColor(QPalette::WindowText, AppTypography::grey);
        _motto->setPalette(mottoPalette);
        for (QLabel *label : {_copyright, _motto}) {
            label->setFocusPolicy(Qt::NoFocus);
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            layout->addWidget(label);
        }
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }


    QSize sizeHint() const override
    {
        QSize hint = QWidget::sizeHint();
        // As wide as its texts need, centred by the layout.
        hint.setWidth(qMax(_copyright->sizeHint().width(), _motto->sizeHint().width()) + 48);
        return hint;
    }

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        Diagnostics::log(QString(), QStringLiteral("版权说明获得焦点"));
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(kPanelColor);
        p.setPen(QPen(AppTheme::darkTheme().primary, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }

private:
    QLabel *_copyright = nullptr;
    QLabel *_motto = nullptr;
};

// A spinning arc shown over the grid while a folder is being listed.
class LoadingIndicator : public QWidget {
public:
    explicit LoadingIndicator(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("zvLoadingIndicator"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(56, 56);
        _spin = new QVariantAnimation(this);
        _spin->setStartValue(0.0);
        _spin->setEndValue(360.0);
        _spin->setDuration(1000);
        _spin->setLoopCount(-1);
        connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _angle = v.toReal();
            update();
        });
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        _spin->start();
    }
    void hideEvent(QHideEvent *event) override
    {
        _spin->stop();
        QWidget::hideEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
        p.setPen(QPen(QColor(255, 255, 255, 40), 4));
        p.drawEllipse(box);
        p.setPen(QPen(AppTheme::darkTheme().primary, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, int(-_angle * 16), 100 * 16);
    }

private:
    QVariantAnimation *_spin = nullptr;
    qreal _angle = 0;
};

} // namespace home

using namespace home;

LibraryHomePage::LibraryHomePage(LibraryController *controller, QWidget *parent)
    : RoutePage(parent), _controller(controller)
{
    setObjectName(QStringLiteral("zvScaffold"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_buildHeader());
    _sourceBar = new SourceSelectorBar(this);
    auto *barRow = new QHBoxLayout;
    // The bar keeps its own room for the growing chips; together they line up with the header.
    barRow->setContentsMargins(20, 0, 20, 0);
    barRow->addWidget(_sourceBar);
    layout->addLayout(barRow);
    QWidget *pathRow = _buildPathRow();
    layout->addWidget(pathRow);
    layout->addWidget(_buildContent(), 1);
    // Down from the sources or the path row lands in the grid (on the nearest tile of its first
    // row) whenever it has tiles; the footer is reached from the grid's last row and Up or Left
    // from it goes back there.
    DirectionalFocus::preferWhenMoving(_sourceBar, DirectionalFocus::Direction::down, _grid);
    DirectionalFocus::preferWhenMoving(pathRow, DirectionalFocus::Direction::down, _grid);
    DirectionalFocus::preferWhenMoving(_grid, DirectionalFocus::Direction::down, _grid);
    // Up from a tile goes to the row above it, and from the first row to the path row, however
    // few tiles that row holds: the sort button at the far right stays reachable.
    DirectionalFocus::preferWhenMoving(_grid, DirectionalFocus::Direction::up, _grid);
    DirectionalFocus::preferWhenMoving(_scroll, DirectionalFocus::Direction::up, pathRow);
    DirectionalFocus::preferWhenMoving(_footer, DirectionalFocus::Direction::up, _grid);
    DirectionalFocus::preferWhenMoving(_footer, DirectionalFocus::Direction::left, _grid);

    _timer = new QTimer(this);
    _timer->setInterval(clockIntervalMs);
    connect(_timer, &QTimer::timeout, this, &LibraryHomePage::_updateTime);

    DirectionalFocus::install(this);

    if (_controller) {
        _sourceBar->bindController(_controller);
        connect(_controller, &LibraryController::changed, this, &LibraryHomePage::_rebuild);
        // A remote source that could not be listed: the notice shows while this screen does.
        connect(_controller, &LibraryController::listingFailed, this,
                [this](const QString &notice) { Notice::show(this, notice); });
    }
    // A book read for the first time gets its cover while the reader is open (or just after):
    // the tile shows it at once, without listing the folder again.
    connect(&ThumbnailNotifier::instance(), &ThumbnailNotifier::written, this, [this](const QString &thumbPath) {
        for (BookGridItem *tile : _grid->boundTiles())
            if (tile->coverPath() == thumbPath)
                tile->refreshCover();
    });
    _rebuild();
}

void LibraryHomePage::didPopNext()
{
    // Back from a book or lesson: the recent list shows where it was left, with the book just
    // read first; the focus follows it there.
    if (_controller && _controller->showsRecent()) {
        const bool inGrid = _grid->indexOf(QApplication::focusWidget()) >= 0;
        ScreenTask::run(
            this, _controller->loadBooks(),
            [this, inGrid] {
                if (inGrid)
                    _requestFocusOnGridItem(0);
            },
            [this](std::exception_ptr failure) { Notice::show(this, describeError(failure)); },
            ScreenTask::consoleLine(kLogPrefix + QStringLiteral("❌ 最近阅读未能读取: ")));
    }
    for (BookGridItem *tile : _grid->boundTiles())
        tile->refreshCover();
}

LibraryHomePage::~LibraryHomePage()
{
    qApp->removeEventFilter(this);
    if (_observer)
        _observer->unsubscribe(this);
    if (_timer)
        _timer->stop();
    // The grid nodes go with their tiles (children of the grid).
}

QWidget *LibraryHomePage::_buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("zvHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(32, 20, 32, 6);
    row->setSpacing(12);

    auto *mark = new BookMark(header);
    mark->setObjectName(QStringLiteral("zvHeaderBook"));
    mark->setFixedSize(36, 36);
    row->addWidget(mark);

    auto *title = new QLabel(QStringLiteral("Pelloro"), header);
    title->setObjectName(QStringLiteral("zvHomeTitle"));
    auto *subTitle = new QLabel(QStringLiteral("Zorvia"), header);
    subTitle->setObjectName(QStringLiteral("zvHomeSubTitle"));
    AppTypography::bind(title, AppTypography::Style::Title);
    AppTypography::bind(subTitle, AppTypography::Style::SubTitle);
    row->addWidget(title, 0, Qt::AlignBaseline);
    row->addWidget(subTitle, 0, Qt::AlignBaseline);
    row->addStretch(1);

    const std::pair<HeaderButton::Icon, QString> buttons[] = {
        {HeaderButton::Icon::star, QStringLiteral("预留功能1")},
        {HeaderButton::Icon::cloud, QStringLiteral("预留功能2")},
        {HeaderButton::Icon::settings, QStringLiteral("设置")},
    };
    for (const auto &[icon, tooltip] : buttons) {
        auto *button = new HeaderButton(icon, tooltip, header);
        button->setObjectName(QStringLiteral("zvHeaderButton"));
        button->setExtent(48);
        if (icon == HeaderButton::Icon::settings) {
            connect(button, &QToolButton::clicked, this, [this] {
                if (Navigator *navigator = Navigator::of(this))
                    runReported(navigator->push(AppRoutes::settings), this, kLogPrefix, QStringLiteral("页面未能打开"));
            });
        }
        row->addWidget(button);
        _headerButtons << button;
    }
    row->addSpacing(8);
    _clock = new QLabel(header);
    _clock->setObjectName(QStringLiteral("zvClock"));
    AppTypography::bind(_clock, AppTypography::Style::Body);
    row->addWidget(_clock);
    return header;
}

QWidget *LibraryHomePage::_buildPathRow()
{
    auto *rowWidget = new QWidget(this);
    rowWidget->setObjectName(QStringLiteral("zvPathRow"));
    auto *row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(32, 2, 32, 6);
    row->setSpacing(12);
    _pathBar = new PathBar(QStringLiteral("/"), {}, rowWidget);
    _pathBar->setObjectName(QStringLiteral("zvPathBar"));
    row->addWidget(_pathBar, 1);
    _sortButton = new SortMenuButton(SortType::name, [this](SortType type) {
        if (_controller)
            _controller->changeSort(type);
    }, rowWidget);
    _sortButton->setObjectName(QStringLiteral("zvSortButton"));
    row->addWidget(_sortButton);
    return rowWidget;
}

QWidget *LibraryHomePage::_buildContent()
{
    auto *holder = new QWidget(this);
    auto *stack = new QGridLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);

    _scroll = new QScrollArea(holder);
    _scroll->setObjectName(QStringLiteral("zvLibraryScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The area itself is no focus stop; its tiles and the footer are.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setStyleSheet(QStringLiteral(
        "QScrollArea#zvLibraryScroll, QWidget#zvLibraryContent { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
        "QScrollBar::handle:vertical { background: #334155; border-radius: 2px; min-height: 40px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("zvLibraryContent"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    // The wrappers' own padding gives the growing tiles room at the edges.
    column->setContentsMargins(20, 4, 20, 0);
    column->setSpacing(16);
    _grid = new BookGridView(columns, [this](BookGridItem *tile, int index) { _bindTile(tile, index); }, content);
    _grid->setObjectName(QStringLiteral("zvGrid"));
    _covers = new CoverQueue(this);
    _covers->setPaused(!isVisible());
    // Covers follow the tiles: once per turn of the event loop, however many moves came.
    connect(_grid, &BookGridView::windowChanged, this, [this] {
        if (_coversScheduled)
            return;
        _coversScheduled = true;
        QTimer::singleShot(0, this, [this] {
            _coversScheduled = false;
            _queueCovers();
        });
    });
    column->addWidget(_grid);
    _footer = new FooterBlock(content);
    column->addWidget(_footer, 0, Qt::AlignHCenter);
    auto *closing = new QWidget(content);
    closing->setObjectName(QStringLiteral("zvClosingBlock"));
    closing->setFixedHeight(closingBlockHeight);
    closing->setFocusPolicy(Qt::NoFocus);
    column->setSpacing(16);
    column->addWidget(closing);
    column->addStretch(1);
    _scroll->setWidget(content);

    _loading = new LoadingIndicator(holder);
    stack->addWidget(_scroll, 0, 0);
    stack->addWidget(_loading, 0, 0, Qt::AlignCenter);
    _loading->raise();
    _loading->hide();
    return holder;
}

QList<BookGridItem *> LibraryHomePage::tiles() const
{
    return _grid->boundTiles();
}

QWidget *LibraryHomePage::gridFocusNode(int index) const
{
    BookGridItem *tile = _grid->materialize(index);
    return tile ? tile->focusNode() : nullptr;
}

QWidget *LibraryHomePage::footer() const
{
    return _footer;
}

QWidget *LibraryHomePage::loadingIndicator() const
{
    return _loading;
}

QList<QWidget *> LibraryHomePage::headerButtons() const
{
    QList<QWidget *> out;
    for (HeaderButton *b : _headerButtons)
        out << b;
    return out;
}

void LibraryHomePage::onRouteOpened()
{
    _updateTime();
    _timer->start();
    // Every key of the application passes the listener, also while another screen is on top.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    if (PageRoute *r = route()) {
        _observer = r->navigator()->observer();
        if (_observer)
            _observer->subscribe(this, r);
    }
}

QString LibraryHomePage::formatClock(const QTime &time)
{
    return QStringLiteral("%1:%2")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

void LibraryHomePage::_updateTime()
{
    _clockText = formatClock(QTime::currentTime());
    _clock->setText(_clockText);
}

void LibraryHomePage::_applySizes()
{
    // The texts follow the window through their bound styles; the header's pictures are sized
    // from the same styles here, on every rebuild and resize.
    const TextStyle titleStyle = AppTypography::title(this);
    const TextStyle bodyStyle = AppTypography::body(this);
    const int iconExtent = qRound(bodyStyle.fontSize * 2.4);
    for (HeaderButton *b : std::as_const(_headerButtons))
        b->setExtent(iconExtent);
    if (auto *mark = findChild<QWidget *>(QStringLiteral("zvHeaderBook")))
        mark->setFixedSize(qRound(titleStyle.fontSize * 1.3), qRound(titleStyle.fontSize * 1.3));
}

void LibraryHomePage::resizeEvent(QResizeEvent *event)
{
    RoutePage::resizeEvent(event);
    _applySizes();
}

void LibraryHomePage::_rebuild()
{
    _applySizes();

    if (!_controller)
        return;
    const LibraryController &c = *_controller;

    if (c.canGoUp())
        _pathBar->setPath(c.currentPath(), [this] { _goUpDirectoryAndRestoreFocus(); });
    else
        _pathBar->setPath(c.currentPath());
    _sortButton->setSortType(c.sortType());

    const std::optional<qint64> sourceId = c.currentSource() ? std::optional(c.currentSource()->id) : std::nullopt;
    if (sourceId != _shownSourceId) {
        _shownSourceId = sourceId;
        DirectionalFocus::jumpScroll(_scroll->verticalScrollBar(), 0);
    }

    // Only the tiles near the view are filled; the others are filled as they come near it.
    _ensureGridFocusNodes(int(c.books().size()));
    _loading->setVisible(c.isLoading());
    if (c.isLoading())
        _loading->raise();
}

void LibraryHomePage::_ensureGridFocusNodes(int count)
{
    count = qMax(0, count);
    if (count < _grid->count()) {
        // A node that goes away must not leave the remote without a visible focus: it moves to
        // the last remaining tile, or, in an empty folder, to the path row.
        const int focused = _grid->indexOf(QApplication::focusWidget());
        if (focused >= count) {
            QWidget *next = count > 0 ? _grid->materialize(count - 1)->focusNode() : nullptr;
            if (!next)
                next = _pathBar->goUpButton() ? static_cast<QWidget *>(_pathBar->goUpButton()) : _sortButton;
            next->setFocus(Qt::OtherFocusReason);
        }
    }
    // Binds the tiles near the view again: a position keeps its tile, and the focus, while
    // its entry changes.
    _grid->setCount(count);
}

void LibraryHomePage::_bindTile(BookGridItem *tile, int index)
{
    if (!_controller || index < 0 || index >= _controller->books().size())
        return;
    const LibraryEntry &entry = _controller->books().at(index);
    tile->setEntry(entry.title, entry.coverPath.value_or(QString()), entry.extra.value_or(QString()), entry.isDir);
    tile->setOnActivate([this, entry, index] { _onItemTap(entry, index); });
}

void LibraryHomePage::_queueCovers()
{
    if (!_controller || !_covers || !_controller->currentSource())
        return;
    const QList<LibraryEntry> &books = _controller->books();
    // Nearest to the focused tile, else to the middle of the view.
    int centre = _grid->indexOf(QApplication::focusWidget());
    if (centre < 0 && _scroll) {
        const QPoint middle = _grid->mapFrom(_scroll->viewport(), _scroll->viewport()->rect().center());
        centre = _grid->indexOf(_grid->childAt(middle));
    }
    QList<int> positions;
    for (BookGridItem *tile : _grid->boundTiles())
        positions << _grid->indexOf(tile);
    if (centre < 0)
        centre = positions.isEmpty() ? 0 : positions.first();
    std::stable_sort(positions.begin(), positions.end(),
                     [centre](int a, int b) { return std::abs(a - centre) < std::abs(b - centre); });
    QList<CoverQueue::Book> wanted;
    for (int index : std::as_const(positions)) {
        if (index < 0 || index >= books.size())
            continue;
        const LibraryEntry &entry = books.at(index);
        if (!entry.coverPath)
            continue;
        if (const std::optional<QString> local = _controller->localBookFile(entry))
            wanted.append({*_controller->currentSource(), entry.path, *local, *entry.coverPath});
    }
    _covers->want(std::move(wanted));
}

void LibraryHomePage::showEvent(QShowEvent *event)
{
    RoutePage::showEvent(event);
    if (_covers)
        _covers->setPaused(false);
}

void LibraryHomePage::hideEvent(QHideEvent *event)
{
    // The reader (or another screen) is in front: its pages come first.
    if (_covers)
        _covers->setPaused(true);
    RoutePage::hideEvent(event);
}

void LibraryHomePage::_requestFocusOnGridItem(int index)
{
    // Context object this: dropped when the screen has been closed in the meantime.
    QTimer::singleShot(0, this, [this, index] {
        if (index < 0 || index >= _grid->count())
            return;
        if (BookGridItem *tile = _grid->materialize(index))
            tile->focusNode()->setFocus(Qt::OtherFocusReason);
    });
}

int LibraryHomePage::gridPagingTarget(int key, int current, int count, int columns, int rowsPerPage)
{
    if (count <= 0 || current < 0 || current >= count)
        return -1;
    const int step = qMax(1, rowsPerPage) * columns;
    switch (key) {
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return count - 1;
    case Qt::Key_PageDown:
    case Qt::Key_ChannelDown:
        // One screen further in the same column, or the last tile when that lies past the end.
        return current + step < count ? current + step : count - 1;
    case Qt::Key_PageUp:
    case Qt::Key_ChannelUp:
        return current - step >= 0 ? current - step : current % columns;
    default:
        return -1;
    }
}

bool LibraryHomePage::_handleGridPagingKey(QKeyEvent *event)
{
    const int key = event->key();
    if (key != Qt::Key_Home && key != Qt::Key_End && key != Qt::Key_PageDown && key != Qt::Key_PageUp
        && key != Qt::Key_ChannelDown && key != Qt::Key_ChannelUp)
        return false;
    if (!_isTopRoute() || !isVisible())
        return false;
    const int current = _grid->indexOf(QApplication::focusWidget());
    const int target = gridPagingTarget(key, current, _grid->count(), columns, _grid->rowsPerPage());
    if (target < 0)
        return false;
    if (target != current) {
        BookGridItem *tile = _grid->materialize(target);
        const bool forward = target > current;
        // Scrolled like an arrow move in that direction, the margin rule then applies as usual.
        tile->focusNode()->setFocus(Qt::OtherFocusReason);
        DirectionalFocus::ensureVisibleForMove(tile, forward ? DirectionalFocus::Direction::down
                                                             : DirectionalFocus::Direction::up);
    }
    event->accept();
    return true;
}

QString LibraryHomePage::routeFor(const LibraryEntry &entry)
{
    switch (entry.opens()) {
    case LibraryEntry::Opens::video:
        return AppRoutes::videoSentence;
    case LibraryEntry::Opens::sentencePlayer:
        return AppRoutes::audioSentence;
    case LibraryEntry::Opens::reader:
    case LibraryEntry::Opens::folder:
        return AppRoutes::reader;
    case LibraryEntry::Opens::nothing:
        break;
    }
    return {};
}

void LibraryHomePage::_onItemTap(const LibraryEntry &entry, int index)
{
    if (!_controller || !_controller->currentSource())
        return;
    if (entry.isDir) {
        _folderTileIndex.insert(entry.path, index);
        ++_navigation;
        runReported(_controller->enterDirectory(entry), this, kLogPrefix,
                    QStringLiteral("文件夹未能打开"));
        _requestFocusOnGridItem(0);
        return;
    }
    if (const std::optional<RecentEntity> record = LibraryController::recordOf(entry)) {
        _openRecent(*record);
        return;
    }
    const QString name = routeFor(entry);
    if (name.isEmpty())
        return;
    Navigator *navigator = Navigator::of(this);
    if (!navigator)
        return;
    QVariant argument;
    if (name == AppRoutes::videoSentence)
        argument = QVariant::fromValue(entry);
    else
        argument = QVariant::fromValue(ReaderPageArgs{*_controller->currentSource(), entry.path, entry.title});
    // Not awaited: the screen takes no result from the pushed route.
    runReported(navigator->push(name, argument), this, kLogPrefix, QStringLiteral("页面未能打开"));
}

void LibraryHomePage::_goUpDirectoryAndRestoreFocus()
{
    if (!_controller)
        return;
    const QString leftPath = _controller->currentPath();
    const quint64 navigation = ++_navigation;
    ScreenTask::run(
        this, _controller->goUpDirectory(),
        [this, leftPath, navigation] {
            // The focus goes back once the parent's listing is shown, so the position is clamped
            // against the parent's entries; a newer folder move takes over.
            if (_navigation != navigation)
                return;
            QTimer::singleShot(0, this, [this, leftPath] {
                if (!_controller || _controller->books().isEmpty())
                    return;
                const int last = int(_controller->books().size()) - 1;
                _requestFocusOnGridItem(qBound(0, _folderTileIndex.value(leftPath, 0), last));
            });
        },
        [this](std::exception_ptr failure) { Notice::show(this, describeError(failure)); },
        [](std::exception_ptr failure) {
            Diagnostics::logError(kLogPrefix, QStringLiteral("❌ 上级文件夹未能打开"), failure);
        });
}

bool LibraryHomePage::onBackRequested()
{
    if (_controller && _controller->canGoUp())
        _goUpDirectoryAndRestoreFocus();
    else
        _runBackOnLibraryTop();
    return true;
}

void LibraryHomePage::_runBackOnLibraryTop()
{
    // One dialog at a time; a Back pressed while it is open belongs to the dialog.
    if (_quitDialog && _quitDialog->isVisible())
        return;
    ScreenTask::run(
        this, _handleBackOnLibraryTop(),
        [this](bool quit) {
            if (quit)
                _quitApplication();
        },
        [](std::exception_ptr failure) {
            Diagnostics::logError(kLogPrefix, QStringLiteral("❌ 退出对话框未能打开"), failure);
        });
}

QCoro::Task<bool> LibraryHomePage::_handleBackOnLibraryTop()
{
    const Question question{QStringLiteral("zvQuit"), QStringLiteral("退出程序"),
                            QStringLiteral("确定要退出Pelloro Zorvia 吗？"), QStringLiteral("退出")};
    co_return co_await _ask(question, &_quitDialog);
}

QCoro::Task<bool> LibraryHomePage::_ask(Question question, QPointer<QMessageBox> *slot)
{
    auto *box = new QMessageBox(window());
    box->setObjectName(question.objectName + QStringLiteral("Dialog"));
    // Application-modal like the other dialogs: window managers (openbox) take the close button
    // away from a window with a window-modal child, and the window must stay closable.
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(question.title);
    box->setText(question.text);
    box->setIcon(QMessageBox::NoIcon);
    QPushButton *cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPushButton *quit = box->addButton(question.confirm, QMessageBox::AcceptRole);
    cancel->setObjectName(question.objectName + QStringLiteral("Cancel"));
    quit->setObjectName(question.objectName + QStringLiteral("Confirm"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The remote moves between the two buttons with the arrows.
    DirectionalFocus::install(box);
    AppTypography::bind(box, AppTypography::Style::Body);
    *slot = box;

    bool chosen = false;
    QPointer<QPushButton> quitButton = quit;
    connect(box, &QDialog::finished, box, [box, quitButton, &chosen] {
        chosen = quitButton && box->clickedButton() == quitButton;
    });
    // Where the remote was; it goes back there when the user stays.
    QPointer<QWidget> before = QApplication::focusWidget();
    box->open();
    cancel->setFocus(Qt::OtherFocusReason);
    // Deleted only after the wait has resumed: the awaiter must outlive the signal.
    QPointer<QMessageBox> guard = box;
    co_await qCoro(box, &QDialog::finished);
    if (guard)
        guard->deleteLater();
    if (!chosen && before && before->isVisible())
        before->setFocus(Qt::OtherFocusReason);
    co_return chosen;
}

void LibraryHomePage::_openRecent(const RecentEntity &record)
{
    if (!_controller)
        return;
    const auto opened = [this, record](LibraryController::RecentTarget target) {
        using Status = LibraryController::RecentTarget::Status;
        if (target.status == Status::sourceGone) {
            _offerRemoval(record, QStringLiteral("「%1」所在的书库源已被删除，无法打开。").arg(record.title));
            return;
        }
        if (target.status == Status::fileGone) {
            _offerRemoval(record, QStringLiteral("找不到「%1」：文件已被移走或删除。").arg(record.title));
            return;
        }
        Navigator *navigator = Navigator::of(this);
        if (!navigator || !target.source || !target.origin)
            return;
        QString name = AppRoutes::reader;
        QVariant argument;
        if (target.openRecord) {
            name = AppRoutes::audioSentence;
            argument = QVariant::fromValue(record);
        } else {
            ReaderPageArgs args{*target.source, target.origin->sourcePath, record.title};
            if (target.origin->kind == RecentOrigin::Kind::lesson) {
                // Its local copy is gone: the player fetches it again and finds its place itself.
                name = AppRoutes::audioSentence;
            } else {
                args.resumePage = record.lastPage;
                args.resumePositionMs = record.lastPositionMs;
            }
            argument = QVariant::fromValue(args);
        }
        runReported(navigator->push(name, argument), this, kLogPrefix, QStringLiteral("页面未能打开"));
    };
    ScreenTask::run(
        this, _controller->resolveRecent(record), opened,
        [this](std::exception_ptr failure) { Notice::show(this, describeError(failure)); },
        ScreenTask::consoleLine(kLogPrefix + QStringLiteral("❌ 最近阅读未能打开: ")));
}

void LibraryHomePage::_offerRemoval(const RecentEntity &record, const QString &text)
{
    if (_recentDialog && _recentDialog->isVisible())
        return;
    const Question question{QStringLiteral("zvRecentGone"), QStringLiteral("无法打开"), text,
                            QStringLiteral("从列表中移除")};
    const QString key = record.bookKey;
    ScreenTask::run(
        this, _ask(question, &_recentDialog),
        [this, key](bool remove) {
            if (remove && _controller)
                runReported(_controller->removeRecent(key), this, kLogPrefix, QStringLiteral("记录未能移除"));
        },
        [](std::exception_ptr) {}, ScreenTask::consoleLine(kLogPrefix + QStringLiteral("❌ 对话框未能打开: ")));
}

void LibraryHomePage::_quitApplication()
{
    // Nothing is saved first: the sources are stored as they change.
    if (QWidget *top = window())
        top->close();
    QCoreApplication::quit();
}

bool LibraryHomePage::isMenuKey(const QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Menu || key == Qt::Key_CapsLock)
        return true;
    return QKeySequence(key).toString().compare(QLatin1String("menu"), Qt::CaseInsensitive) == 0;
}

bool LibraryHomePage::_isTopRoute() const
{
    PageRoute *r = route();
    return r && r->isCurrent();
}

void LibraryHomePage::_handleRawKey(QKeyEvent *event)
{
    if (!_isTopRoute())
        return;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return; // the focus system moves the focus
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return; // the focused control acts on it
    default:
        break;
    }
    if (!isMenuKey(event))
        return;
    if (event->type() == QEvent::KeyPress) {
        _menuKeyDown = true;
    } else if (event->type() == QEvent::KeyRelease && !event->isAutoRepeat() && _menuKeyDown) {
        _menuKeyDown = false;
        Diagnostics::log(QString(), QStringLiteral("Menu key released"));
    }
}

bool LibraryHomePage::eventFilter(QObject *watched, QEvent *event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWidgetType()) {
        // A key no widget takes travels up to the parents; the listener sees it once.
        auto *receiver = static_cast<QWidget *>(watched);
        auto *last = qobject_cast<QWidget *>(_lastKeyReceiver.data());
        const bool propagated = event == _lastKeyEvent && last && receiver->isAncestorOf(last);
        _lastKeyEvent = event;
        _lastKeyReceiver = receiver;
        if (!propagated)
            _handleRawKey(static_cast<QKeyEvent *>(event));
        // Home, End and the paging keys move the focus through the grid; held, each repeat
        // moves on.
        if (event->type() == QEvent::KeyPress && _handleGridPagingKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    // Never consumed: the focus system and the focused control get every key as usual.
    return RoutePage::eventFilter(watched, event);
}
