#pragma once

// The resolver of tests/preload/stalled_lookup.cpp, for the tests linked with it: lookups of
// names ending in ".stalled.invalid" wait until released.
extern "C" {
int stalled_lookups_waiting();
int stalled_lookups_asked();
void stalled_lookups_release();
}
