/*
 * Implements the shared fixture of the main-window tests. SetUp swaps the global message box, file
 * dialog, list choice and import dialog hooks for lambdas that record each showing and answer from
 * the test's queues, then builds the windows and waits for the start-up R search to end. TearDown
 * destroys the windows and restores the saved hooks. Helpers reach controls by objectName: Click
 * presses a button and WaitIdle waits for any job it started, and Load presets the open dialog so
 * btOpen takes the path without the file dialog hook (the load test sees DialogsShown stay 0).
 */
#include "test_main_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <vector>

void MainWindowTest::SetUp()
{
    // Every WriteTable writes into Tmp, so a test must not run without the folder.
    ASSERT_TRUE(Tmp.isValid());
    // The hook accessors return references, so assigning to the call replaces the hook; the old
    // value is kept for TearDown.
    SavedMessageBox = MessageBoxHook();
    SavedFileDialog = FileDialogHook();
    // With no queued answer the box returns Ok, so an unanswered Exit confirmation accepts.
    MessageBoxHook() = [this](QWidget*, const QString& caption, const QString& text, cMsgButtons) {
        Messages.push_back({caption, text});
        if (MessageAnswers.empty()) return cMsgResult::Ok;
        const cMsgResult r = MessageAnswers.front();
        MessageAnswers.pop_front();
        return r;
    };
    // An exhausted queue and an empty queued path both return false, which the window takes as a
    // cancel.
    FileDialogHook() = [this](cFileDialog& d, QWidget*) {
        ++DialogsShown;
        if (DialogAnswers.empty()) return false;
        const QString path = DialogAnswers.front();
        DialogAnswers.pop_front();
        if (path.isEmpty()) return false;
        d.FileName = path;
        return true;
    };
    SavedChooseItem = ChooseItemHook();
    // Both an exhausted queue and a queued -1 return -1, which cancels the choice.
    ChooseItemHook() = [this](QWidget*, const QString&, const QString&, const QStringList& items) {
        Choices.push_back(items);
        if (ChoiceAnswers.empty()) return -1;
        const int k = ChoiceAnswers.front();
        ChoiceAnswers.pop_front();
        return k;
    };
    SavedImportExec = TfmImport::ExecHook();
    // Each queued answer is run on the live dialog, so it can fill its controls before returning
    // Load (true) or Cancel (false).
    TfmImport::ExecHook() = [this](TfmImport& dialog) {
        ++ImportDialogsShown;
        if (ImportAnswers.empty()) return false;
        const auto answer = ImportAnswers.front();
        ImportAnswers.pop_front();
        return answer(dialog);
    };
    // The hooks are in place before CreateWindows, so every message or dialog the windows raise
    // from here on is answered by the fixture.
    CreateWindows();
    fmMain->show();
    // The start-up check of R ends on its own; the tests begin from its outcome.
    ASSERT_TRUE(QTest::qWaitFor([] { return !fmMain->SearchingR(); }, 30000));
}

void MainWindowTest::TearDown()
{
    // The windows go first, while the hooks still point at lambdas that capture this fixture.
    DestroyWindows();
    MessageBoxHook() = SavedMessageBox;
    FileDialogHook() = SavedFileDialog;
    ChooseItemHook() = SavedChooseItem;
    TfmImport::ExecHook() = SavedImportExec;
}

void MainWindowTest::Click(const char* name)
{
    // A missing control fails the test through Ctl's EXPECT but does not stop it; the click is
    // skipped and the wait still runs.
    auto* b = Ctl<QAbstractButton>(name);
    if (b != nullptr) QTest::mouseClick(b, Qt::LeftButton);
    WaitIdle();
}

void MainWindowTest::WaitIdle()
{
    // A job the click started runs on; the test goes on when it has ended.
    // (qWaitFor sleeps between its looks, leaving the cores to the job.)
    EXPECT_TRUE(QTest::qWaitFor([] { return !fmMain->Computing(); }, 120000)) << "a job did not end";
    // Delivers the events posted as the job ended, so the labels and buttons hold their final
    // state when the test reads them.
    QCoreApplication::processEvents();
}

QString MainWindowTest::Text(const char* name)
{
    // The widget types are tried in order; a control that is none of them fails the test and
    // yields an empty string.
    QWidget* w = Ctl(name);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    ADD_FAILURE() << name << " has no text";
    return {};
}

QStringList MainWindowTest::LogLines() const
{
    const QString text = fmMain->mLog->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList MainWindowTest::LogMessages() const
{
    // The lookahead keeps ": " in the line, so "12:34:56: Data loading" becomes ": Data loading";
    // lines without a stamp stay as they are.
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d(?=: )"));
    QStringList out;
    for (QString line : LogLines())
        out << line.remove(stamp);
    return out;
}

void MainWindowTest::Load(const QString& path)
{
    fmMain->dlgOpen.FileName = path;
    fmMain->dlgOpen.Preset = 1;
    Click("btOpen");
}

QString MainWindowTest::WriteTable(const char* name, const std::string& text)
{
    // WriteOnly truncates, so reusing a name replaces the earlier table; a failed open is only
    // reported and the path is still returned.
    const QString path = Tmp.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
    return path;
}

std::string ReadFileBytes(const QString& path)
{
    QFile f(path);
    // The marker text keeps a missing file from comparing equal to expected empty content.
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

QString TestDataPath(const char* name)
{
    // The macro is a string literal joined with "/" at compile time.
    return QStringLiteral(KORVALENT_SOURCE_ROOT "/") + QLatin1String(name);
}

// Genes that follow one shared profile with their own weight and noise, so
// nearly every pair has a correlation of at least 0.01 (a non-zero upper cell).
std::string FactorTable(int genes, int arrays)
{
    // A fixed seed makes every run produce the same table.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // state >> 8 keeps 24 bits, and 16777216 is 2^24, so the largest result is (2^24 - 1) /
        // 2^24.
        return static_cast<double>(state >> 8) / 16777216.0; // [0, 1)
    };
    std::vector<double> base(static_cast<std::size_t>(arrays));
    for (double& b : base)
        b = next() * 4 - 2;
    std::string t = "ID\tName";
    for (int a = 0; a < arrays; ++a)
        t += "\ta" + std::to_string(a);
    t += '\n';
    char buf[32];
    for (int g = 0; g < genes; ++g) {
        // Even genes get a negative weight and odd ones a positive weight, each with a magnitude
        // in [0.3, 1.3); for example g = 0 gives a weight in (-1.3, -0.3].
        const double w = (g % 2 ? 1 : -1) * (0.3 + next());
        t += "g" + std::to_string(g) + "\tgene " + std::to_string(g);
        for (int a = 0; a < arrays; ++a) {
            // Each value is the weighted profile plus noise in [-0.5, 0.5), written with three
            // decimals.
            std::snprintf(buf, sizeof buf, "\t%.3f", w * base[static_cast<std::size_t>(a)] + next() - 0.5);
            t += buf;
        }
        t += '\n';
    }
    return t;
}
