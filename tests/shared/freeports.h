// Loopback ports for test servers that must listen at a chosen port.
#pragma once

#include <QtGlobal>

namespace FreePorts {

/// A port on 127.0.0.1 that was free a moment ago (0 if none was found).
quint16 one();
/// The first of count consecutive ports on 127.0.0.1 that were all free a
/// moment ago (0 if none were found after a bounded number of tries). Meant
/// for port ranges "A-B": a test can leave some of them closed on purpose.
quint16 range(int count);

} // namespace FreePorts
