// Test hook of the allocation wrapper: makes ox_allocate_memory refuse every
// request after a given number of granted ones, so that tests can walk every
// allocation of a path and check how it fails. Internal (not exported); the
// tests reach it through the static archive. Off by default, and then the
// wrapper pays one relaxed atomic load.
#pragma once

namespace ox {

// The next `count` allocations succeed and every one after them fails,
// until the next call. A negative count switches the hook off.
void failAllocationsAfter(int count);

// Allocations refused since the last failAllocationsAfter call.
int refusedAllocations();

}  // namespace ox
