#pragma once

#include "platform/outcome.h"

class QFile;

namespace platform::linux_backend {

// open(O_NONBLOCK), which does not wait on a FIFO, then fstat() on what was opened.
Outcome<> open_regular_file(QFile& file);

}  // namespace platform::linux_backend
