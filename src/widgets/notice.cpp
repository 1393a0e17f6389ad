/*
 * Builds a styled label as a child of the context's top-level window, places it near the bottom
 * and leaves its removal to a timer, so no state is kept between calls.
 */
#include "widgets/notice.h"

#include <QLabel>
#include <QTimer>

void Notice::show(const QPointer<QWidget> &context, const QString &text, const QColor &background,
                  int durationMs)
{
    if (!context || !context->isVisible())
        return;
    QWidget *host = context->window();
    auto *label = new QLabel(text, host);
    label->setObjectName(QStringLiteral("zvNotice"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("QLabel#zvNotice { background: %1; color: white; "
                                        "padding: 14px 24px; border-radius: 4px; }")
                             .arg(background.name()));
    // A window 500 wide gives a label of 452; one 200 wide still gets 200, as the lower bound wins
    // over the margins.
    const int width = qMin(host->width() - 48, 960);
    label->setFixedWidth(qMax(width, 200));
    label->adjustSize();
    label->move((host->width() - label->width()) / 2, host->height() - label->height() - 24);
    label->show();
    label->raise();
    QTimer::singleShot(durationMs, label, &QObject::deleteLater);
}
