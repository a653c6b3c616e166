// Standard output as a program's output: a file-size limit makes a failed write rather than the
// end of the run, and a report that could not be written all the way is said so on standard
// error. It knows the standard streams and nothing of disks.
#pragma once

namespace host {

// Standard output taken as a program's output: SIGXFSZ is ignored, as once an output_file is
// open, so that going over a file-size limit is a failed write rather than the end of the run.
void use_standard_output();

// Flushes standard output and tells whether everything written to it got there; when not, says
// "cannot write standard output" on standard error.
bool standard_output_written();

}  // namespace host
