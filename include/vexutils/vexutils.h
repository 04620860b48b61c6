/* The whole public interface of vexutils.out. */
#ifndef VEXUTILS_VEXUTILS_H
#define VEXUTILS_VEXUTILS_H

#include "vexutils/vexdefs.h"
#include "vexutils/vexversion.h"
#include "vexutils/vexmodule.h"
#include "vexutils/vexcomponent.h"
#include "vexutils/vexunknown.h"
#include "vexutils/vexregistrar.h"
#include "vexutils/vexframe.h"
#include "vexutils/vexhooks.h"
#include "vexutils/vextypes.h"
#include "vexutils/vexguid.h"
#include "vexutils/vexobject.h"
#include "vexutils/vexsettings.h"
#include "vexutils/vextrace.h"

#endif
