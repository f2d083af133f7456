/*
 * Builds the user-facing texts of the arrange page from plain counts, with no widgets involved.
 * describe_run() and describe_undo() produce single lines. describe_run_end() and
 * describe_undo_end() pick one case in a fixed order (refusal, then stopped, then failures, then
 * success) and fill a RunEndReport. The report's icon starts as Information and its bar as not
 * full.
 */
#include "ui/arrange/ArrangeMessages.h"

#include "core/arrange/ArrangeJournal.h"
#include "core/base/WorkerThread.h"

namespace ArrangeMessages {

QString describe_run(int folder_count, bool copy, const std::optional<QString> &destination)
{
    // The destination is named only for a copy: describe_run(3, false, "/x") still gives the
    // in-place move text and ignores "/x".
    if (copy && destination)
        return QStringLiteral("本次操作：复制 %1 个文件夹中的文件到 %2").arg(folder_count).arg(*destination);
    return QStringLiteral("本次操作：%1 %2 个文件夹中的文件，在原文件夹内整理")
        .arg(copy ? QStringLiteral("复制") : QStringLiteral("移动"))
        .arg(folder_count);
}

RunEndReport describe_run_end(const RunSummary &outcome, int changed)
{
    RunEndReport report;
    const QString counts
        = QStringLiteral("成功 %1 个，失败 %2 个，详情见日志。").arg(outcome.done).arg(outcome.failed);
    // A refusal replaces everything else: its text alone, a Warning icon, and the bar left not
    // full.
    if (!outcome.refusal.isEmpty()) {
        report.icon = QMessageBox::Warning;
        report.title = QStringLiteral("无法开始整理");
        report.text = outcome.refusal;
    } else if (outcome.stopped) {
        report.title = QStringLiteral("操作已停止");
        report.text
            = QStringLiteral("文件整理已停止：已处理 %1 个文件，其余文件保持原样。").arg(outcome.done);
        if (outcome.failed > 0) {
            report.icon = QMessageBox::Warning;
            report.text += QStringLiteral("\n\n") + counts;
        }
    } else if (outcome.failed > 0) {
        report.icon = QMessageBox::Warning;
        report.title = QStringLiteral("操作完成");
        report.text = QStringLiteral("文件整理已结束，但有文件未能处理。\n\n") + counts;
        report.full_bar = true;
    } else {
        report.title = QStringLiteral("操作完成");
        report.text = QStringLiteral("文件整理操作已完成！\n\n您可以在目标位置查看整理后的文件。");
        report.full_bar = true;
    }
    // Changed files are reported on every outcome except a refusal. For example, a clean run with
    // changed = 2 turns its icon to Warning and appends the note, while an icon that is already
    // Warning stays as it is.
    if (changed > 0 && outcome.refusal.isEmpty()) {
        if (report.icon == QMessageBox::Information)
            report.icon = QMessageBox::Warning;
        report.text += QStringLiteral("\n\n预览之后有 %1 个文件发生了变化，已跳过，保持原样，详情见日志。")
                           .arg(changed);
    }
    return report;
}

QString describe_undo(const ArrangeJournal::Run &run)
{
    // Month, day, hours and minutes, with no year.
    const QString when = run.started.toString(QStringLiteral("M月d日 HH:mm"));
    // Numbers are written plainly, as in every other box and line ("1087", not "1,087").
    const QString count = QString::number(run.transfer_count());
    if (run.copy)
        return QStringLiteral("撤销 %1 的整理：删除 %2 个复制出的文件？").arg(when, count);
    return QStringLiteral("撤销 %1 的整理：移动 %2 个文件回到原位置？").arg(when, count);
}

RunEndReport describe_undo_end(const UndoOutcome &outcome)
{
    RunEndReport report;
    // A copy undo deletes copies and a move undo returns files, so the line leads with deleted
    // when it is above 0, and otherwise with returned, even if that is 0.
    const QString done = outcome.deleted > 0 ? QStringLiteral("已删除复制的文件 %1 个，").arg(outcome.deleted)
                                             : QStringLiteral("已恢复 %1 个文件，").arg(outcome.returned);
    const QString counts = done
        + QStringLiteral("保留原样 %1 个，失败 %2 个，详情见日志。").arg(outcome.left).arg(outcome.failed);
    if (!outcome.refusal.isEmpty()) {
        report.icon = QMessageBox::Warning;
        report.title = QStringLiteral("无法撤销");
        report.text = outcome.refusal;
    } else if (outcome.stopped) {
        // Files left as they were do not raise a warning when an undo was stopped; only failures
        // do.
        report.icon = outcome.failed > 0 ? QMessageBox::Warning : QMessageBox::Information;
        report.title = QStringLiteral("撤销已停止");
        report.text = QStringLiteral("撤销已停止，其余文件保持整理后的样子。\n\n") + counts;
    } else {
        // A finished undo warns when any file failed or any file was left as it was.
        report.icon
            = outcome.failed > 0 || outcome.left > 0 ? QMessageBox::Warning : QMessageBox::Information;
        report.title = QStringLiteral("撤销完成");
        report.text = counts;
        report.full_bar = true;
    }
    return report;
}

} // namespace ArrangeMessages
