// Times the importers beside the native loader on one generated table of
// 20,000 genes x 100 arrays, written as the program's own format, as CSV and
// as a GEO series matrix (plain and gzip-compressed) into a temporary folder:
// bench_import [GENES ARRAYS [RUNS]]. Reports the median wall and processor
// time of each read; every read must give the same values.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "ExprData.h"
#include "Import.h"
#include "TableInput.h"
#include "Timing.h"

namespace fs = std::filesystem;

namespace {

// Writes the whole text to p, through zlib at compression level 6 when gzip is set; returns true
// only when every byte went out and the close also succeeded, and the file is closed even after a
// short write.
bool WriteText(const fs::path& p, const std::string& text, bool gzip)
{
    if (gzip) {
        gzFile f = gzopen(p.c_str(), "wb6");
        if (!f) return false;
        const bool ok = gzwrite(f, text.data(), unsigned(text.size())) == int(text.size());
        return gzclose(f) == Z_OK && ok;
    }
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    // GENES and ARRAYS are read only as a pair: with a single argument both defaults apply and
    // that argument is ignored.
    const int genes = argc > 2 ? std::atoi(argv[1]) : 20000;
    const int arrays = argc > 2 ? std::atoi(argv[2]) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (genes < 1 || arrays < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_import [GENES ARRAYS [RUNS]]\n");
        return 2;
    }

    // Values like a log2 expression table, written with 6 significant digits;
    // one in 200 missing.
    std::mt19937_64 rng(20240611);
    // Cell values are drawn from a normal distribution with mean 8 and standard deviation 2, from
    // the fixed seed on the line above, so every run writes the same tables.
    std::normal_distribution<double> value(8.0, 2.0);
    // The three texts are built side by side from the same draws; the series matrix adds a title
    // line and a table-begin marker and quotes its IDs and array names.
    std::string own = "ID\tName", csv = "ID,Name",
                matrix = "!Series_title\t\"generated\"\n!series_matrix_table_begin\n\"ID_REF\"";
    for (int a = 0; a < arrays; ++a) {
        const std::string name = "GSM" + std::to_string(1000 + a);
        own += "\t" + name;
        csv += "," + name;
        matrix += "\t\"" + name + "\"";
    }
    own += "\n";
    csv += "\n";
    matrix += "\n";
    char cell[32];
    for (int g = 0; g < genes; ++g) {
        const std::string id = std::to_string(200000 + g) + "_at";
        own += id + "\tgene " + std::to_string(g);
        csv += id + ",gene " + std::to_string(g);
        matrix += "\"" + id + "\"";
        for (int a = 0; a < arrays; ++a) {
            // Each cell's value is drawn and formatted even when the cell is missing, so all three
            // texts get the same cells; missing is spelled NA in the own format and CSV but null
            // in the series matrix.
            const bool missing = rng() % 200 == 0;
            std::snprintf(cell, sizeof cell, "%.6g", value(rng));
            own += std::string("\t") + (missing ? "NA" : cell);
            csv += std::string(",") + (missing ? "NA" : cell);
            matrix += std::string("\t") + (missing ? "null" : cell);
        }
        own += "\n";
        csv += "\n";
        matrix += "\n";
    }
    matrix += "!series_matrix_table_end\n";

    // The process ID in the folder name keeps runs started at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("korvalent-bench-import-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct cFile {
        const char* label;
        fs::path path;
        const std::string* text;
        bool gzip;
    };
    // The first two entries share table.txt, which is written twice with the same text; entry 0 is
    // read with Load and every other entry with ReadTable.
    const std::vector<cFile> files = {
        {"own format (Load)", dir / "table.txt", &own, false},
        {"own format (ReadTable)", dir / "table.txt", &own, false},
        {"CSV", dir / "table.csv", &csv, false},
        {"CSV, gzip", dir / "table.csv.gz", &csv, true},
        {"series matrix", dir / "series_matrix.txt", &matrix, false},
        {"series matrix, gzip", dir / "series_matrix.txt.gz", &matrix, true},
    };
    for (const cFile& f : files)
        if (!WriteText(f.path, *f.text, f.gzip)) {
            std::fprintf(stderr, "bench_import: cannot write %s\n", f.path.c_str());
            return 1;
        }

    std::printf("table: %d genes x %d arrays, median of %d runs\n", genes, arrays, runs);
    // Filled from the first run of entry 0 with every gene's row laid end to end; each later
    // entry's first run must match it exactly.
    std::vector<float> reference;
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const cFile& f = files[i];
        std::vector<double> wall, cpu;
        for (int r = 0; r < runs; ++r) {
            cExprData d;
            std::string why;
            // std::clock counts processor time for the whole process, so it is read around the
            // timed call rather than inside it.
            const std::clock_t c0 = std::clock();
            wall.push_back(TimeMs([&] {
                if (i == 0)
                    why = d.Load(f.path.c_str()) < 0 ? d.LoadMessage : "";
                else
                    why = ReadTable(d, f.path.c_str());
            }));
            cpu.push_back(double(std::clock() - c0) * 1000.0 / CLOCKS_PER_SEC);
            // A failed read or a wrong shape ends the runs for that file, but its wall time was
            // already pushed, so the median printed below always has at least one value.
            if (!why.empty() || d.nGenes != genes || d.nArrays != arrays) {
                std::fprintf(stderr, "bench_import: %s: %s\n", f.label, why.c_str());
                status = 1;
                break;
            }
            if (r == 0) {
                std::vector<float> values;
                for (int g = 0; g < genes; ++g)
                    values.insert(values.end(), d.Data[g], d.Data[g] + arrays);
                if (i == 0)
                    reference = values;
                else if (values != reference) {
                    std::fprintf(stderr, "bench_import: %s: the values differ from the own format's\n",
                                 f.label);
                    status = 1;
                }
            }
        }
        // For the gzip entries the size shown is that of the compressed file.
        std::printf("%-24s %10.1f MB  %8.1f ms  (processor %.1f ms)\n", f.label,
                    double(fs::file_size(f.path)) / 1e6, Median(wall), Median(cpu));
    }
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing, so the status is still returned.
    fs::remove_all(dir, ec);
    return status;
}
