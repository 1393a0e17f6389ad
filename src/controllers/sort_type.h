#pragma once

#include <QMetaType>

// The display order of the library grid.
enum class SortType { name, time };

Q_DECLARE_METATYPE(SortType)
