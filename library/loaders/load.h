// The loading core's internal entry points: format detection, one import on an open file, the track
// fix-up. The converter runs its variants of the importers through ruxImport.
#pragma once

#include "files/files.h"
#include "loaders/common.h"

namespace selk::loaders {

// The detection rules, tested in a fixed order against the start of a file (1084 bytes are enough).
// Sets type, and where the format's rule says so name, channelCount and channelPanning; 0 = unknown.
int detectFormat(const Reader& head, RuxModule& m);

// The importer of a detected type with the core's checks around it: the whole file read, the reader's
// sticky error turned into -2, the finished record validated and, in the library's variant, the track
// numbers resolved. A loader result.
int ruxImport(GenFileHandle h, RuxModule* m, const ImportOptions& options);

}  // namespace selk::loaders

int ruxDetectFormat(GenFileHandle handle, RuxModule* module);
void ruxFixTrackPointers(RuxModule* module);
