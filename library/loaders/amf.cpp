// AMF importer: not yet written; AMF files are reported as unsupported.
#include "loaders/common.h"

namespace selk::loaders {

int importAMF(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
