// How ExifTool's process is started on POSIX systems: the usual SIGPIPE, and on Linux a
// child that dies with the program. Built on every system but Windows.

#include "core/media/ExifToolPlatform.h"

#include <csignal>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace ExifToolProcess {

void prepare(QProcess &process)
{
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: system calls only.
    process.setChildProcessModifier([parent]() {
        // The command line ignores SIGPIPE; ExifTool keeps the usual behaviour.
        struct sigaction action { };
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
#ifdef Q_OS_LINUX
        // A killed program leaves no ExifTool rewriting the user's files behind it. The signal
        // follows the thread that forked, not the process: every caller waits for its child on
        // the thread that started it (see ExifToolSession for the one that lives longer).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program died before the line above took effect: nobody is left to kill us.
        if (::getppid() != parent)
            ::_exit(127);
#else
        Q_UNUSED(parent)
#endif
    });
}

// Nothing to do once it has started: on Linux the child already dies with the thread that
// started it.
void adopt(QProcess &) { }

} // namespace ExifToolProcess
