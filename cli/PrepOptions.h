// The batch tool's preparation options (annotation, log2, filters, collapse,
// quantile normalization) and --save-table.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Prepare.h"

namespace cli {

struct PrepOptions {
    cPrepOptions steps;
    std::optional<std::string> saveTable;
    // Options that only make sense beside another one, checked at the end.
    bool symbolColumnGiven = false;
    bool dropUnannotatedGiven = false;
    bool byGiven = false;
};

// Takes option a when it is one of these: 1 taken, 0 not one of them, -1 an
// error (the message in error). take fetches the option's next value; next
// shows it without taking it (nullptr when there is none), for the optional
// offset of --log2.
int ParsePrepOption(const std::string& a, const std::function<bool(std::string&)>& take,
                    const std::function<const std::string*()>& next, PrepOptions& o, std::string& error);
// Checks the values once all options are read; an empty text when fine.
std::string CheckPrepOptions(const PrepOptions& o);

const char* PrepUsageText();

} // namespace cli
