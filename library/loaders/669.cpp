// 669 importer: not yet written; 669 files are reported as unsupported.
#include "loaders/common.h"

namespace selk::loaders {

int import669(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
