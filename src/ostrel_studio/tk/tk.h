#pragma once
// Umbrella header of the Tk bridge.
#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/tk/dialogs.h"
#include "ostrel_studio/tk/error.h"
#include "ostrel_studio/tk/obj.h"
#include "ostrel_studio/tk/offsets.h"
#include "ostrel_studio/tk/platform.h"
#include "ostrel_studio/tk/scheduler.h"
