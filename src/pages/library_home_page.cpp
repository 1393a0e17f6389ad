#include "pages/library_home_page.h"

#include "controllers/library_controller.h"
#include "core/app_typography.h"
#include "core/shared_models.h"

#include <QLabel>
#include <QVBoxLayout>

LibraryHomePage::LibraryHomePage(QWidget *parent) : RoutePage(parent)
{
    setObjectName(QStringLiteral("zvScaffold"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    auto *title = new QLabel(QStringLiteral("Pelloro Zorvia"), this);
    title->setObjectName(QStringLiteral("homeTitle"));
    title->setFont(AppTypography::title(this).font());
    layout->addWidget(title);
    _sourcesLabel = new QLabel(this);
    _sourcesLabel->setObjectName(QStringLiteral("homeSources"));
    _sourcesLabel->setFont(AppTypography::body(this).font());
    layout->addWidget(_sourcesLabel);
    layout->addStretch(1);

    // The library model is created the first time this screen reads it.
    _controller = SharedModels::read<LibraryController>();
    if (_controller)
        connect(_controller, &LibraryController::changed, this, &LibraryHomePage::_rebuild);
    _rebuild();
}

LibraryHomePage::~LibraryHomePage()
{
    AppRoutes::routeObserver.unsubscribe(this);
}

void LibraryHomePage::onRouteOpened()
{
    if (PageRoute *r = route())
        AppRoutes::routeObserver.subscribe(this, r);
}

void LibraryHomePage::_rebuild()
{
    if (!_controller)
        return;
    QStringList names;
    for (const SourceEntity &s : _controller->sources())
        names << s.name;
    _sourcesLabel->setText(names.join(QStringLiteral("   ")));
}
