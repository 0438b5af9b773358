// Times the network view's path on a real table: the layout job in R (filtered export, R's
// principal components, reading the layout back), building the network scene (at most
// MaxLinksDrawn links, the strongest), and drawing frames while the scene turns when a display
// with OpenGL is there (run under xvfb-run with QT_QPA_PLATFORM=xcb, and LIBGL_ALWAYS_SOFTWARE=1
// for software OpenGL).
//
//   bench_network [TABLE] [RUNS] [THRESHOLD] [CAP]
//   (default ../shared/data/bladder.txt, 5 runs, 0.9, MaxLinksDrawn links at most)
//
// Prints medians. Needs R (Rcmd under the usual roots) and is run from the source tree's root,
// which holds scripts/genes2pca.r.
#include "Timing.h"
#include "engine/CEMatrix.h"
#include "engine/ExprData.h"
#include "engine/Writers.h"
#include "rjobs/RActions.h"
#include "rjobs/RJob.h"
#include "rjobs/RSearch.h"
#include "views/Scr3d.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// CPU time of the whole process (the software renderer's threads included), in ms.
double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Frames while a drag turns the scene a little each time: wall times, and the mean CPU time.
std::vector<double> TurnFrames(TfmScr3D& view, int count, double& cpu)
{
    std::vector<double> ms;
    view.FormMouseDown(0, 0);
    view.glView->grabFramebuffer();
    const double c0 = CpuMs();
    for (int i = 0; i < count; ++i)
        ms.push_back(TimeMs([&] {
            view.FormMouseMove(i + 1, 0, true, false);
            view.glView->grabFramebuffer();
        }));
    cpu = (CpuMs() - c0) / count;
    return ms;
}

class cQuiet : public cExprData {
  public:
    void Print(const char*) override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString table =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("../shared/data/bladder.txt");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const float threshold = argc > 3 ? static_cast<float>(atof(argv[3])) : 0.9f;
    const std::size_t cap =
        argc > 4 ? static_cast<std::size_t>(std::max(0ll, atoll(argv[4]))) : MaxLinksDrawn;
    const cRDiscovery r = DiscoverR(RSearchRoots());
    if (!QFileInfo(table).isFile() || !r.Found || !QFileInfo("scripts/genes2pca.r").isFile()) {
        std::fprintf(stderr, "bench_network: needs the table %s, R and scripts/genes2pca.r\n",
                     qPrintable(table));
        return 1;
    }

    cQuiet d;
    if (d.Load(QFile::encodeName(table).constData()) <= 0) return 1;
    cCEMatrix m;
    if (!m.Alloc(d.nGenes) || d.CalcCE(&m, 1, threshold) < 0) return 1;
    d.FindPatterns(&m);

    QTemporaryDir start;
    QDir().mkpath(start.filePath("scripts"));
    QFile::copy("scripts/genes2pca.r", start.filePath("scripts/genes2pca.r"));
    const QString input = start.filePath("scripts/temp.genes4pca.txt");
    const QString output = start.filePath("scripts/temp.pca.txt");

    std::vector<double> job, read, scene, frame, sphereFrame, lineFrame, emptyFrame;
    double cpu = 0, sphereCpu = 0, lineCpu = 0, emptyCpu = 0;
    std::optional<cNetworkLayout> layout;
    cScene3D s;
    for (int i = 0; i < runs; ++i) {
        job.push_back(TimeMs([&] {
            WriteFilteredTable(QFile::encodeName(input).constData(), d, '.');
            std::unique_ptr<cRJobRunner> runner(
                PrepareBatchJob(NetworkJob(start.path()), start.path(), r.RFolder, nullptr, nullptr));
            if (!runner) return;
            runner->Start();
            while (!runner->Ended())
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }));
        read.push_back(TimeMs([&] { layout = ReadPcaLayout(output, d); }));
        if (!layout) {
            std::fprintf(stderr, "bench_network: no layout read back\n");
            return 1;
        }
        scene.push_back(TimeMs([&] { s = NetworkScene(*layout, d, m, cap); }));
    }

    TfmScr3D view;
    double first = 0;
    int slices = 0;
    if (view.glView) {
        view.ShowScene(s);
        view.show();
        QElapsedTimer wait;
        wait.start();
        while (view.glView->Frames == 0 && wait.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        // A new scene: its first frame builds the line arrays.
        view.ShowScene(s);
        first = TimeMs([&] { view.glView->grabFramebuffer(); });
        const int count = std::max(runs, 15);
        frame = TurnFrames(view, count, cpu);
        // The same without the links, and with the spheres shrunk to points: what each part costs.
        cScene3D part = s;
        part.Links.clear();
        view.ShowScene(part);
        sphereFrame = TurnFrames(view, count, sphereCpu);
        part = s;
        part.NodeRadius = 0;
        view.ShowScene(part);
        lineFrame = TurnFrames(view, count, lineCpu);
        view.ShowScene(cScene3D());
        emptyFrame = TurnFrames(view, count, emptyCpu);
        view.ShowScene(s);
        const double px = view.View.scale * s.NodeRadius * view.glView->width() / 200.0;
        slices = SphereSlices(s.Nodes.size(), px < 6);
    }

    std::printf("table: %s\n", qPrintable(table));
    std::printf("genes: %d, co-expressed (laid out): %zu, links: %zu of %zu (cap %zu), threshold %.2f\n",
                d.nGenes, s.Nodes.size(), s.Links.size(), s.TotalLinks, cap, threshold);
    std::printf("layout job (export + R): %.0f ms\n", Median(job));
    std::printf("read layout: %.1f ms\n", Median(read));
    std::printf("build scene: %.1f ms\n", Median(scene));
    if (!frame.empty()) {
        std::printf("first frame of the scene (%s): %.1f ms\n", qPrintable(QGuiApplication::platformName()),
                    first);
        std::printf(
            "frame (%s, %d-slice spheres): median %.1f ms, slowest %.1f ms of %zu; CPU %.1f ms a frame\n",
            qPrintable(QGuiApplication::platformName()), slices, Median(frame),
            *std::max_element(frame.begin(), frame.end()), frame.size(), cpu);
        std::printf("  spheres only: median %.1f ms (CPU %.1f ms); links with point spheres: median %.1f ms "
                    "(CPU %.1f ms)\n",
                    Median(sphereFrame), sphereCpu, Median(lineFrame), lineCpu);
        std::printf("  an empty scene (clear, axes, read back): median %.1f ms (CPU %.1f ms)\n",
                    Median(emptyFrame), emptyCpu);
    } else
        std::printf("frame: no OpenGL on this display\n");
    return 0;
}
