// moxafen-cli: the program's workers without a window.

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "usage: moxafen-cli COMMAND [options]\n";
    return 2;
}
