#pragma once
// Process-wide Tcl start-up (Tcl_FindExecutable once). Internal.
namespace ostrel::tk {
void ensure_tcl_initialised();
}
