// The desktop program. Its only command-line options are --help and --version,
// answered before any window system is touched so that they work without a
// display (the manual page is generated from them).
#include "app/Main.h"
#include "app/Windows.h"
#include "ui/Icons.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const HelpText =
    "Usage: korvalent [--help | --version]\n"
    "\n"
    "Starts the Korvalent window for co-expression analysis of gene expression tables:\n"
    "load a table, normalize it, compute the correlation of every pair of genes, keep\n"
    "the pairs above a threshold as co-expressed, group them into patterns and explore\n"
    "them in charts, a correlation map and a 3D network. The program works below the\n"
    "folder it is started in; its R jobs use the \"scripts\" folder there. The menu\n"
    "entry starts it through korvalent-launcher, which prepares such a folder.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(HelpText, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("korvalent " KORVALENT_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvalent"));
    QApplication::setApplicationVersion(QStringLiteral(KORVALENT_VERSION));
    QApplication::setWindowIcon(GlyphIcon(cGlyph::App, 64));
    CreateWindows();
    fmMain->show();
    const int rc = app.exec();
    DestroyWindows();
    return rc;
}
