// One run of the batch tool: load, normalize, co-expression, files, summary.
#pragma once

#include "Options.h"

#include <string>
#include <vector>

namespace cli {

// Runs every step for valid options. Messages go to standard error, the
// summary to standard output. Returns the exit status.
int RunBatch(const Options& o);

// korvalent-cli merge BLOCKFILE... [options]: the arguments after "merge".
int RunMerge(const std::vector<std::string>& args);

} // namespace cli
