/*
 * Runs one audio analysis as a full-screen route and shows its progress or its failure. Opening
 * the route starts a coroutine whose progress reports and error text change the page's state;
 * _rebuild draws that state, and a non-empty _errorText selects the failure view. The route closes
 * with true after success, with false when left after a failure, and with an empty result from the
 * close control during the run. A cancel token stops the work once the route is popped or the page
 * destroyed. The coroutine can outlive the page, so after its wait it reaches the page only
 * through a guarded pointer.
 */
#include "pages/audio/audio_analysis_page.h"

#include "core/app_symbols.h"
#include "core/app_typography.h"
#include "data/services/audio_analysis_service.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kPrefix = QStringLiteral("AudioAnalysis: ");
const QColor kErrorRed(0xFFF44336u);

QLabel *styledLabel(QWidget *parent, AppTypography::Style style, const QString &objectName,
                    AppTypography::Adjust adjust = {})
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    AppTypography::bind(label, style, adjust);
    label->setAlignment(Qt::AlignCenter);
    // Plain text, so a "<" or "&" in an error message or a path is shown as written and not read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A column centred in the screen.
QVBoxLayout *centredColumn(QWidget *view)
{
    auto *outer = new QVBoxLayout(view);
    outer->addStretch(1);
    auto *column = new QVBoxLayout;
    column->setSpacing(16);
    outer->addLayout(column);
    outer->addStretch(1);
    return column;
}

} // namespace

AudioAnalysisPage::AudioAnalysisPage(QString audioPath, QWidget *parent)
    : RoutePage(parent), _audioPath(std::move(audioPath))
{
    setObjectName(QStringLiteral("zvScaffold"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto *layout = new QVBoxLayout(this);
    // The title bar of a full-screen dialog: a close control, then the title.
    auto *titleBar = new QHBoxLayout;
    _closeButton = new QToolButton(this);
    _closeButton->setObjectName(QStringLiteral("zvAnalysisClose"));
    _closeButton->setText(AppSymbols::closeMark);
    AppTypography::bind(_closeButton, AppTypography::Style::Title);
    _closeButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _closeButton->setToolTip(QStringLiteral("关闭"));
    _closeButton->setAutoRaise(true);
    _closeButton->setFocusPolicy(Qt::StrongFocus);
    // The filter sees the button's keys before the button does, here and for "返回" below.
    _closeButton->installEventFilter(this);
    // Closed after a failure, the answer is that of "返回".
    connect(_closeButton, &QToolButton::clicked, this,
            [this] { _close(_errorText.isEmpty() ? QVariant() : QVariant(false)); });
    _title = styledLabel(this, AppTypography::Style::Title, QStringLiteral("zvAnalysisTitle"));
    _title->setText(QStringLiteral("音频分析中"));
    _title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleBar->addWidget(_closeButton);
    titleBar->addWidget(_title, 1);
    layout->addLayout(titleBar);

    _views = new QStackedWidget(this);
    layout->addWidget(_views, 1);

    _progressView = new QWidget(_views);
    QVBoxLayout *column = centredColumn(_progressView);
    auto *running = styledLabel(_progressView, AppTypography::Style::Body, QStringLiteral("zvAnalysisRunning"));
    running->setText(QStringLiteral("正在分析音频（静音分句 + 波形）…"));
    column->addWidget(running);
    _bar = new QProgressBar(_progressView);
    _bar->setObjectName(QStringLiteral("zvAnalysisBar"));
    _bar->setTextVisible(false);
    _bar->setFixedWidth(480);
    column->addWidget(_bar, 0, Qt::AlignHCenter);
    _percent = styledLabel(_progressView, AppTypography::Style::SmallHint, QStringLiteral("zvAnalysisPercent"));
    column->addWidget(_percent);
    _views->addWidget(_progressView);

    _failureView = new QWidget(_views);
    column = centredColumn(_failureView);
    _error = styledLabel(_failureView, AppTypography::Style::Body, QStringLiteral("zvAnalysisError"),
                         {1.0, -1, kErrorRed});
    column->addWidget(_error);
    _backButton = new QPushButton(QStringLiteral("返回"), _failureView);
    _backButton->setObjectName(QStringLiteral("zvAnalysisBack"));
    AppTypography::bind(_backButton, AppTypography::Style::Body);
    _backButton->installEventFilter(this);
    connect(_backButton, &QPushButton::clicked, this, [this] { _close(false); });
    column->addWidget(_backButton, 0, Qt::AlignHCenter);
    _views->addWidget(_failureView);

    // Comes last, because _rebuild uses the title, the bar and the labels of both views.
    _rebuild();
}

AudioAnalysisPage::~AudioAnalysisPage()
{
    // Stops the analysis also when the page is destroyed without its route being popped.
    _cancel.cancel();
}

void AudioAnalysisPage::onRouteOpened()
{
    // A repeated call must not start a second analysis of the same file.
    if (_started)
        return;
    _started = true;
    // However the screen is closed, the analysis stops with it.
    if (Navigator *nav = Navigator::of(this)) {
        // The signal can report other routes of the navigator too, so the page is compared before
        // cancelling.
        connect(nav, &Navigator::routePopped, this, [this](PageRoute *route) {
            if (route->page() == this)
                _cancel.cancel();
        });
    }
    // A QCoro task starts at once and runs on after its handle is dropped, so nothing here waits
    // for it or owns it. Failures must therefore be handled inside the coroutine.
    QCoro::Task<void> running = _runAnalysis();
    Q_UNUSED(running);
}

QCoro::Task<void> AudioAnalysisPage::_runAnalysis()
{
    // These copies are taken before the first wait, after which this page may be gone. The copied
    // token has to share its state with _cancel, or a cancel by the page would not reach the
    // analysis.
    QPointer<AudioAnalysisPage> self(this);
    const QString audioPath = _audioPath;
    const CancelToken cancel = _cancel;
    const AudioAnalysisService::ProgressCallback onProgress = [self, cancel](double progress) {
        // A report that comes after the page is gone or the run cancelled is dropped.
        if (self && !cancel.isCancelled())
            self->_setProgress(progress);
    };
    try {
        co_await AudioAnalysisService::analyze(audioPath, onProgress, cancel);
    } catch (const CancelledError &) {
        // Kept apart from real failures: a cancelled run leaves a console line but no failure
        // view, as the page is already closing or gone.
        Diagnostics::log(kPrefix, QStringLiteral("分析已取消：") + audioPath);
        co_return;
    } catch (const std::exception &e) {
        Diagnostics::logError(kPrefix, QStringLiteral("❌ 分析失败：") + describeError(e), e);
        // The failure is in the log by now; with the page gone or cancelled there is nobody to
        // show it to.
        if (!self || cancel.isCancelled())
            co_return;
        // Set before _rebuild, which chooses the view by this text. From here on, leaving the page
        // answers false.
        self->_errorText = QStringLiteral("分析失败：") + describeError(e);
        self->_rebuild();
        co_return;
    }
    // An analysis that finishes just after a cancel must not close the route a second time.
    if (self && !cancel.isCancelled())
        self->_close(true);
}

bool AudioAnalysisPage::onBackRequested()
{
    // During the run the request is left unhandled. After a failure it is taken over here, so that
    // the route's result is false and not empty.
    if (_errorText.isEmpty())
        return false;
    _close(false);
    return true;
}

void AudioAnalysisPage::_setProgress(double progress)
{
    _progress = progress;
    // Drawn before the signal, so a listener finds the bar and the percentage up to date.
    _rebuild();
    emit progressChanged(progress);
}

void AudioAnalysisPage::_rebuild()
{
    if (!_errorText.isEmpty()) {
        _title->setText(QStringLiteral("音频分析失败"));
        _error->setText(_errorText);
        // Focus moves only when the view changes, so a later rebuild does not pull it back to the
        // button.
        if (_views->currentWidget() != _failureView) {
            _views->setCurrentWidget(_failureView);
            // Without a mouse, "返回" is the one thing to press.
            QPointer<QPushButton> button = _backButton;
            // Focus waits for the next pass of the event loop, after the view switch; by then the
            // button may be gone or hidden, hence both checks.
            QTimer::singleShot(0, this, [button] {
                if (button && button->isVisible())
                    button->setFocus(Qt::OtherFocusReason);
            });
        }
        return;
    }
    _views->setCurrentWidget(_progressView);
    if (_progress == 0) {
        _bar->setRange(0, 0); // running, with no share to show yet
    } else {
        // The range counts in thousandths and ends the busy display of (0, 0). A progress of
        // 0.4567 sets the bar to 457 and the text below to "46%".
        _bar->setRange(0, 1000);
        _bar->setValue(int(std::lround(std::clamp(_progress, 0.0, 1.0) * 1000)));
    }
    _percent->setText(QString::number(std::lround(_progress * 100)) + QStringLiteral("%"));
}

void AudioAnalysisPage::_close(const QVariant &result)
{
    // Only the screen on top closes its route.
    PageRoute *r = route();
    // A page without a route, or one lying under another route, ignores the call, so pop cannot
    // close a different screen.
    if (r && r->isCurrent())
        r->navigator()->pop(result);
}

bool AudioAnalysisPage::eventFilter(QObject *watched, QEvent *event)
{
    // Remote OK keys act on key-down, once per press.
    if ((watched == _closeButton || watched == _backButton)
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
        case Qt::Key_Space:
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                static_cast<QAbstractButton *>(watched)->click();
            // Repeats and releases end here too. While OK is held, the first press clicks once,
            // and the button's own key handling cannot add a second click.
            return true;
        default:
            break;
        }
    }
    return RoutePage::eventFilter(watched, event);
}
