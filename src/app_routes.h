#pragma once

#include "core/route_names.h"
#include "widgets/navigator.h"

#include <QHash>
#include <QString>

class AppServices;

// The application's table of routes: each route builds its screen with what it needs from the
// services. A push carries whatever argument it is given; each screen reads its own.
class AppRouteTable {
public:
    static QHash<QString, RouteFactory> routes(AppServices &services);
};
