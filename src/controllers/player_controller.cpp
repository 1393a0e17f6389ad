#include "controllers/player_controller.h"
