#include "controllers/reader_controller.h"
