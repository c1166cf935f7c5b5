// STM importer: not yet written; STM files are reported as unsupported.
#include "loaders/common.h"

namespace selk::loaders {

int importSTM(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
