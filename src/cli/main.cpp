// moxafen-cli: the program's workers without a window, for scripts and large libraries.
//
//   moxafen-cli arrange [options] FOLDER... [--no-subfolders FOLDER]...
//   moxafen-cli runs | undo [RUN] [--dry-run] | recover
//   moxafen-cli dedupe FOLDER... [--similarity 0-100] [--complete] [--json] [--no-cache]
//   moxafen-cli write-exif [options] FOLDER...
//   moxafen-cli ocr FOLDER... [--sort-into DIR]
//
// Each subcommand lives in a file of its own. Log lines and a progress bar go to standard
// error. The exit code is 0 after a clean run, 1 when a file failed, 130 when the run was
// interrupted, 141 when standard output or error could not be written (the run stopped, as
// when interrupted), and 2 when the run could not start.

#include <QCoreApplication>

#include "cli/Cli.h"
#include "core/base/Version.h"
#include "core/base/config_manager.h"

namespace {

struct Command {
    const char *name;
    const char *usage;
    int (*run)(const QStringList &arguments, ConfigManager &store);
};

const Command kCommands[] = {
    { "arrange", "arrange [options] FOLDER... [--no-subfolders FOLDER]...", cli::arrange },
    { "runs", "runs", cli::runs },
    { "undo", "undo [RUN] [--dry-run]", cli::undo },
    { "recover", "recover", cli::recover },
    { "dedupe", "dedupe FOLDER... [--similarity 0-100] [--complete] [--json] [--no-cache]", cli::dedupe },
    { "write-exif", "write-exif [--title T] [--author A] [--rating 0-5] [--time 0|1|TIME] ... FOLDER...",
        cli::write_exif },
    { "ocr", "ocr FOLDER... [--sort-into DIR]", cli::ocr },
};

QString usage()
{
    QString text;
    for (const Command &command : kCommands) {
        text += (text.isEmpty() ? QStringLiteral("usage: moxafen-cli ")
                                : QStringLiteral("       moxafen-cli "))
            + QLatin1String(command.usage) + QLatin1Char('\n');
    }
    text += QStringLiteral("       moxafen-cli COMMAND --help\n");
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    cli::prepare_process();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moxafen-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOXAFEN_VERSION));

    // The same store as the program: the location cache and the AMap budget are shared.
    ConfigManager store;
    set_config_manager(&store);

    const QStringList arguments = QCoreApplication::arguments();
    const QString name = arguments.size() > 1 ? arguments.at(1) : QString();
    for (const Command &command : kCommands) {
        if (name == QLatin1String(command.name))
            return cli::final_code(command.run(arguments, store));
    }
    if (name == QLatin1String("-h") || name == QLatin1String("--help") || name.isEmpty()) {
        (name.isEmpty() ? cli::err() : cli::out()) << usage();
        return cli::final_code(name.isEmpty() ? cli::kNotStarted : cli::kClean);
    }
    return cli::final_code(cli::fail(QStringLiteral("未知的命令: %1").arg(name)));
}
