// What the secondary windows see of the analysis: the loaded table, the
// co-expression matrix and whether a long action works on them, and the
// signals that tell them what changed. Windows receive it when they are built.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <string>

class cCEMatrix;
class cExprData;

class cAnalysisSource : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The loaded table, or null.
    virtual const cExprData* Table() const = 0;
    // The co-expression matrix of that table, or null: none yet, or a job is
    // writing it (its cells are not to be read meanwhile).
    virtual const cCEMatrix* Matrix() const = 0;
    // True while a long action (a job) holds the table or the matrix.
    virtual bool Busy() const = 0;

    // A view's long reading of the table and the matrix (a gene order, a
    // summary), run on a worker thread as the session's job, so that nothing
    // changes them meanwhile. work gets a stop flag (set when the program
    // closes) and returns "" or why it failed; `ended` then runs on the window
    // thread with "" or that message, while table and matrix are readable.
    // Refused (false, nothing run) while another job runs or without a table
    // and matrix.
    using cReadWork = std::function<std::string(const std::atomic<bool>& stop)>;
    using cReadEnded = std::function<void(const QString& error)>;
    virtual bool StartReadJob(cReadWork work, cReadEnded ended) = 0;

  signals:
    // A table was loaded in place of the previous one (whose matrix went with it).
    void tableLoaded();
    // The table was released and none replaces it.
    void tableReleased();
    // The values changed in place (a normalization); the statistics are recomputed.
    void valuesChanged();
    // Calculate CE ended (also after a cancel): the matrix holds what was computed.
    void matrixComputed();
    // The stored matrix was filtered again (re-calculation, removal of genes).
    void matrixRefiltered();
    // The matrix was released (a new load, a new calculation starting).
    void matrixReleased();
    // Pattern labels were detected anew.
    void patternsChanged();
    // A job started or ended.
    void busyChanged(bool busy);
};
