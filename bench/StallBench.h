#pragma once

#include <string>
#include <vector>

namespace sorvanto::bench {

// "stall": the program's main window (offscreen), asked to repaint all the time, through the
// operations that wait on the database: opening the keywords view on --rows rows, applying
// --changes changes, an apply held up by a row another attachment holds (cancelled from the
// progress box) and an open on a server that never answers (cancelled with Escape). For each,
// the longest time the window went without painting, beside that of the idle window.
int RunStallBench(const std::vector<std::string>& args);

} // namespace sorvanto::bench
