// FAR importer: not yet written; FAR files are reported as unsupported.
#include "loaders/common.h"

namespace selk::loaders {

int importFAR(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
