// For tst_qtoptions: what Qt's application object leaves of its arguments, one a line.
//   qtoptions_child [Qt options...]
#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    for (const QString &argument : QCoreApplication::arguments().mid(1))
        std::printf("%s\n", qPrintable(argument));
    return 0;
}
