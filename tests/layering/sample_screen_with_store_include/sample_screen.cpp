// A screen that reaches past the controllers: the layering check must refuse this file.
#include "core/db/app_database.h"
