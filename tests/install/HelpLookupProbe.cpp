// Prints the help file the window program would show on F1, found as the program finds it:
// from the folder of the binary that runs. Copied beside an installed quorlan, it answers
// for that install.
#include <QCoreApplication>

#include <iostream>

#include "ui/HelpWindow.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::cout << quorlan::locateHelpFile().toStdString() << '\n';
    return 0;
}
