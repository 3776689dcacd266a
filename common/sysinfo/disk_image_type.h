// Whether the Android image's folder lies on a solid-state drive, kept as the REG_QWORD
// "VDIImageDiscType" under the product key in HKLM (1 solid-state, 0 otherwise) for the usage
// reports. Needs ProductEnv initialised.
#pragma once

// Measures now and writes the value (a failed write is ignored). Runs on the calling thread.
void DetectImageDiscType();

// The value a process reports: the first value read from the registry is kept for the rest of
// the process; before any process wrote one, 0 (and it asks again next time). The first call
// starts one background measurement per process, so later processes, and later calls of this
// one until a value was read, see the fresh value. Any thread.
int GetImageDiscType();

// The body of the background measurement.
void ImageDiscTypeThreadProc();
