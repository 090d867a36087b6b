#pragma once

// How much memory this process holds, in KiB, as the system counts it.

// Resident now.
long resident_kib();
// The most it has held resident since it started.
long peak_resident_kib();
