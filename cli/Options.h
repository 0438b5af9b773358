// Command line of the batch tool: what to load, which steps to run and which
// files to write. Parsing only; the run itself is in Batch.h.
#pragma once

#include "NetworkOutputs.h"
#include "PrepOptions.h"

#include <optional>
#include <string>
#include <vector>

#include "Import.h"
#include "Measures.h"

namespace cli {

// Exit statuses of the batch tool.
constexpr int ExitOk = 0;
constexpr int ExitFailure = 1; // the table cannot be loaded or a file cannot be written
constexpr int ExitUsage = 2;   // bad arguments

struct NormMode {
    bool center = false;
    bool scale = false;
    bool Any() const { return center || scale; }
};

struct Options {
    std::string table;
    // How the table is read (--format, --delimiter, --missing, --sample-titles,
    // --platform); the defaults detect the format.
    cImportOptions input;
    // Preparation steps and --save-table.
    PrepOptions prep;
    NormMode geneNorm;
    NormMode arrayNorm;
    bool noCE = false;

    int power = 1;
    double threshold = 0.9; // as typed; the calculation uses its 32-bit float
    bool renew = false;
    int renewPower = 1;
    double renewThreshold = 0.9;

    std::optional<std::string> filtered;
    std::optional<std::string> pairs;
    std::optional<std::string> geneListFile;
    int geneListNumber = 0; // 1-based
    std::optional<std::string> patternFile;
    int patternNumber = 0;
    std::optional<std::string> matrix;
    std::optional<std::string> genes;
    std::optional<std::string> arrays;
    NetworkOutputs network;

    // Measure and its options; -t and --renew's threshold serve the
    // correlations, --mi-threshold mutual information.
    cCEOptions ce;

    // Edge-list mode: only the co-expressed pairs are kept, never the matrix.
    bool edgesOnly = false;
    // --block K/N: only row block K (1-based) of N, written to blockOut.
    int blockK = 0;
    int blockN = 0;
    std::optional<std::string> blockOut;
    bool Block() const { return blockN > 0; }
    bool EdgeMode() const { return edgesOnly || Block(); }

    int threads = 0; // 0: every hardware thread
    bool quiet = false;
    bool help = false;
    bool version = false;

    // Power and threshold in force after every calculation step.
    int FinalPower() const { return renew ? renewPower : power; }
    double FinalThreshold() const { return renew ? renewThreshold : threshold; }
};

struct ParseResult {
    Options options;
    std::string error; // empty when the arguments are valid
};

// Options may stand before or after TABLE; a repeated option's last value wins;
// "--" ends the options. With --help or --version anywhere the rest is not
// checked; the first of them wins.
ParseResult ParseArguments(const std::vector<std::string>& args);

// An optional sign and decimal digits, the whole text, within int range.
bool ParseInteger(const std::string& text, int& value);
// A decimal number with a point (optional sign, exponent), the whole text,
// read independently of the locale.
bool ParseNumber(const std::string& text, double& value);

// A threshold is usable when its 32-bit float is finite and above 0.
bool ValidThreshold(double t);

const char* UsageText();

// The block file written when --block-out is not given: NAME.blockK-of-N in the
// current folder, NAME the table's file name.
std::string DefaultBlockFile(const Options& o);

} // namespace cli
