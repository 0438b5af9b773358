// The pattern list of the CE & Patterns tab: size and hub of every pattern,
// and the eigengene of the chosen one in its own window.
#include "app/Analysis.h"
#include "app/Main.h"
#include "engine/CEMatrix.h"
#include "engine/ExprData.h"
#include "engine/PatternTable.h"
#include "ui/Ui.h"
#include "views/Eigengene.h"

#include <QComboBox>
#include <QPointer>

#include <cmath>

// Builds the list disabled and wires it up. Any new, released, recomputed or refiltered table or
// matrix drops the list. A patternsChanged signal drops it, marks it wanted and tries to build it.
// While the session is busy, busyChanged retries the build once the session is free.
void TfmMain::CreatePatternList(QWidget* page)
{
    cbbPatterns = new QComboBox(page);
    cbbPatterns->setObjectName(QStringLiteral("cbbPatterns"));
    cbbPatterns->setGeometry(8, 344, 248, 26);
    cbbPatterns->setPlaceholderText(QStringLiteral("Patterns with their hubs"));
    cbbPatterns->setToolTip(QStringLiteral("Each pattern's size and hub (the gene with the most co-expressed "
                                           "partners); choose one to chart its eigengene"));
    cbbPatterns->setEnabled(false);
    connect(cbbPatterns, &QComboBox::activated, this,
            [this] { RunAction(this, [this] { cbbPatternsChange(); }); });
    // The flag is cleared first because ListPatterns' completion returns early when it is false. A
    // job that is still running when the list is dropped therefore never fills the box.
    const auto drop = [this] {
        PatternListWanted = false;
        Patterns.reset();
        cbbPatterns->clear();
        cbbPatterns->setEnabled(false);
        // Its chart showed a pattern of the list that went.
        if (fmEigengene) fmEigengene->hide();
    };
    for (auto signal :
         {&cAnalysisSource::tableLoaded, &cAnalysisSource::tableReleased, &cAnalysisSource::matrixReleased,
          &cAnalysisSource::matrixComputed, &cAnalysisSource::matrixRefiltered})
        connect(Analysis, signal, this, drop);
    // Dropping before setting the flag leaves no earlier list or chart behind. If the session is
    // still busy, ListPatterns returns at once and the busyChanged handler builds the list later.
    connect(Analysis, &cAnalysisSource::patternsChanged, this, [this, drop] {
        drop();
        PatternListWanted = true;
        ListPatterns();
    });
    // New values (a normalization) make the eigengenes stale; the list comes
    // back with the next detection (not at once: a normalization starts no job).
    connect(Analysis, &cAnalysisSource::valuesChanged, this, drop);
    // Detection runs at the end of the calculations, while their job still
    // counts: the list is built when the session is free.
    connect(Analysis, &cAnalysisSource::busyChanged, this, [this](bool busy) {
        if (!busy && PatternListWanted) ListPatterns();
    });
}

void TfmMain::ListPatterns()
{
    const cExprData* d = Analysis->Table();
    const cCEMatrix* m = Analysis->Matrix();
    // An early return while busy keeps PatternListWanted true, so the next busyChanged(false)
    // calls here again.
    if (!PatternListWanted || !d || !m || Analysis->Busy()) return;
    // The worker fills the table and the completion publishes it. Sharing the pointer keeps the
    // table alive between the two.
    auto table = std::make_shared<cPatternTable>();
    auto work = [d, m, table](const std::atomic<bool>& stop) {
        return BuildPatternTable(*d, *m, *table, &stop);
    };
    // The completion may run after the window is gone. The QPointer turns null then, and the
    // result is skipped.
    QPointer<TfmMain> self(this);
    auto ended = [self, table](const QString& error) {
        if (!self || !self->PatternListWanted) return;
        TfmMain& w = *self;
        // Cleared on every outcome, including errors, so a later idle session does not start the
        // same build again.
        w.PatternListWanted = false;
        if (!error.isEmpty()) {
            // On an error the box stays empty and disabled, and its placeholder carries the
            // message.
            w.cbbPatterns->setPlaceholderText(QStringLiteral("No pattern list: ") + error);
            return;
        }
        const cExprData* d = w.Analysis->Table();
        w.Patterns = table;
        w.cbbPatterns->setPlaceholderText(table->Patterns.empty()
                                              ? QStringLiteral("No patterns")
                                              : QStringLiteral("Patterns with their hubs"));
        QStringList items;
        items.reserve(static_cast<int>(table->Patterns.size()));
        for (const cPatternInfo& p : table->Patterns)
            items << QStringLiteral("Pattern #%1: %2 genes, hub %3")
                         .arg(p.Label)
                         .arg(p.Size)
                         .arg(p.Hub >= 0 ? QString::fromLocal8Bit(d->GeneID[p.Hub]) : QStringLiteral("none"));
        w.cbbPatterns->addItems(items);
        // Nothing is chosen at first, so the eigengene window only opens on the user's pick.
        w.cbbPatterns->setCurrentIndex(-1);
        w.cbbPatterns->setEnabled(!items.isEmpty());
    };
    Analysis->StartReadJob(std::move(work), std::move(ended));
}

void TfmMain::cbbPatternsChange()
{
    const int k = cbbPatterns->currentIndex();
    const cExprData* d = Analysis->Table();
    // This guards against a dropped list (null Patterns or no table) and an index of -1 or beyond
    // the patterns.
    if (!Patterns || !d || k < 0 || k >= static_cast<int>(Patterns->Patterns.size())) return;
    const cPatternTable& t = *Patterns;
    const cPatternInfo& p = t.Patterns[static_cast<std::size_t>(k)];
    cEigengenePlot plot;
    const QString hub = p.Hub >= 0 ? QString::fromLocal8Bit(d->GeneID[p.Hub]) : QStringLiteral("none");
    // VarianceExplained is a fraction shown as a percentage with one decimal: 0.4237 becomes 42.4.
    // The mean correlation keeps two decimals.
    plot.Title =
        QStringLiteral("Pattern #%1: %2 genes, hub %3 (%4 partners), mean correlation %5; the eigengene "
                       "explains %6% of the variance of the standardized profiles (faint).")
            .arg(p.Label)
            .arg(p.Size)
            .arg(hub)
            .arg(p.HubDegree)
            .arg(p.MeanCorrelation, 0, 'f', 2)
            .arg(p.VarianceExplained * 100, 0, 'f', 1);
    for (int a = 0; a < d->nArrays; ++a)
        plot.Arrays << QString::fromLocal8Bit(d->ArrayName[a]);
    plot.Eigengene = p.Eigengene;
    // The members of pattern k are Members[MemberStart[k]] up to, but not including, MemberStart[k
    // + 1]. So MemberStart holds one entry more than there are patterns.
    for (int i = t.MemberStart[k]; i < t.MemberStart[k + 1]; ++i) {
        // Each member gets its own profile of nArrays values, filled in place by
        // StandardizedProfile.
        std::vector<double> z(static_cast<std::size_t>(d->nArrays));
        StandardizedProfile(*d, t.Members[i], z.data());
        plot.Profiles.push_back(std::move(z));
    }
    // The window is built on the first choice and then reused. It is kept out of the quit-on-close
    // count, so closing it does not end the program.
    if (!fmEigengene) {
        fmEigengene = new TfmEigengene(this);
        fmEigengene->setAttribute(Qt::WA_QuitOnClose, false);
    }
    fmEigengene->ShowPlot(std::move(plot));
}
