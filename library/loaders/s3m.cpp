// S3M importer: not yet written; S3M files are reported as unsupported.
#include "loaders/common.h"

namespace selk::loaders {

int importS3M(Reader&, RuxModule&, const ImportOptions&) { return RUX_LOAD_FORMAT; }

}  // namespace selk::loaders
