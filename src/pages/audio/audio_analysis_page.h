#pragma once

#include "widgets/navigator.h"
#include "platform/process_runner.h"

#include <QString>

#include <QCoroTask>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

// Runs the audio analysis of one local audio file and shows how far it got. Pushed as a
// full-screen dialog route: it closes itself with true once both analysis files are written;
// after a failure its "返回" closes it with false; its close control or Back close it without
// a result. Closing it during the analysis ends the running program, and no analysis file is
// written.
class AudioAnalysisPage : public RoutePage {
    Q_OBJECT
public:
    explicit AudioAnalysisPage(QString audioPath, QWidget *parent = nullptr);
    ~AudioAnalysisPage() override;

    void onRouteOpened() override;
    // Back on the failure view answers as "返回" does (false): the failure has been seen.
    bool onBackRequested() override;

    const QString &audioPath() const { return _audioPath; }
    double progress() const { return _progress; }
    // "分析失败：" + the failure's text once the analysis failed; empty before.
    const QString &errorText() const { return _errorText; }

signals:
    // Every progress report, after the screen shows it (tests follow the analysis by it).
    void progressChanged(double progress);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> _runAnalysis();
    void _setProgress(double progress);
    void _rebuild();
    void _close(const QVariant &result);

    const QString _audioPath;
    double _progress = 0;
    QString _errorText;
    bool _started = false;
    // Cancelled when the screen is closed or goes away: the analysis stops with it.
    CancelToken _cancel;

    QToolButton *_closeButton = nullptr;
    QLabel *_title = nullptr;
    QStackedWidget *_views = nullptr;
    QWidget *_progressView = nullptr;
    QWidget *_failureView = nullptr;
    QProgressBar *_bar = nullptr;
    QLabel *_percent = nullptr;
    QLabel *_error = nullptr;
    QPushButton *_backButton = nullptr;
};
