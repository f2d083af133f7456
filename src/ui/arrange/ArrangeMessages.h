#pragma once

// What the arrange page tells the user about a run: the line of the confirmation that names
// it, the question before an undo, and the box shown when a run or an undo ends. Texts only,
// so they are tested without a window.

#include <QMessageBox>
#include <QString>

#include <optional>

struct RunSummary;
namespace ArrangeJournal {
struct Run;
}

namespace ArrangeMessages {

// The box that tells the user how a run ended, and whether the bar shows it complete.
struct RunEndReport {
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    bool full_bar = false;
};

// What an undo came to.
struct UndoOutcome {
    int returned = 0;
    int deleted = 0; // copies deleted
    int left = 0;
    int failed = 0;
    bool stopped = false;
    QString refusal;
};

// "本次操作：…": what is done to how many folders, and where the files go.
QString describe_run(int folder_count, bool copy, const std::optional<QString> &destination);
// `changed`: files of a previewed plan left as they were, since they changed after the preview.
RunEndReport describe_run_end(const RunSummary &outcome, int changed = 0);
// The question before an undo, naming the run: "撤销 12月15日 10:42 的整理：…？"
QString describe_undo(const ArrangeJournal::Run &run);
RunEndReport describe_undo_end(const UndoOutcome &outcome);

} // namespace ArrangeMessages
