/*
 * Builds a page with one centred label and fills it in onRouteOpened from the argument the route
 * carries.
 */
#include "pages/placeholder_page.h"

#include "core/reader_page_args.h"
#include "data/models/library_entry.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(QWidget *parent) : RoutePage(parent)
{
    setObjectName(QStringLiteral("zvScaffold"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(this);
    _label = new QLabel(this);
    _label->setAlignment(Qt::AlignCenter);
    layout->addWidget(_label);
}

void PlaceholderPage::onRouteOpened()
{
    const QVariant arg = route() ? route()->argument() : QVariant();
    QString title;
    if (arg.canConvert<ReaderPageArgs>())
        title = arg.value<ReaderPageArgs>().title.value_or(arg.value<ReaderPageArgs>().path);
    else if (arg.canConvert<LibraryEntry>())
        title = arg.value<LibraryEntry>().title;
    // Without a route or a known argument type the title is still empty here, which clears text
    // left from an earlier opening.
    _label->setText(title);
}
