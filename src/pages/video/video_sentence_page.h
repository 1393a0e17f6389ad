#pragma once

#include "widgets/navigator.h"

#include <QVariantMap>

class QLabel;
class QToolButton;

// The place reserved for watching a video with jumps between subtitle sentences; for now it
// names the chosen file. Its argument is the video's library entry.
class VideoSentencePage : public RoutePage {
    Q_OBJECT
public:
    explicit VideoSentencePage(QWidget *parent = nullptr);
    void onRouteOpened() override;

    // The route argument as a string-keyed map: a map as it is, a library entry as its record,
    // anything else (or nothing) as an empty map.
    static QVariantMap argumentsOf(const QVariant &argument);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _rebuild(const QVariantMap &arguments);

    QToolButton *_backButton = nullptr;
    QLabel *_title = nullptr;
    QLabel *_body = nullptr;
};
