// How ExifTool's process is started and kept on Windows: no console window, and one job
// for all the program's children. Built only on Windows.

#include "core/media/ExifToolPlatform.h"

#include <windows.h>

namespace ExifToolProcess {

namespace {

// One job for all the program's children, never closed by hand: the system closes it when the
// program ends, however it ends, and then kills every process in it.
HANDLE children_job()
{
    static const HANDLE job = []() -> HANDLE {
        HANDLE handle = CreateJobObjectW(nullptr, nullptr);
        if (!handle)
            return nullptr;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(handle, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            CloseHandle(handle);
            return nullptr;
        }
        return handle;
    }();
    return job;
}

} // namespace

void prepare(QProcess &process)
{
    // A console program started from the window would flash a console of its own.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
}

// Called once the process has started: on Windows it joins the program's job.
void adopt(QProcess &process)
{
    const HANDLE job = children_job();
    if (!job)
        return;
    const HANDLE child
        = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    if (child) {
        AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }
}

} // namespace ExifToolProcess
