#include "CEMatrix.h"

#include "ce_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// KORVALENT_HUGE_PAGES=1 asks for transparent huge pages for the matrix.
// Off by default: on virtual machines that hand freed memory back to the
// host, every huge page is faulted in afresh on the host side, which cost
// several times the small pages' system time and about a third more peak
// memory (small pages that hold only lower cells are never backed).
bool HugePagesWanted()
{
    const char* v = std::getenv("KORVALENT_HUGE_PAGES");
    return v && v[0] == '1' && v[1] == 0;
}

} // namespace

cCEMatrix::~cCEMatrix()
{
    Free();
}

bool cCEMatrix::Alloc(int n, int threads)
{
    Free();
    if (n < 0) return false;
    const std::size_t side = static_cast<std::size_t>(n);
    if (side != 0 && side > std::numeric_limits<std::size_t>::max() / side) return false;
    // One byte even for an empty table, so that a 0 x 0 matrix is not absent.
    const std::size_t bytes = side * side > 0 ? side * side : 1;
    if (bytes > static_cast<std::size_t>(PTRDIFF_MAX)) return false;
    void* block = nullptr;
#if defined(__linux__)
    // Large matrices come straight from the kernel as zero pages that are only
    // backed when written, each by the thread that writes it first. Huge
    // pages, when asked for, take one fault per 2 MB instead of one per 4 kB.
    if (bytes >= (std::size_t(1) << 24)) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The heap would ask the system the same way: a refusal is final.
        if (p == MAP_FAILED) return false;
#if defined(MADV_HUGEPAGE)
        if (HugePagesWanted()) madvise(p, bytes, MADV_HUGEPAGE); // advice only: a refusal changes nothing
#endif
        block = p;
        Mapped = true;
    }
#endif
    if (!block) block = std::calloc(bytes, 1);
    if (!block) return false;
    Cells = static_cast<std::int8_t*>(block);
    Bytes = bytes;
    N = n;
    WriteDiagonal(Mapped ? threads : 1);
    Clean = true;
    return true;
}

void cCEMatrix::WriteDiagonal(int threads)
{
    const int n = N;
    const int parts = n < 4096 ? 1 : std::min(CEThreadCount(threads), 8);
    RunParts(parts, [this, n, parts](int t) {
        for (int i = int(std::int64_t(n) * t / parts); i < int(std::int64_t(n) * (t + 1) / parts); ++i)
            Cells[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + i] = 100;
    });
}

void cCEMatrix::Clear()
{
    if (!Cells) return;
#if defined(__linux__)
    // Hands the pages back: they read as zero again without being touched.
    if (!Mapped || madvise(Cells, Bytes, MADV_DONTNEED) != 0)
#endif
        std::memset(Cells, 0, Bytes);
    WriteDiagonal(1);
    Clean = true;
    LowerKnown = false;
}

void cCEMatrix::Free()
{
    if (Cells) {
#if defined(__linux__)
        if (Mapped) {
            // Handing back hundreds of megabytes takes a while: two threads
            // take a half each.
            if (Bytes >= (std::size_t(1) << 28)) {
                const std::size_t half = (Bytes / 2) & ~std::size_t(0xFFFFF);
                RunParts(2, [this, half](int t) {
                    madvise(Cells + (t ? half : 0), t ? Bytes - half : half, MADV_DONTNEED);
                });
            }
            munmap(Cells, Bytes);
        } else
#endif
            std::free(Cells);
    }
    Cells = nullptr;
    Bytes = 0;
    Mapped = false;
    Clean = false;
    LowerKnown = false;
    N = 0;
}
