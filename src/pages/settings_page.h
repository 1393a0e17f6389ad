#pragma once

#include "data/services/app_settings.h"
#include "widgets/navigator.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLabel;
class SettingsRow;

// The user's preferences, one row each, set with the remote: Up / Down between the rows,
// Left / Right (or OK) through a row's choices. Every change is stored at once; Back closes.
class SettingsPage : public RoutePage {
    Q_OBJECT
public:
    // What a row offers: its choices' texts, which one the values hold, and how a choice
    // changes the values.
    struct RowSpec {
        QString objectName;
        QString label;
        QStringList choices;
        std::function<int(const AppSettings::Values &)> current;
        std::function<void(AppSettings::Values &, int)> choose;
    };

    explicit SettingsPage(AppSettings *settings, QWidget *parent = nullptr);

    void onRouteOpened() override;

    // --- what tests look at -----------------------------------------------------------------
    int rowCount() const { return int(_rows.size()); }
    SettingsRow *row(int index) const { return _rows.value(index); }
    // The row with the focus (-1: none).
    int focusedRow() const;
    static QList<RowSpec> rowSpecs();
    static QList<qint64> cacheLimitChoices();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _refresh();
    void _step(int rowIndex, int delta);

    QPointer<AppSettings> _settings;
    QList<RowSpec> _specs;
    QList<SettingsRow *> _rows;
};

// One preference: its name on the left, the chosen value with arrows on the right.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString &label, QWidget *parent = nullptr);
    void setValueText(const QString &text, bool canGoBack, bool canGoOn);
    QString valueText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QLabel *_label = nullptr;
    QLabel *_value = nullptr;
};
