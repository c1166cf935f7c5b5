// MOD importer: being written.
#include "loaders/common.h"

namespace selk::loaders {

int importMOD(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
