// Fuzz target: the importer for any file, its format detected from the content, read
// plain and gzip-compressed (see import_fuzz.h).
#include "import_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz::Run(data, size, cTableFormat::Auto);
}
