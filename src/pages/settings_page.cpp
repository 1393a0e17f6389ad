/*
 * Shows the settings as a column of focusable rows worked with the arrow keys, OK and Back. The
 * table from rowSpecs drives it: each entry holds a row's texts and two functions that turn the
 * settings into a choice index and an index back into a setting. Key presses on a row reach the
 * page's eventFilter, which hands changes to _step; that writes to the settings object, and its
 * changed signal brings _refresh to update the texts. _rows and _specs run in parallel, so one
 * index must mean the same setting in both.
 */
#include "pages/settings_page.h"

#include "controllers/sleep_timer.h"
#include "core/app_theme.h"
#include "core/app_typography.h"
#include "widgets/focus_scale_wrapper.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// 64-bit on purpose: the largest cache limit, 20480 times this, doesn't fit in 32 bits.
constexpr qint64 kMb = 1024 * 1024;

// The index of the choice nearest to value.
template <typename T>
int nearestIndex(const QList<T> &choices, T value)
{
    // Lets a stored value that is not among the choices still select a row entry: 700 MB is 200
    // from 500 MB and 324 from 1024 MB, so it shows as the first. On a tie the earlier choice
    // stays, and an empty list gives 0.
    int best = 0;
    for (int i = 1; i < choices.size(); ++i)
        if (std::abs(double(choices[i]) - double(value)) < std::abs(double(choices[best]) - double(value)))
            best = i;
    return best;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("开") : QStringLiteral("关");
}

QString bytesLabel(qint64 bytes)
{
    // The double prints without trailing zeros, so 5120 MB reads "5 GB" and 1536 MB would read
    // "1.5 GB". Below 1 GB the integer division drops any part of a megabyte.
    if (bytes >= 1024 * kMb)
        return QStringLiteral("%1 GB").arg(double(bytes) / double(1024 * kMb));
    return QStringLiteral("%1 MB").arg(bytes / kMb);
}

bool isOk(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select || key == Qt::Key_Space;
}

} // namespace

// --- rows ------------------------------------------------------------------------------------

SettingsRow::SettingsRow(const QString &label, QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(28, 14, 28, 14);
    _label = new QLabel(label, this);
    _label->setObjectName(QStringLiteral("zvSettingsLabel"));
    _value = new QLabel(this);
    _value->setObjectName(QStringLiteral("zvSettingsValue"));
    _value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    AppTypography::bind(_label, AppTypography::Style::Body);
    AppTypography::bind(_value, AppTypography::Style::Body, {.weight = 600});
    // The stretch gives the label all the spare width, which pushes the value to the right edge.
    row->addWidget(_label, 1);
    row->addWidget(_value);
}

void SettingsRow::setValueText(const QString &text, bool canGoBack, bool canGoOn)
{
    // The arrows say which ways the choice can still move.
    const QString back = canGoBack ? QStringLiteral("‹") : QStringLiteral(" ");
    const QString on = canGoOn ? QStringLiteral("›") : QStringLiteral(" ");
    _value->setText(QStringLiteral("%1  %2  %3").arg(back, text, on));
    // Keeps the bare choice apart from the arrows and padding in the label, so that valueText
    // needn't parse the shown text.
    _value->setProperty("zvChoice", text);
}

QString SettingsRow::valueText() const
{
    return _value->property("zvChoice").toString();
}

void SettingsRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    const qreal radius = 14;
    p.setPen(Qt::NoPen);
    // Fill and ring both depend on focus, which is why the two focus handlers below ask for a
    // repaint.
    p.setBrush(hasFocus() ? QColor(0xFF1E293Bu) : AppTheme::darkTheme().cardColor);
    p.drawRoundedRect(box, radius, radius);
    if (hasFocus())
        FocusScaleWrapper::paintFocusRing(p, box, radius);
}

void SettingsRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SettingsRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

// --- page ------------------------------------------------------------------------------------

QList<qint64> SettingsPage::cacheLimitChoices()
{
    // Must stay in ascending order, as the row's arrows step through it by index.
    return {500 * kMb, 1024 * kMb, 2048 * kMb, 5120 * kMb, 10240 * kMb, 20480 * kMb};
}

// Within an entry, the order of the choice texts is the contract: `current` returns an index into
// them and `choose` receives one. Reordering or inserting a text means changing both functions to
// match. The on/off rows rely on "off" being 0 and "on" being 1.
QList<SettingsPage::RowSpec> SettingsPage::rowSpecs()
{
    using V = AppSettings::Values;
    QList<RowSpec> specs;
    specs.append({QStringLiteral("zvSettingContinuousPlay"), QStringLiteral("连续播放"),
                  {onOff(false), onOff(true)},
                  [](const V &v) { return v.continuousPlay ? 1 : 0; },
                  [](V &v, int i) { v.continuousPlay = i == 1; }});
    QStringList sleep;
    for (SleepTimer::Choice c : SleepTimer::choices())
        sleep << SleepTimer::choiceLabel(c);
    specs.append({QStringLiteral("zvSettingSleepTimer"), QStringLiteral("睡眠定时（默认）"), sleep,
                  [](const V &v) { return int(SleepTimer::choices().indexOf(v.sleepTimerDefault)); },
                  [](V &v, int i) { v.sleepTimerDefault = SleepTimer::choices().at(i); }});
    QStringList speeds;
    for (double s : AppSettings::speedChoices())
        speeds << QStringLiteral("%1×").arg(s);
    specs.append({QStringLiteral("zvSettingSpeed"), QStringLiteral("播放速度"), speeds,
                  [](const V &v) { return nearestIndex(AppSettings::speedChoices(), v.speed); },
                  [](V &v, int i) { v.speed = AppSettings::speedChoices().at(i); }});
    QStringList repeats;
    for (int r : AppSettings::repeatChoices())
        repeats << QStringLiteral("×%1").arg(r);
    specs.append({QStringLiteral("zvSettingRepeat"), QStringLiteral("句子重复"), repeats,
                  [](const V &v) { return nearestIndex(AppSettings::repeatChoices(), v.sentenceRepeat); },
                  [](V &v, int i) { v.sentenceRepeat = AppSettings::repeatChoices().at(i); }});
    specs.append({QStringLiteral("zvSettingShadowing"), QStringLiteral("跟读停顿（重复之间）"),
                  {onOff(false), onOff(true)},
                  [](const V &v) { return v.shadowingPause ? 1 : 0; },
                  [](V &v, int i) { v.shadowingPause = i == 1; }});
    QStringList limits;
    for (qint64 b : cacheLimitChoices())
        limits << bytesLabel(b);
    specs.append({QStringLiteral("zvSettingCacheLimit"), QStringLiteral("缓存上限"), limits,
                  [](const V &v) { return nearestIndex(cacheLimitChoices(), v.cacheLimitBytes); },
                  [](V &v, int i) { v.cacheLimitBytes = cacheLimitChoices().at(i); }});
    // "Automatic" is put in front and stored as a scale of 0, so the numeric choices sit one place
    // later here than in textScaleChoices: index 3 in the row is element 2 there. Both functions
    // below make that shift.
    QStringList scales{QStringLiteral("自动")};
    for (double s : AppSettings::textScaleChoices())
        scales << QStringLiteral("%1×").arg(s, 0, 'f', 1);
    specs.append({QStringLiteral("zvSettingTextScale"), QStringLiteral("文字大小"), scales,
                  [](const V &v) {
                      return v.textScale > 0 ? 1 + nearestIndex(AppSettings::textScaleChoices(), v.textScale) : 0;
                  },
                  [](V &v, int i) { v.textScale = i == 0 ? 0.0 : AppSettings::textScaleChoices().at(i - 1); }});
    return specs;
}

SettingsPage::SettingsPage(AppSettings *settings, QWidget *parent)
    : RoutePage(parent), _settings(settings), _specs(rowSpecs())
{
    setObjectName(QStringLiteral("zvSettings"));
    // A QWidget subclass needs this attribute to paint the background its style sheet sets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#zvSettings { background: #050816; }"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(48, 24, 48, 24);
    auto *title = new QLabel(QStringLiteral("设置"), this);
    title->setObjectName(QStringLiteral("zvSettingsTitle"));
    AppTypography::bind(title, AppTypography::Style::Title);
    outer->addWidget(title);
    auto *hint = new QLabel(QStringLiteral("↑↓ 选择  ←→ 更改  返回键 退出"), this);
    AppTypography::bind(hint, AppTypography::Style::SmallHint);
    outer->addWidget(hint);
    outer->addSpacing(12);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Focus belongs to the rows; the scroll area itself must not become a stop between them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *list = new QWidget(scroll);
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // as_const keeps the loop from detaching the implicitly shared list.
    for (const RowSpec &spec : std::as_const(_specs)) {
        auto *row = new SettingsRow(spec.label, list);
        row->setObjectName(spec.objectName);
        // Sends the row's key events through the page first, since the rows don't handle keys
        // themselves.
        row->installEventFilter(this);
        column->addWidget(row);
        _rows << row;
    }
    column->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);

    for (int i = 0; i + 1 < _rows.size(); ++i)
        QWidget::setTabOrder(_rows[i], _rows[i + 1]);
    // Without a settings object the page still works as a display: _refresh shows default values
    // and _step does nothing.
    if (_settings)
        connect(_settings, &AppSettings::changed, this, &SettingsPage::_refresh);
    // The signal reports later changes only, so the first texts are filled in here.
    _refresh();
}

// The page is the timer's context object, so the call is dropped if the page is destroyed before
// it runs.
void SettingsPage::onRouteOpened()
{
    // One frame later, once the screen is on top.
    QTimer::singleShot(0, this, [this] {
        if (!_rows.isEmpty())
            _rows.first()->setFocus(Qt::OtherFocusReason);
    });
}

int SettingsPage::focusedRow() const
{
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows[i]->hasFocus())
            return i;
    return -1;
}

void SettingsPage::_refresh()
{
    const AppSettings::Values values = _settings ? _settings->values() : AppSettings::Values();
    for (int i = 0; i < _rows.size(); ++i) {
        const RowSpec &spec = _specs[i];
        // `current` may return -1 for a value outside the choices, and the clamp keeps the lookup
        // below in range. The arrows then follow from the clamped index: the first choice has no
        // way back, the last no way on.
        const int at = std::clamp(spec.current(values), 0, int(spec.choices.size()) - 1);
        _rows[i]->setValueText(spec.choices[at], at > 0, at + 1 < spec.choices.size());
    }
}

// A delta of -1 or 1 is an arrow key. 2 is a code for OK, not a distance: it means one step on,
// wrapping at the end. On the six cache limits, Right at index 5 does nothing while OK goes to
// index 0.
void SettingsPage::_step(int rowIndex, int delta)
{
    if (!_settings || rowIndex < 0 || rowIndex >= _specs.size())
        return;
    const RowSpec &spec = _specs[rowIndex];
    // Changes a copy of the whole set and writes it back, so the other settings keep their current
    // values.
    AppSettings::Values values = _settings->values();
    const int count = int(spec.choices.size());
    int at = spec.current(values) + delta;
    // OK goes round; the arrows stop at the ends.
    if (std::abs(delta) > 1 || at < 0 || at >= count) {
        if (delta == 2)
            at = (spec.current(values) + 1) % count;
        else
            return;
    }
    spec.choose(values, at);
    _settings->setValues(values);
}

bool SettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    // The cast pointer is only compared with the rows here; an object that isn't a row gives -1
    // and leaves before anything is called on it.
    const int index = _rows.indexOf(static_cast<SettingsRow *>(watched));
    if (index < 0 || event->type() != QEvent::KeyPress)
        return RoutePage::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Up:
        if (index > 0)
            _rows[index - 1]->setFocus(Qt::TabFocusReason);
        // Consumed at the first and last row too, so the key doesn't travel on to the scroll area
        // or the page.
        return true;
    case Qt::Key_Down:
        if (index + 1 < _rows.size())
            _rows[index + 1]->setFocus(Qt::TabFocusReason);
        return true;
    // Auto-repeat is let through for the arrows: holding one runs along the choices and stops at
    // the end.
    case Qt::Key_Left:
        _step(index, -1);
        return true;
    case Qt::Key_Right:
        _step(index, 1);
        return true;
    default:
        break;
    }
    if (isOk(key->key())) {
        // OK wraps round, so a held key would cycle without end; only the first press counts, and
        // repeats are swallowed.
        if (!key->isAutoRepeat())
            _step(index, 2);
        return true;
    }
    if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Back) {
        // Repeats are ignored here as well, so holding Back asks to leave once rather than once
        // per repeat.
        if (Navigator *navigator = Navigator::of(this); navigator && !key->isAutoRepeat())
            navigator->handleBackRequest();
        return true;
    }
    return RoutePage::eventFilter(watched, event);
}
