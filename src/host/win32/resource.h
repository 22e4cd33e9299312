// Resource identifiers shared by tallymed.rc and the code (plain C: the resource compiler reads it).
#pragma once

#define IDI_APP_ICON 101
