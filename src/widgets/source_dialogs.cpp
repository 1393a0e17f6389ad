/*
 * Lets the user add, edit or act on a library source with a keyboard or remote. The base dialog
 * builds the form, walks the focus through an ordered list and passes valid input to the
 * subclass's _store coroutine; success closes the dialog, while a failure leaves it open with a
 * notice. A subclass constructor has to call _buildFields before it sets hints, texts or focus,
 * because the fields do not exist earlier. The busy flag lasts for one save and blocks a second.
 * The action sheet changes no source itself: it records a choice string and accepts.
 */
#include "widgets/source_dialogs.h"

#include "controllers/library_controller.h"
#include "core/app_typography.h"
#include "utils/app_error.h"
#include "utils/diagnostics.h"
#include "widgets/focus_scale_wrapper.h"
#include "widgets/notice.h"
#include "widgets/screen_task.h"

#include <algorithm>

#include <QStandardPaths>
#include <QUrl>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QString kLogPrefix = QStringLiteral("LIBRARY: ");

QLabel *fieldLabel(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    AppTypography::bind(label, AppTypography::Style::SmallHint);
    label->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
    label->setBuddy(buddy);
    return label;
}

// Shared by the forms and the action sheet. Push buttons inside a QDialog are auto-default unless
// told otherwise, which is why both flags are cleared.
QPushButton *dialogButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Enter in a text field moves the focus on; it must never press a default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    AppTypography::bind(button, AppTypography::Style::Body);
    return button;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SourceDialogBase

SourceDialogBase::SourceDialogBase(LibraryController *controller, const QString &title,
                                   const QString &confirmText, QWidget *parent)
    : QDialog(parent), _controller(controller)
{
    setWindowTitle(title);
    setModal(true);
    // The dialog deletes itself after closing, so it has to be created on the heap, and a pointer
    // kept elsewhere needs a guard.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(28, 24, 28, 20);
    outer->setSpacing(16);

    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    AppTypography::bind(heading, AppTypography::Style::Body, {1.25, 700, {}});
    outer->addWidget(heading);

    // The form scrolls when the window is too low for it (a small screen, large text).
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area itself takes no focus, so Tab goes from field to field without stopping on it.
    _scroll->setFocusPolicy(Qt::NoFocus);
    auto *form = new QWidget(_scroll);
    _formLayout = new QVBoxLayout(form);
    _formLayout->setContentsMargins(2, 2, 2, 2);
    _formLayout->setSpacing(6);
    _scroll->setWidget(form);
    // Only the form stretches and scrolls; the heading and the buttons stay outside it and remain
    // in view.
    outer->addWidget(_scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancelButton = dialogButton(QStringLiteral("取消"), QStringLiteral("cancelButton"), this);
    _confirmButton = dialogButton(confirmText, QStringLiteral("confirmButton"), this);
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_confirmButton);
    outer->addLayout(buttons);
    connect(_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirmButton, &QPushButton::clicked, this, &SourceDialogBase::_confirm);
    // The buttons are filtered too, so that OK, Back and the arrows follow the dialog's rules and
    // not the button's own.
    _cancelButton->installEventFilter(this);
    _confirmButton->installEventFilter(this);

    if (parent) {
        const QSize window = parent->window()->size();
        // A starting size only, since showEvent works out the height again: a window of 1920 by
        // 1080 gives 768 by 810.
        resize(qBound(480, window.width() * 2 / 5, 900), qBound(360, window.height() * 3 / 4, 900));
    }
}

// The height is fitted here and not in the constructor, because the subclass adds its rows after
// the base constructor has run.
void SourceDialogBase::showEvent(QShowEvent *event)
{
    _fitToWindow();
    QDialog::showEvent(event);
}

// Sets the height to what the whole form needs, within the window, and centres the dialog on it.
// Without a parent the size and place stay as they are.
void SourceDialogBase::_fitToWindow()
{
    QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    if (!host || !layout())
        return;
    // Pending layout changes are applied before the size hints are read.
    layout()->activate();
    // The form scrolls only when even the window's whole height cannot hold it.
    const int needed = layout()->sizeHint().height() - _scroll->sizeHint().height()
                     + _scroll->widget()->sizeHint().height() + 2 * _scroll->frameWidth();
    const int available = qMax(200, host->height() - 32);
    // In a window 1080 high, 1048 is available and a need of 700 is met. At 600 high the dialog
    // stops at 568 and the form scrolls. At 300 high, 268 is available and the usual floor of 360
    // gives way to it.
    resize(width(), qMin(qMax(needed, qMin(360, available)), available));
    const QRect frame = host->geometry();
    // Centred after the resize, as a new height would otherwise leave the dialog off centre.
    move(frame.center() - QPoint(width() / 2, height() / 2));
}

// Appends the name, path and credential rows below whatever the subclass has already put into the
// form, then closes the form with a stretch. Call it once, after the type row has been added.
void SourceDialogBase::_buildFields(bool editDialog)
{
    QWidget *form = _formLayout->parentWidget();
    auto addRow = [this, form](QLayout *into, const QString &label, QLineEdit *field) {
        into->addWidget(fieldLabel(label, field, form));
        into->addWidget(field);
        // Through this filter Up and Down move between the rows and Back closes the dialog while a
        // text field has the focus.
        field->installEventFilter(this);
    };
    auto makeField = [form](const QString &objectName) {
        auto *field = new QLineEdit(form);
        field->setObjectName(objectName);
        AppTypography::bind(field, AppTypography::Style::Body);
        field->setClearButtonEnabled(false);
        return field;
    };

    _nameField = makeField(QStringLiteral("nameField"));
    if (!editDialog)
        _nameField->setPlaceholderText(QStringLiteral("例如：客厅NAS绘本、本地英语绘本"));
    addRow(_formLayout, QStringLiteral("名称（必填）"), _nameField);

    _pathField = makeField(QStringLiteral("pathField"));
    _pathField->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    addRow(_formLayout, QStringLiteral("路径 / URL（必填）"), _pathField);

    // Both credential rows share one container, so a single call shows or hides them together and
    // their texts are kept.
    _credentialRows = new QWidget(form);
    _credentialRows->setObjectName(QStringLiteral("credentialRows"));
    auto *credentials = new QVBoxLayout(_credentialRows);
    credentials->setContentsMargins(0, 0, 0, 0);
    credentials->setSpacing(6);
    _usernameField = makeField(QStringLiteral("usernameField"));
    _usernameField->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    addRow(credentials, QStringLiteral("用户名（可选）"), _usernameField);
    _passwordField = makeField(QStringLiteral("passwordField"));
    _passwordField->setEchoMode(QLineEdit::Password);
    // Typed as is: no prediction or automatic replacement, never offered to a dictionary.
    _passwordField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                                        | Qt::ImhNoAutoUppercase | Qt::ImhPreferLatin);
    _passwordField->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    _passwordField->setContextMenuPolicy(Qt::NoContextMenu);
    addRow(credentials, QStringLiteral("密码（可选）"), _passwordField);
    _formLayout->addWidget(_credentialRows);
    // Spare height gathers below the last row and does not spread the rows apart.
    _formLayout->addStretch(1);
    _credentialRows->setVisible(_showCredentials);

    // The keyboard's "next" / "done" actions.
    connect(_nameField, &QLineEdit::returnPressed, this, [this] { _moveFocus(_nameField, 1); });
    connect(_pathField, &QLineEdit::returnPressed, this, [this] { _moveFocus(_pathField, 1); });
    connect(_usernameField, &QLineEdit::returnPressed, this, [this] { _moveFocus(_usernameField, 1); });
    // Enter here only moves the focus to the confirm button, it does not press it. While the
    // credentials are hidden, Enter in the path field does the same.
    connect(_passwordField, &QLineEdit::returnPressed, this, [this] { _moveFocus(_passwordField, 1); });
}

// Picks an example address for the kind. Every kind other than webdav and smb gets the local text,
// which differs between the add and edit forms.
QString SourceDialogBase::pathHint(SourceKind kind, bool editDialog)
{
    if (kind == SourceKind::webdav)
        return QStringLiteral("例如：https://dav.example.com/dav/books");
    if (kind == SourceKind::smb)
        return QStringLiteral("例如：smb://192.168.1.20/books/kids");
    if (editDialog)
        return QStringLiteral("本地：local://kids/en 或 file:///...");
    // The example folder is this user's own documents folder, as a file URL.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QStringLiteral("本地：local://kids/en 或 ") + QUrl::fromLocalFile(documents).toString();
}

// This one answer controls whether the credential rows are shown, and through that whether
// readForm takes a user name and password into the values.
bool SourceDialogBase::signsIn(SourceKind kind)
{
    return kind == SourceKind::webdav || kind == SourceKind::smb;
}

// Works on plain texts and touches no widget. Name and path are trimmed and both must have
// something left: " NAS " becomes "NAS", while a path of blanks gives nullopt. A blank user name
// or an empty password is left unset, and each is judged alone, so a password without a user name
// is still kept.
std::optional<SourceFormValues> SourceDialogBase::readForm(const QString &name, const QString &path,
                                                           bool credentialsShown, const QString &username,
                                                           const QString &password)
{
    SourceFormValues values;
    values.name = name.trimmed();
    values.uri = path.trimmed();
    if (values.name.isEmpty() || values.uri.isEmpty())
        return std::nullopt;
    // Credentials typed for a network type are dropped if the user then switches to a local one,
    // since the hidden rows still hold their text.
    if (credentialsShown) {
        const QString user = username.trimmed();
        if (!user.isEmpty())
            values.username = user;
        // Exactly as typed: blanks at either end can be part of a server's password.
        if (!password.isEmpty())
            values.password = password;
    }
    return values;
}

// The flag and the rows change together, because _focusOrder and _confirm go by the flag and not
// by the widget's visibility.
void SourceDialogBase::_setCredentialsShown(bool shown)
{
    _showCredentials = shown;
    // Hiding keeps what was typed; only confirming decides whether it is sent.
    if (_credentialRows)
        _credentialRows->setVisible(shown);
    // Before the dialog is shown, the fit is left to showEvent.
    if (isVisible())
        _fitToWindow();
}

// A placeholder is not part of the field's text, so an untouched path still counts as empty in
// readForm. The path field must exist by now.
void SourceDialogBase::_setPathHint(const QString &hint)
{
    _pathField->setPlaceholderText(hint);
}

// Built anew for each move, so hidden credential fields are never a stop on the way.
// AddSourceDialog puts its type box in front.
QList<QWidget *> SourceDialogBase::_focusOrder() const
{
    QList<QWidget *> order{_nameField, _pathField};
    if (_showCredentials)
        order << _usernameField << _passwordField;
    order << _confirmButton;
    return order;
}

// Moves the focus by one step and stops at both ends without wrapping. With credentials shown, the
// base order has places 0 to 4: Down on the password goes from 3 to 4, the confirm button, and
// Down there stays at 4 and does nothing.
void SourceDialogBase::_moveFocus(QWidget *from, int step)
{
    const QList<QWidget *> order = _focusOrder();
    // The cancel button sits beside the confirm button: it shares its place in the order.
    qsizetype at = order.indexOf(from == _cancelButton ? _confirmButton : from);
    // A widget that is not in the order leaves the focus where it is.
    if (at < 0)
        return;
    at = qBound<qsizetype>(0, at + step, order.size() - 1);
    QWidget *target = order.at(at);
    // Down on the cancel button does move: it shares place 4, so the bounded target is the confirm
    // button beside it.
    if (target == from)
        return;
    target->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // The buttons lie outside the scroll area; only a form field may have to be scrolled into
    // view.
    if (_scroll->widget()->isAncestorOf(target))
        _scroll->ensureWidgetVisible(target);
}

// Handles the keys of the fields and buttons before they do. Back and the vertical arrows are
// taken for every filtered widget, OK and the horizontal arrows only for buttons, so Left and
// Right still move the cursor in a text field.
bool SourceDialogBase::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (key->key() == Qt::Key_Back) {
        reject();
        return true;
    }
    // Consumed even when the focus cannot move, so at either end of the order the key has no other
    // effect.
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
        _moveFocus(widget, key->key() == Qt::Key_Down ? 1 : -1);
        return true;
    }
    if (auto *button = qobject_cast<QPushButton *>(watched)) {
        if (FocusScaleWrapper::isOkKey(key)) {
            // Acts on key-down; a held key's repeats do not press again.
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
        if (key->key() == Qt::Key_Left && button == _confirmButton) {
            _cancelButton->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Right && button == _cancelButton) {
            _confirmButton->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Does nothing while a save is running, so a second press cannot store the source twice. The
// credentials are read together with the flag that says whether they count.
void SourceDialogBase::_confirm()
{
    if (_busy)
        return;
    const auto values = readForm(_nameField->text(), _pathField->text(), _showCredentials,
                                 _usernameField->text(), _passwordField->text());
    // A missing name or path: the dialog stays as it is, without a message.
    if (!values)
        return;
    // Set before _submit because the coroutine starts at once and may finish within the call.
    // Setting it afterwards would overwrite the reset and leave the dialog busy.
    _busy = true;
    _submit(*values);
}

// Starts the save and returns without waiting for it. The save runs on if the dialog goes away;
// the success and failure handlers use the dialog and run only while it lives, whereas the last
// function runs for every failure, before the notice, and so must not use the dialog.
void SourceDialogBase::_submit(SourceFormValues values)
{
    ScreenTask::run(
        this, _store(values),
        [this] {
            // Cleared after success and failure alike; after a failure the user can correct the
            // form and confirm again.
            _busy = false;
            // A dialog cancelled during the save is hidden but perhaps not yet deleted, and must
            // not be accepted on top of that.
            if (isVisible())
                accept();
        },
        [this](std::exception_ptr failure) {
            _busy = false;
            Notice::show(this, describeError(failure));
        },
        [](std::exception_ptr failure) {
            Diagnostics::logError(kLogPrefix, QStringLiteral("❌ 书库源未能保存"), failure);
        });
}

// ---------------------------------------------------------------------------------------------
// AddSourceDialog

AddSourceDialog::AddSourceDialog(LibraryController *controller, QWidget *parent)
    : SourceDialogBase(controller, QStringLiteral("添加源"), QStringLiteral("确定"), parent)
{
    // The type row goes in before _buildFields so that it stands above the other rows.
    QWidget *form = formLayout()->parentWidget();
    _typeField = new QComboBox(form);
    _typeField->setObjectName(QStringLiteral("typeField"));
    AppTypography::bind(_typeField, AppTypography::Style::Body);
    _typeField->setFocusPolicy(Qt::StrongFocus);
    // Each entry carries its kind as data, so _chooseType does not depend on the order of the
    // list.
    _typeField->addItem(QStringLiteral("本地路径"), int(SourceKind::localCustom));
    _typeField->addItem(QStringLiteral("SMB/NAS"), int(SourceKind::smb));
    _typeField->addItem(QStringLiteral("WebDAV"), int(SourceKind::webdav));
    // Setting the index in code does not emit activated, so _type keeps its starting value until
    // the user chooses. That value has to agree with the first entry.
    _typeField->setCurrentIndex(0);
    _typeField->installEventFilter(this);
    formLayout()->addWidget(fieldLabel(QStringLiteral("类型"), _typeField, form));
    formLayout()->addWidget(_typeField);
    connect(_typeField, &QComboBox::activated, this, &AddSourceDialog::_chooseType);

    _buildFields(false);
    _setPathHint(pathHint(_type, false));
    _typeField->setFocus(Qt::OtherFocusReason);
}

// The type box takes place 0 and the name field moves to 1, so Up on the name reaches the type.
QList<QWidget *> AddSourceDialog::_focusOrder() const
{
    QList<QWidget *> order = SourceDialogBase::_focusOrder();
    order.prepend(_typeField);
    return order;
}

// Runs after every choice in the list, even of the entry already selected, because activated
// reports that as well. The rows and the hint follow the new kind, what was typed stays, and the
// focus goes on to the name.
void AddSourceDialog::_chooseType(int index)
{
    _type = SourceKind(_typeField->itemData(index).toInt());
    _setCredentialsShown(signsIn(_type));
    _setPathHint(pathHint(_type, false));
    nameField()->setFocus(Qt::OtherFocusReason);
}

bool AddSourceDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The type changes only by a choice in the opened list: the box itself ignores the wheel
    // and every key that would change it in place (a typed letter, Home, End, Page Up/Down).
    if (watched == _typeField && event->type() == QEvent::Wheel)
        return true;
    if (watched == _typeField && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // OK opens the list; the arrows move between fields.
        if (FocusScaleWrapper::isOkKey(key)) {
            // Repeats of a held OK are swallowed, so they do not ask for the list again.
            if (!key->isAutoRepeat())
                _typeField->showPopup();
            return true;
        }
        // Only keys that lead away from the box pass on: the base filter takes the arrows and
        // Back, Qt takes Tab and Escape. The opened list is a widget of its own, so its keys do
        // not come through this filter.
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
        case Qt::Key_Back:
            break;
        default:
            return true;
        }
    }
    return SourceDialogBase::eventFilter(watched, event);
}

QCoro::Task<void> AddSourceDialog::_store(SourceFormValues values)
{
    // The controller and the kind are taken before the wait, because the dialog can be deleted
    // while the source is being added. Code after the co_await must not use members.
    QPointer<LibraryController> controller = _controller;
    const SourceKind kind = _type;
    if (!controller)
        co_return;
    co_await controller->addSource(values.name, kind, values.uri, values.username, values.password);
}

// ---------------------------------------------------------------------------------------------
// EditSourceDialog

EditSourceDialog::EditSourceDialog(LibraryController *controller, SourceEntity source, QWidget *parent)
    : SourceDialogBase(controller, QStringLiteral("修改源"), QStringLiteral("保存"), parent),
      _source(std::move(source))
{
    QWidget *form = formLayout()->parentWidget();
    auto *typeBox = new QFrame(form);
    // The style rule below selects by this name, so the two have to change together.
    typeBox->setObjectName(QStringLiteral("typeBox"));
    typeBox->setStyleSheet(QStringLiteral("QFrame#typeBox { border: 1px solid #334155; border-radius: 6px; "
                                          "background: #0B1224; }"));
    auto *typeLayout = new QVBoxLayout(typeBox);
    typeLayout->setContentsMargins(12, 8, 12, 10);
    typeLayout->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("类型（不可修改）"), typeBox);
    AppTypography::bind(caption, AppTypography::Style::SmallHint);
    caption->setStyleSheet(QStringLiteral("color: #9E9E9E; border: none;"));
    _typeLabel = new QLabel(typeLabel(_source), typeBox);
    _typeLabel->setObjectName(QStringLiteral("typeLabel"));
    AppTypography::bind(_typeLabel, AppTypography::Style::DialogLabel);
    _typeLabel->setStyleSheet(QStringLiteral("border: none;"));
    typeLayout->addWidget(caption);
    typeLayout->addWidget(_typeLabel);
    formLayout()->addWidget(typeBox);

    // The calls below work on the fields made here and have to follow it.
    _buildFields(true);
    _setCredentialsShown(signsIn(_source.kind()));
    _setPathHint(pathHint(_source.kind(), true));
    nameField()->setText(_source.name);
    pathField()->setText(_source.uri);
    // Filled in for every kind. Where the credential rows are hidden, readForm leaves these texts
    // out.
    usernameField()->setText(_source.usernameOrEmpty());
    // Resolved from the credential store by the repository; shown only as dots.
    passwordField()->setText(_source.passwordOrEmpty());
    nameField()->setFocus(Qt::OtherFocusReason);
}

// Both local kinds share one label. With no default case, a compiler can warn when a kind is added
// to the enum and not handled here.
QString EditSourceDialog::typeLabel(const SourceEntity &source)
{
    switch (source.kind()) {
    case SourceKind::webdav:
        return QStringLiteral("WebDAV");
    case SourceKind::smb:
        return QStringLiteral("SMB/NAS");
    case SourceKind::local:
    case SourceKind::localCustom:
        return QStringLiteral("本地路径");
    case SourceKind::recent:
        return QStringLiteral("系统内置");
    case SourceKind::unknown:
        break;
    }
    // A type this program does not know is shown as it is stored.
    return source.type;
}

QCoro::Task<void> EditSourceDialog::_store(SourceFormValues values)
{
    QPointer<LibraryController> controller = _controller;
    // The coroutine keeps its own copy of the source, which stays valid through the wait even if
    // the dialog and its member are destroyed.
    const SourceEntity source = _source;
    if (!controller)
        co_return;
    co_await controller->updateSource(source, values.name, values.uri, values.username, values.password);
}

// ---------------------------------------------------------------------------------------------
// SourceActionSheet

SourceActionSheet::SourceActionSheet(QWidget *parent, Kind kind)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // The sheet's style rule selects by this name; without it the background and the rounded top
    // corners are lost.
    setObjectName(QStringLiteral("sourceSheet"));
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog#sourceSheet { background: #0F172A; border-top-left-radius: 16px; "
                                 "border-top-right-radius: 16px; }"
                                 "QPushButton { text-align: left; padding: 14px 20px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 24);
    layout->setSpacing(8);
    // Uses the icon theme's picture when there is one, otherwise the standard picture of the
    // widget style, so each entry has an icon where no theme is installed.
    auto icon = [this](const QString &themeName, QStyle::StandardPixmap fallback) {
        const QIcon themed = QIcon::fromTheme(themeName);
        return themed.isNull() ? style()->standardIcon(fallback) : themed;
    };
    // Adds one entry to the layout and to _buttons in the same order, which keeps the arrow keys
    // in step with what is seen. The choice is captured by value, since the click comes long after
    // the constructor has returned.
    const auto entry = [this, layout](const QString &text, const QString &name, const QIcon &picture,
                                      const QString &choice) {
        QPushButton *button = dialogButton(text, name, this);
        button->setIcon(picture);
        layout->addWidget(button);
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this, choice] { _choose(choice); });
        _buttons << button;
        return button;
    };
    // The recent list offers a single entry; any other kind offers edit and delete.
    if (kind == Kind::recentList) {
        _clearButton = entry(QStringLiteral("清空最近阅读"), QStringLiteral("sheetClearRecent"),
                             icon(QStringLiteral("edit-clear-history"), QStyle::SP_DialogResetButton),
                             QStringLiteral("clear"));
    } else {
        _editButton = entry(QStringLiteral("修改"), QStringLiteral("sheetEdit"),
                            icon(QStringLiteral("document-edit"), QStyle::SP_FileDialogDetailedView),
                            QStringLiteral("edit"));
        _deleteButton = entry(QStringLiteral("删除"), QStringLiteral("sheetDelete"),
                              icon(QStringLiteral("edit-delete"), QStyle::SP_TrashIcon), QStringLiteral("delete"));
    }
    // Both branches add at least one entry, so the list is not empty here.
    _buttons.first()->setFocus(Qt::OtherFocusReason);
}

void SourceActionSheet::showEvent(QShowEvent *event)
{
    // Slides in from the bottom edge of the window, across its whole width.
    if (QWidget *host = parentWidget() ? parentWidget()->window() : nullptr) {
        // The height is the layout's own hint: in a window at y = 0 that is 1080 high, a hint of
        // 160 puts the top edge at 920. Without a parent the sheet keeps its default place.
        const QRect frame = host->geometry();
        const int height = sizeHint().height();
        setGeometry(frame.x(), frame.y() + frame.height() - height, frame.width(), height);
    }
    QDialog::showEvent(event);
}

bool SourceActionSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *button = qobject_cast<QPushButton *>(watched);
        if (button && FocusScaleWrapper::isOkKey(key)) {
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
            const bool down = key->key() == Qt::Key_Down;
            const qsizetype at = _buttons.indexOf(button);
            // Clamped, so the focus stops at the ends: with two entries, Down on the first gives
            // 1, and Down on the second gives 2, which becomes 1.
            const qsizetype next = std::clamp<qsizetype>(at + (down ? 1 : -1), 0, _buttons.size() - 1);
            _buttons.at(next)->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        // Back rejects the sheet and leaves _choice as it was.
        if (key->key() == Qt::Key_Back) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The choice is stored before accept, because accept emits signals whose handlers may read it.
void SourceActionSheet::_choose(const QString &choice)
{
    _choice = choice;
    accept();
}
