/*
 * Shows the library's sources as a scrolling row of pills beside an add button, and turns OK, taps
 * and long presses into model calls, a sheet or a dialog. Data comes in through setSources, which
 * matches chips to sources by id, reuses them and puts them in the given order. Input goes back
 * out through callbacks bound to the id, which look the source up again when they run. With a
 * bound controller this forms a loop: an action asks the model, the model emits changed, and
 * setSources shows the result. Focus moves go through a delayed call, because chips may not be
 * visible yet when focus is wanted.
 */
#include "widgets/source_selector_bar.h"

#include "controllers/library_controller.h"
#include "core/app_theme.h"
#include "core/app_typography.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/notice.h"
#include "widgets/reported_task.h"
#include "widgets/screen_task.h"
#include "widgets/source_dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStyleHints>
#include <QTimer>

#include <QCoroSignal>

namespace {

const QString kLogPrefix = QStringLiteral("LIBRARY: ");
constexpr qreal kCornerRadius = 20;
constexpr qreal kScrollMargin = 72;

// Chips and the add button share this, so both get the same scroll margin and corner radius. A
// null focusNode leaves the wrapper to use its own node, which addFocusNode() then returns.
FocusScaleWrapper *wrap(QWidget *child, std::function<void()> activate, QWidget *focusNode, QWidget *parent)
{
    return new FocusScaleWrapper(child, std::move(activate), kScrollMargin, focusNode, kCornerRadius, parent);
}

QIcon plusIcon(int size, const QColor &color)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the size but at least 2 pixels. At size 64 the pen is 8 wide and
    // the inset 12.8, so both bars run from 12.8 to 51.2.
    QPen pen(color, qMax(2.0, size / 8.0), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const qreal inset = size * 0.2;
    painter.drawLine(QPointF(size / 2.0, inset), QPointF(size / 2.0, size - inset));
    painter.drawLine(QPointF(inset, size / 2.0), QPointF(size - inset, size / 2.0));
    return QIcon(pixmap);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SourceChipFace

SourceChipFace::SourceChipFace(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Its size comes from the chip style, which follows the window.
    AppTypography::follow(this);
}

// The pill's width depends on the text, so a new text needs a new layout as well as a repaint. An
// unchanged text returns early, which keeps repeated setSources calls from laying the row out
// again.
void SourceChipFace::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void SourceChipFace::setSelected(bool selected)
{
    if (selected == _selected)
        return;
    _selected = selected;
    update();
}

// Padding is taken from the font height, so the pill keeps its proportions as the style changes.
// With a font height of 20 and a name 60 wide, padX is 24 and padY 11, which gives 108 by 42.
QSize SourceChipFace::sizeHint() const
{
    const QFontMetrics metrics(AppTypography::sourceChip(this).font());
    const int padX = qRound(metrics.height() * 1.2);
    const int padY = qRound(metrics.height() * 0.55);
    return {metrics.horizontalAdvance(_text) + 2 * padX, metrics.height() + 2 * padY};
}

void SourceChipFace::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the smoothed edge inside the widget. Half the box height as
    // radius makes the ends full half circles: a widget 42 high gives a box of 41 and a radius of
    // 20.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(_selected ? selectedBackground : background);
    painter.drawRoundedRect(box, radius, radius);
    const TextStyle style = AppTypography::sourceChip(this);
    painter.setFont(style.font());
    painter.setPen(_selected ? selectedText : text_);
    painter.drawText(rect(), Qt::AlignCenter, _text);
}

void SourceChipFace::changeEvent(QEvent *event)
{
    // The text style follows the window's size.
    if (event->type() == QEvent::ParentChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

namespace {

// The chips' row: as wide as the room beside the add button, as tall as the chips, scrolled
// sideways (by the focus, the wheel or a drag of the content) when the chips need more room.
// Chips are never squeezed: each keeps the width its name needs.
class ChipArea : public QScrollArea {
public:
    explicit ChipArea(QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("zvSourceChipArea"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content fills the area when there is spare room and keeps its minimum size when
        // there is not; only then is there something to scroll.
        setWidgetResizable(true);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The screen's own colour: the focus glow fades over it and leaves nothing behind.
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, AppTheme::darkTheme().scaffoldBackground);
        palette.setColor(QPalette::Base, AppTheme::darkTheme().scaffoldBackground);
        setPalette(palette);
        viewport()->setAutoFillBackground(true);
    }
    QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {content.width(), content.height()};
    }
    // The zero minimum width lets the bar become narrower than its chips, which then scroll. The
    // height is the content's own, so the row is not cut off at the bottom.
    QSize minimumSizeHint() const override
    {
        return {0, widget() ? widget()->sizeHint().height() : 0};
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        // An ordinary mouse wheel scrolls the row sideways.
        const QPoint delta = event->angleDelta();
        // A sideways delta wins over a vertical one. One usual wheel notch of 120 moves the row by
        // 60 pixels, and turning the wheel up moves towards the first chip.
        const int steps = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - steps / 2);
        event->accept();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The chips' sizes follow the window: the row's height follows them.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// SourceChip

SourceChip::SourceChip(SourceEntity source, bool selected, bool autofocus, Actions actions, QWidget *parent)
    : QWidget(parent), _source(std::move(source)), _selected(selected), _autofocus(autofocus),
      _actions(std::move(actions))
{
    _focusNode = new SourceChipFace(this);
    _focusNode->setObjectName(QStringLiteral("SourceChip(") + _source.name + QLatin1Char(')'));
    _focusNode->setText(_source.name);
    _focusNode->setSelected(_selected);
    _focusNode->installEventFilter(this);

    // OK reaches _handleOkOrTap through the wrapper's callback, while the mouse reaches it through
    // eventFilter on the face, so both inputs follow the same rules.
    _wrapper = wrap(_focusNode, [this] { _handleOkOrTap(); }, _focusNode, this);
    _wrapper->setRingColour(_selected ? QColor(Qt::white) : QColor());
    // A chip is as wide as its name needs, never squeezed: the row scrolls instead.
    _wrapper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_wrapper);

    _longPress = new QTimer(this);
    _longPress->setSingleShot(true);
    _longPress->setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    // A press held for the platform's long-press time opens the sheet while the button is still
    // down. The timer has run out by then, so the later release does not count as a tap.
    connect(_longPress, &QTimer::timeout, this, [this] {
        _longPressed = true;
        _startMenu();
    });
}

// Refreshes the name for the same source. The selection is left alone, and setSources sets it
// separately right after this call.
void SourceChip::setSource(const SourceEntity &source)
{
    _source = source;
    _focusNode->setObjectName(QStringLiteral("SourceChip(") + _source.name + QLatin1Char(')'));
    _focusNode->setText(_source.name);
}

void SourceChip::setSelected(bool selected)
{
    // Compared before _selected is overwritten. A refresh that passes true to a chip already
    // selected therefore leaves the focus where the user has moved it.
    const bool becameSelected = selected && !_selected;
    _selected = selected;
    _focusNode->setSelected(selected);
    // The selected chip is filled with the primary colour: its focus ring is white.
    _wrapper->setRingColour(selected ? QColor(Qt::white) : QColor());
    if (becameSelected)
        _focusBack();
}

void SourceChip::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show may take the focus; hiding the screen and showing it again leaves the
    // focus alone.
    if (_shownOnce)
        return;
    _shownOnce = true;
    // The "recent" chip is where the home screen's focus starts.
    if (_autofocus)
        _focusBack();
}

// The chip does not mark itself as selected here. The mark arrives through setSources once the
// model reports the change, so a second OK before that runs select again instead of opening the
// sheet.
void SourceChip::_handleOkOrTap()
{
    if (_selected) {
        _startMenu();
        return;
    }
    if (!_selected && _actions.select)
        _actions.select();
    _focusBack();
}

void SourceChip::_startMenu()
{
    _openMenu();
}

namespace {

// Shows the chip's sheet over window and gives the choice ("edit", "delete", "clear" or "").
QCoro::Task<QString> askSheet(QWidget *window, SourceActionSheet::Kind kind)
{
    // The sheet is deleted here, after its choice is read: a sheet that deleted itself on
    // closing would take the queued resumption of this coroutine with it.
    QPointer<SourceActionSheet> sheet = new SourceActionSheet(window, kind);
    sheet->open();
    co_await qCoro(sheet.data(), &QDialog::finished);
    QString choice;
    // If the sheet is already gone, the choice stays empty, which the caller treats as closed
    // without a choice.
    if (sheet) {
        choice = sheet->choice();
        sheet->deleteLater();
    }
    co_return choice;
}

} // namespace

void SourceChip::_openMenu()
{
    // OK and a long press can both ask for the sheet; the flag keeps a second one from opening
    // over the first.
    if (_menuOpen)
        return;
    _menuOpen = true;
    // Runs once the sheet has been answered. The flag is cleared and the focus requested before
    // the action, so the chip is ready again whatever the action does. An empty choice, or one
    // without a callback, does nothing more.
    const auto closed = [this](const QString &choice) {
        _menuOpen = false;
        _focusBack();
        if (choice == QLatin1String("edit") && _actions.edit)
            _actions.edit();
        else if (choice == QLatin1String("delete") && _actions.remove)
            _actions.remove();
        else if (choice == QLatin1String("clear") && _actions.clear)
            _actions.clear();
    };
    const auto kind = isRecent() ? SourceActionSheet::Kind::recentList : SourceActionSheet::Kind::source;
    // The failure handler also goes through closed, with an empty choice. Without that, _menuOpen
    // would stay true after an error and the chip could not open its sheet again.
    ScreenTask::run(
        this, askSheet(window(), kind), closed, [closed](std::exception_ptr) { closed(QString()); },
        [](std::exception_ptr failure) { Diagnostics::logError(kLogPrefix, QStringLiteral("❌ 菜单未能打开"), failure); });
}

void SourceChip::_focusBack()
{
    // A zero timer waits until control is back in the event loop; a chip just made by setSources
    // is not visible yet when it asks for the focus. The request is dropped if the face is gone or
    // still hidden by then.
    QPointer<QWidget> node = _focusNode;
    QTimer::singleShot(0, this, [node] {
        if (node && node->isVisible())
            node->setFocus(Qt::OtherFocusReason);
    });
}

bool SourceChip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _focusNode)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            _longPressed = false;
            _longPress->start();
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Read before stop(), which would make the timer look inactive in every case. An
            // active timer means the press was shorter than a long press.
            const bool wasPending = _longPress->isActive();
            _longPress->stop();
            // A release after a long press is part of it; a release outside cancels the tap.
            if (wasPending && !_longPressed && _focusNode->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
                _handleOkOrTap();
            return true;
        }
        break;
    // Qt sends the second press of a double click as this event. Swallowing it leaves the timer
    // stopped, so the release that follows is no tap and a quick double click selects without also
    // opening the sheet.
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// SourceSelectorBar

SourceSelectorBar::SourceSelectorBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sourceSelectorBar"));
    auto *layout = new QHBoxLayout(this);
    // Room for the focused controls to grow and glow.
    layout->setContentsMargins(0, 0, 12, 0);
    layout->setSpacing(14);
    _chipArea = new ChipArea(this);
    auto *chips = new QWidget(_chipArea);
    chips->setObjectName(QStringLiteral("zvSourceChips"));
    chips->setAutoFillBackground(true);
    auto *chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(12, 10, 12, 14);
    chipLayout->setSpacing(0);
    // Chips live in an inner row of their own, ahead of the stretch. setSources can then remove
    // and append them freely, while the stretch stays last and keeps them to the left.
    _chipRow = new QHBoxLayout;
    _chipRow->setContentsMargins(0, 0, 0, 0);
    _chipRow->setSpacing(14);
    chipLayout->addLayout(_chipRow);
    chipLayout->addStretch(1);
    _chipArea->setWidget(chips);
    chips->installEventFilter(_chipArea);
    layout->addWidget(_chipArea, 1);

    _addButton = new QPushButton(QStringLiteral("添加源"), this);
    _addButton->setObjectName(QStringLiteral("addSourceButton"));
    const TextStyle body = AppTypography::body(this);
    AppTypography::bind(_addButton, AppTypography::Style::Body);
    // The plus is drawn once at 64 pixels and QIcon scales it down to the icon size, so a change
    // of text size only needs a new icon size.
    _addButton->setIcon(plusIcon(64, body.resolvedColor()));
    _addButton->setIconSize(QSize(qRound(body.fontSize), qRound(body.fontSize)));
    // The wrapper is the focus stop; the button only draws and takes clicks.
    _addButton->setFocusPolicy(Qt::NoFocus);
    _addButton->setStyleSheet(QStringLiteral("QPushButton#addSourceButton { background: #1E293B; color: white; "
                                             "border-radius: 20px; padding: 8px 18px; border: none; }"
                                             "QPushButton#addSourceButton:pressed { background: #334155; }"));
    // OK on the wrapper and a click on the button are separate paths to the same callback. Both
    // read _actions when they run, so the bar can be built before setActions is called.
    _addWrapper = wrap(_addButton, [this] {
        if (_actions.add)
            _actions.add();
    }, nullptr, this);
    connect(_addButton, &QPushButton::clicked, this, [this] {
        if (_actions.add)
            _actions.add();
    });
    _addWrapper->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(_addWrapper, 0, Qt::AlignVCenter);
    // The plus grows with the button's text.
    _addButton->installEventFilter(this);
}

bool SourceSelectorBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _addButton && event->type() == QEvent::FontChange) {
        // QFontInfo gives the size in pixels even when the font was set in points. The event is
        // only observed here and still reaches the button.
        const int extent = QFontInfo(_addButton->font()).pixelSize();
        _addButton->setIconSize(QSize(extent, extent));
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *SourceSelectorBar::addFocusNode() const
{
    return _addWrapper->focusNode();
}

void SourceSelectorBar::setActions(Actions actions)
{
    _actions = std::move(actions);
    for (SourceChip *chip : std::as_const(_chips))
        chip->setActions(_chipActions(chip->source().id));
}

// Returns a copy, so the source handed to an action stays valid even if that action leads to
// setSources changing or removing the chip.
std::optional<SourceEntity> SourceSelectorBar::_sourceById(qint64 id) const
{
    for (SourceChip *chip : _chips)
        if (chip->source().id == id)
            return chip->source();
    return std::nullopt;
}

SourceChip::Actions SourceSelectorBar::_chipActions(qint64 id) const
{
    // Bound to the id, so each action sees the source as it is shown at that moment.
    auto bind = [this, id](std::function<void(const SourceEntity &)> SourceSelectorBar::Actions::*member) {
        // Both the callback and the source are looked up at the time of the call. An empty
        // callback, or an id that no longer has a chip, makes the call do nothing.
        return [this, id, member] {
            const auto &action = _actions.*member;
            if (!action)
                return;
            if (const auto source = _sourceById(id))
                action(*source);
        };
    };
    // The values fill SourceChip::Actions by position, so their order must match its fields:
    // select, edit, remove, clear. All share one type, so a swap would still compile.
    return {bind(&Actions::select), bind(&Actions::edit), bind(&Actions::remove), bind(&Actions::clear)};
}

SourceChip *SourceSelectorBar::chipFor(qint64 id) const
{
    for (SourceChip *chip : _chips)
        if (chip->source().id == id)
            return chip;
    return nullptr;
}

// Works in three steps: drop chips whose id is gone, reuse or create one per source, then rebuild
// the row. With chips 1, 2, 3 and sources 3, 1, 4, chip 2 is dropped, 1 and 3 are kept, 4 is
// created and the row becomes 3, 1, 4.
void SourceSelectorBar::setSources(const QList<SourceEntity> &sources, const std::optional<SourceEntity> &current)
{
    const bool firstBuild = !_built;
    _built = true;
    const std::optional<qint64> currentId = current ? std::optional<qint64>(current->id) : std::nullopt;
    _currentId = currentId;

    QList<SourceChip *> kept;
    bool focusLost = false;
    // The window's focus widget, also while a dialog has the keyboard.
    QWidget *windowFocus = window()->focusWidget();
    for (SourceChip *chip : std::as_const(_chips)) {
        const bool stillThere = std::any_of(sources.begin(), sources.end(),
                                            [chip](const SourceEntity &s) { return s.id == chip->source().id; });
        if (stillThere) {
            kept << chip;
            continue;
        }
        if (chip->isAncestorOf(windowFocus))
            focusLost = true;
        _chipRow->removeWidget(chip);
        // Hidden at once because deleteLater only takes effect back in the event loop. Deleting
        // directly could destroy a chip whose own action led to this call.
        chip->hide();
        chip->deleteLater();
    }

    QList<SourceChip *> ordered;
    for (const SourceEntity &source : sources) {
        const bool selected = currentId && *currentId == source.id;
        SourceChip *chip = nullptr;
        for (SourceChip *candidate : std::as_const(kept))
            if (candidate->source().id == source.id)
                chip = candidate;
        if (chip) {
            chip->setSource(source);
            chip->setSelected(selected);
        } else {
            // The bar is only the first parent; adding the chip to the row moves it into the
            // scrolled content. The constructor takes the selected state without asking for the
            // focus, so that is done separately below.
            chip = new SourceChip(source, selected, source.kind() == SourceKind::recent,
                                  _chipActions(source.id), this);
            // A source that arrives selected (just added) takes the focus like a newly
            // selected one; at the first build the "recent" chip has it instead.
            if (selected && !firstBuild)
                chip->_focusBack();
        }
        ordered << chip;
    }
    // All chips are taken out before any is added, as addWidget appends at the end. Removing a
    // widget from a layout neither hides nor deletes it, so a kept chip holds on to its focus.
    for (SourceChip *chip : std::as_const(ordered))
        _chipRow->removeWidget(chip);
    for (SourceChip *chip : std::as_const(ordered))
        _chipRow->addWidget(chip);
    // Must come before the focus step below, since chipFor searches _chips and the current source
    // may belong to a chip created in this call.
    _chips = ordered;

    // The focused chip went away (its source was deleted): the focus goes to the selection.
    if (focusLost && currentId)
        if (SourceChip *chip = chipFor(*currentId))
            chip->_focusBack();
}

void SourceSelectorBar::bindController(LibraryController *controller)
{
    // Without this, a change of the earlier controller would still refresh the bar. Passing null
    // stops here after unbinding, and the chips shown last stay in place.
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
    _controller = controller;
    if (!controller)
        return;
    Actions actions;
    actions.add = [this] { _showAddSourceDialog(); };
    actions.edit = [this](const SourceEntity &source) { _showEditSourceDialog(source); };
    // The controller is held by a QPointer and checked at each call, because the bar's callbacks
    // can outlive it.
    actions.select = [this](const SourceEntity &source) {
        if (!_controller)
            return;
        runReported(_controller->selectSource(source), this, kLogPrefix,
                    QStringLiteral("书库源未能打开"));
    };
    actions.remove = [this](const SourceEntity &source) {
        if (!_controller)
            return;
        runReported(_controller->deleteSource(source), this, kLogPrefix, QStringLiteral("书库源未能删除"));
    };
    actions.clear = [this](const SourceEntity &) {
        if (_controller)
            runReported(_controller->clearRecents(), this, kLogPrefix, QStringLiteral("最近阅读未能清空"));
    };
    setActions(std::move(actions));
    connect(controller, &LibraryController::changed, this,
            [this] {
                if (_controller)
                    setSources(_controller->sources(), _controller->currentSource());
            });
    // The signal only reports later changes, so the present state is shown once by hand.
    setSources(controller->sources(), controller->currentSource());
}

AddSourceDialog *SourceSelectorBar::_showAddSourceDialog()
{
    // open() returns at once, so the caller gets the dialog while it is still on screen. A stored
    // source shows up in the bar through the model's changed signal, not through this call.
    auto *dialog = new AddSourceDialog(_controller, window());
    dialog->open();
    return dialog;
}

EditSourceDialog *SourceSelectorBar::_showEditSourceDialog(const SourceEntity &source)
{
    // The dialog takes the source by value, so a refresh of the chips while it is open does not
    // change the source it was given.
    auto *dialog = new EditSourceDialog(_controller, source, window());
    dialog->open();
    return dialog;
}
