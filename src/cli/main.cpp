// moxafen-cli: the program's workers without a window, for scripts and large libraries.
//
//   moxafen-cli [-q|-v] COMMAND [options] [ARGUMENTS...], the commands listed in Cli.cpp
//   moxafen-cli help COMMAND, moxafen-cli COMMAND --help, moxafen-cli --version
//
// Each subcommand lives in a file of its own. Log lines and a progress bar go to standard
// error. The exit code is 0 after a clean run, 1 when a file failed, 130 when the run was
// interrupted, 141 when standard output or error could not be written (the run stopped, as
// when interrupted), and 2 when the run could not start.

#include <QCoreApplication>

#include "cli/Cli.h"
#include "core/base/Version.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"

namespace {

bool is_any_of(const QString &argument, const char *short_name, const char *long_name)
{
    return argument == QLatin1String(short_name) || argument == QLatin1String(long_name);
}

// No command named: the program's own help, its version, or an error with the command list.
int without_command(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (is_any_of(argument, "-V", "--version")) {
            cli::out() << "moxafen-cli " << MOXAFEN_VERSION << '\n';
            return cli::kClean;
        }
    }
    for (const QString &argument : arguments) {
        if (is_any_of(argument, "-h", "--help")) {
            cli::out() << cli::program_help();
            return cli::kClean;
        }
    }
    QString unknown;
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')) && unknown.isEmpty())
            unknown = argument;
    }
    if (!unknown.isEmpty())
        cli::err() << "moxafen-cli: " << QStringLiteral("未知的命令: %1").arg(unknown) << "\n\n";
    else if (!arguments.isEmpty())
        cli::err() << "moxafen-cli: " << QStringLiteral("没有指定命令") << "\n\n";
    cli::err() << cli::program_help();
    return cli::kNotStarted;
}

} // namespace

int main(int argc, char *argv[])
{
    cli::prepare_process();
    QCoreApplication app(argc, argv);
    if (const QString missing = missing_resources_message(); !missing.isEmpty())
        return cli::final_code(cli::fail(missing));
    QCoreApplication::setApplicationName(QStringLiteral("moxafen-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOXAFEN_VERSION));

    const QStringList all = QCoreApplication::arguments();
    QStringList arguments = all.mid(1);
    // The command is the first argument that names one: options (-q, -v, or the command's
    // own) may stand before it as well as after it.
    qsizetype at = -1;
    for (qsizetype i = 0; i < arguments.size() && arguments.at(i) != QLatin1String("--"); ++i) {
        if (cli::command_named(arguments.at(i)) || arguments.at(i) == QLatin1String("help")) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return cli::final_code(without_command(arguments));
    const QString name = arguments.takeAt(at);

    if (name == QLatin1String("help")) {
        if (arguments.isEmpty()) {
            cli::out() << cli::program_help();
            return cli::final_code(cli::kClean);
        }
        const cli::Command *command = cli::command_named(arguments.first());
        if (!command)
            return cli::final_code(without_command(arguments.mid(0, 1)));
        if (arguments.size() > 1)
            return cli::final_code(cli::fail(QStringLiteral("多余的参数: %1").arg(arguments.at(1))));
        // Reading the store writes nothing; the command stops at its help.
        ConfigManager store;
        return cli::final_code(
            command->run({ all.first(), QLatin1String(command->name), QStringLiteral("--help") }, store));
    }

    // The same store as the program: the location cache and the AMap budget are shared.
    ConfigManager store;
    set_config_manager(&store);
    const cli::Command *command = cli::command_named(name);
    return cli::final_code(command->run(QStringList { all.first(), name } + arguments, store));
}
