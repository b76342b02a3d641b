// Keeping the order of what Python and the language write to standard
// output: the language writes to the process's stream directly, Python
// through the buffer of sys.stdout.
#pragma once

namespace quorvel::embed::py {

// Flushes sys.stdout so that what Python printed comes out before what the
// language writes next. A stream that cannot flush is ignored; an exception
// already pending stays pending.
void flush_python_stdout();

}  // namespace quorvel::embed::py
