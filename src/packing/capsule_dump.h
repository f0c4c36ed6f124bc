// Debug dump of the start of a capsule, shared by the packers and the
// container encoder so that both print the same four log lines.
#pragma once

#include "ox/support.h"

namespace ox {

// Logs (error priority, tag "ox_debug") the "[capsule]" rule, bytes 0 to 9 and
// 10 to 19 as signed 8-bit values, and the rule again. Never reads past the
// container: a byte the container does not have (or a null container) prints
// as 0.
void dumpCapsule(const bvec *container);

}  // namespace ox
