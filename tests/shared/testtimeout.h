// The one time-out of the tests' waits.
#pragma once

/// How long a test waits for something that works to happen: a line, a tab,
/// a login, a server's start, the host's answer. Only a failing test waits
/// this long, so it is generous: a busy machine or a run under
/// AddressSanitizer stays well inside it.
constexpr int testTimeoutMs = 20000;
