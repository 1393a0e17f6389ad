/*
 * Fills a menu with checkable entries that read and change a playback session and its settings.
 * The submenus come from one generic helper, which is given the choices, their labels, a test for
 * the current one and a setter. Check marks are read back from the session or settings when a menu
 * opens, so no copy of the state is kept here. The callbacks outlive addEntries, so they hold both
 * objects by QPointer and do nothing once these are gone.
 */
#include "widgets/playback_menu.h"

#include "controllers/playback_session.h"
#include "data/services/app_settings.h"

#include <QActionGroup>
#include <QMenu>
#include <QPointer>

namespace {

// A submenu of exclusive choices; isCurrent is asked each time the menu opens.
template <typename T>
void addChoices(QMenu *parent, const QString &title, const QString &objectName, const QList<T> &choices,
                std::function<QString(T)> label, std::function<bool(T)> isCurrent,
                std::function<void(T)> choose)
{
    QMenu *sub = parent->addMenu(title);
    sub->setObjectName(objectName);
    auto *group = new QActionGroup(sub);
    group->setExclusive(true);
    QList<QPair<QAction *, T>> actions;
    for (const T &choice : choices) {
        QAction *action = sub->addAction(label(choice));
        action->setCheckable(true);
        group->addAction(action);
        // triggered comes from activating an entry and not from setChecked, so refresh can move
        // the check mark without calling choose.
        QObject::connect(action, &QAction::triggered, sub, [choose, choice] { choose(choice); });
        actions.append({action, choice});
    }
    const auto refresh = [actions, isCurrent] {
        for (const auto &[action, choice] : actions)
            action->setChecked(isCurrent(choice));
    };
    refresh();
    QObject::connect(sub, &QMenu::aboutToShow, sub, refresh);
}

} // namespace

QString PlaybackMenu::speedLabel(double speed)
{
    // 1.0 gives "1×" and 1.25 gives "1.25×", as arg writes no trailing zeros.
    return QStringLiteral("%1×").arg(speed);
}

void PlaybackMenu::addEntries(QMenu *menu, PlaybackSession *session, bool withSentenceRepeat)
{
    if (!menu || !session)
        return;
    QPointer<PlaybackSession> s(session);
    using Choice = SleepTimer::Choice;
    addChoices<Choice>(
        menu, QStringLiteral("睡眠定时"), QStringLiteral("zvMenuSleepTimer"), SleepTimer::choices(),
        [](Choice c) { return SleepTimer::choiceLabel(c); },
        [s](Choice c) { return s && s->sleepTimer().choice() == c; },
        [s](Choice c) {
            if (s)
                s->sleepTimer().setChoice(c);
        });
    // The speeds are compared exactly; one that equals none of the choices leaves them all
    // unchecked.
    addChoices<double>(
        menu, QStringLiteral("播放速度"), QStringLiteral("zvMenuSpeed"), AppSettings::speedChoices(),
        [](double v) { return speedLabel(v); }, [s](double v) { return s && s->speed() == v; },
        [s](double v) {
            if (s)
                s->setSpeed(v);
        });
    if (!withSentenceRepeat || !session->settings())
        return;
    QPointer<AppSettings> settings(session->settings());
    addChoices<int>(
        menu, QStringLiteral("句子重复"), QStringLiteral("zvMenuRepeat"), AppSettings::repeatChoices(),
        [](int v) { return QStringLiteral("×%1").arg(v); },
        [settings](int v) { return settings && settings->values().sentenceRepeat == v; },
        [settings](int v) {
            if (!settings)
                return;
            // The values are read afresh at the click and written back whole, so settings changed
            // since the menu was built are kept.
            AppSettings::Values values = settings->values();
            values.sentenceRepeat = v;
            settings->setValues(values);
        });
    QAction *pause = menu->addAction(QStringLiteral("跟读停顿"));
    pause->setObjectName(QStringLiteral("zvMenuShadowing"));
    pause->setCheckable(true);
    // Set before toggled is connected, so building the menu writes nothing to the settings.
    pause->setChecked(settings->values().shadowingPause);
    QObject::connect(menu, &QMenu::aboutToShow, pause, [pause, settings] {
        if (settings)
            pause->setChecked(settings->values().shadowingPause);
    });
    // toggled also fires when the refresh above changes the mark; the value written then is the
    // one just read.
    QObject::connect(pause, &QAction::toggled, pause, [settings](bool on) {
        if (!settings)
            return;
        AppSettings::Values values = settings->values();
        values.shadowingPause = on;
        settings->setValues(values);
    });
}
