// MTM importer: not yet written; MTM files are reported as unsupported.
#include "loaders/common.h"

namespace selk::loaders {

int importMTM(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
