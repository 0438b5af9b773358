/*
 * Reports action errors and shows the program's modal prompts through replaceable hooks. RunAction
 * counts running actions in a file-wide depth so that only the outermost one catches and reports
 * an error. MessageBox and ChooseItem run their hooks through WithoutActionNesting, which zeroes
 * that depth for the dialog's own event loop and restores it afterwards, so a handler run from
 * inside a dialog reports its own errors.
 */
#include "ui/Ui.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Depth of the actions running on the window thread; 0 outside any action.
int ActionDepth = 0;

// With YesNo, Yes answers Ok and No answers Cancel; with the other buttons any close but Ok,
// Escape included, answers Cancel. A plain Ok box whose caption is exactly "Error" gets the
// critical icon.
cMsgResult ShowMessageBox(QWidget* parent, const QString& caption, const QString& text, cMsgButtons buttons)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    if (buttons == cMsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setIcon(QMessageBox::Question);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? cMsgResult::Ok : cMsgResult::Cancel;
    }
    if (buttons == cMsgButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setIcon(QMessageBox::Question);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setIcon(caption == QLatin1String("Error") ? QMessageBox::Critical : QMessageBox::Information);
    }
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? cMsgResult::Ok : cMsgResult::Cancel;
}

int ShowChooseItem(QWidget* parent, const QString& caption, const QString& text, const QStringList& items)
{
    bool ok = false;
    const QString chosen = QInputDialog::getItem(parent, caption, text, items, 0, false, &ok);
    // The chosen text is mapped back to its index; with repeated items this is the first one
    // carrying that text.
    return ok ? static_cast<int>(items.indexOf(chosen)) : -1;
}

} // namespace

cChooseItemFn& ChooseItemHook()
{
    static cChooseItemFn hook = ShowChooseItem;
    return hook;
}

int ChooseItem(QWidget* parent, const QString& caption, const QString& text, const QStringList& items)
{
    int result = -1;
    WithoutActionNesting([&] { result = ChooseItemHook()(parent, caption, text, items); });
    // A hook that returns an index outside the list is treated as a cancel.
    return result >= 0 && result < items.size() ? result : -1;
}

cMessageBoxFn& MessageBoxHook()
{
    static cMessageBoxFn hook = ShowMessageBox;
    return hook;
}

cMsgResult MessageBox(QWidget* parent, const QString& caption, const QString& text, cMsgButtons buttons)
{
    // A message box runs its own event loop: clicks handled there are new actions.
    cMsgResult result = cMsgResult::Cancel;
    WithoutActionNesting([&] { result = MessageBoxHook()(parent, caption, text, buttons); });
    return result;
}

void RunAction(QWidget* parent, const std::function<void()>& action)
{
    struct Depth {
        Depth() { ++ActionDepth; }
        ~Depth() { --ActionDepth; }
    };
    // An inner action runs uncaught so that its error reaches the outermost RunAction, which
    // reports it once.
    if (ActionDepth > 0) {
        Depth d;
        action();
        return;
    }
    QString caption, text;
    {
        Depth d;
        try {
            action();
            return;
        } catch (const cActionError& e) {
            caption = e.Caption;
            text = e.Text;
        } catch (const std::bad_alloc&) {
            caption = QStringLiteral("Error");
            text = QStringLiteral("Out of memory");
        } catch (const std::exception& e) {
            caption = QStringLiteral("Error");
            text = QString::fromLocal8Bit(e.what());
        }
    }
    MessageBox(parent, caption, text);
}

void WithoutActionNesting(const std::function<void()>& f)
{
    const int saved = ActionDepth;
    ActionDepth = 0;
    // The destructor restores the saved depth even when f throws.
    struct Restore {
        int v;
        ~Restore() { ActionDepth = v; }
    } restore{saved};
    f();
}
